"""The native side of the planner's browser tests, through the Python
package over the same C++ API:

    native.py maps DIR [--metric=M] [--levels=A,B,...] [--range=LOW,HIGH] SCENARIO...
                                     each scenario's [map] of the metric (gdop
                                     by default) and ellipses, into DIR, with
                                     the levels the command line's --levels
                                     and --gdop-range give
    native.py messages               the command line's message for each
                                     document of a JSON list on standard input
    native.py platforms              each platform's sub-point, height and
                                     east/north/up velocity, for each document
    native.py file SCENARIO          the command line's message for a file
    native.py epochs DIR SCENARIO    each platform's ECEF state at each epoch of the
                                     scenario's time span (SGP4: python3-sgp4), and
                                     the map at its first, middle and last epoch,
                                     into DIR as NAME.epochs.json and NAME.K.gdop
    native.py summary DIR THRESHOLD SCENARIO
                                     the command line's summary maps of the time span
                                     (threshold in m) into DIR as NAME.summary.S.gdop
                                     (S: best, worst, median, coverage, below), and the
                                     levels of its animation's one scale in
                                     NAME.summary.json

A map is written as NAME.json (rows, columns, latitudes, longitudes,
ellipses, and the command line's contour levels, their scale and its
contour GeoJSON features, and its ellipses' GeoJSON text), NAME.gdop (the values, little-endian doubles,
row-major) and NAME.rgb (the command line's colour of each node: matplotlib's
viridis over its levels' scale, r, g, b bytes, black where there is no
value).
"""

import json
import sys
from pathlib import Path

import numpy as np

import matplotlib

import velmora
from velmora import contours, models, plots


def _json_numbers(array):
    """The array as lists, NaN as None (JSON has no NaN)."""
    return np.where(np.isnan(array), None, array).tolist()


def write_maps(folder, paths, metric="gdop", explicit=None, value_range=None):
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    for path in map(Path, paths):
        scenario = velmora.load_scenario(path)
        result = velmora.metric_map(scenario.setup, scenario.area, scenario.step, metric,
                                    elevation_mask=scenario.elevation_mask)
        ellipses = [{"name": emitter.name, "probability": probability,
                     "outline": _json_numbers(velmora.error_ellipse(
                         scenario.setup, (emitter.longitude, emitter.latitude), probability,
                         elevation_mask=scenario.elevation_mask))}
                    for emitter in scenario.emitters for probability in emitter.probabilities]
        chosen, logarithmic = contours.levels(result.gdop, value_range, explicit)
        (folder / f"{path.stem}.json").write_text(json.dumps({
            "rows": int(result.gdop.shape[0]), "columns": int(result.gdop.shape[1]),
            "latitudes": result.latitudes.tolist(), "longitudes": result.longitudes.tolist(),
            "ellipses": ellipses, "levels": chosen or [], "logarithmic": logarithmic,
            "contours": json.loads(contours.geojson(result, chosen, metric))["features"],
            "ellipseGeojson": models.ellipse_geojson(
                scenario.setup, [(emitter.name, (emitter.longitude, emitter.latitude), probability)
                                 for emitter in scenario.emitters
                                 for probability in emitter.probabilities],
                elevation_mask=scenario.elevation_mask)}))
        np.ascontiguousarray(result.gdop, dtype="<f8").tofile(folder / f"{path.stem}.gdop")
        if chosen:
            rgb = matplotlib.colormaps["viridis"](plots._norm(chosen, logarithmic)(result.gdop),
                                                  bytes=True)[..., :3]
            np.ascontiguousarray(rgb).tofile(folder / f"{path.stem}.rgb")


def message(read, scenario):
    """What the command line says of a scenario that read() refuses, or None."""
    try:
        read(scenario)
    except velmora.InputError as error:
        return str(error)
    return None


def platforms(document):
    """Longitude, latitude and height of each platform, and its velocity's
    east, north and up components there."""
    result = []
    for platform in document["platforms"]:
        longitude, latitude, height = (float(v) for v in velmora.ecef_to_geodetic(*platform["position"]))
        lon, lat = np.radians(longitude), np.radians(latitude)
        east = np.array([-np.sin(lon), np.cos(lon), 0.0])
        north = np.array([-np.sin(lat) * np.cos(lon), -np.sin(lat) * np.sin(lon), np.cos(lat)])
        up = np.array([np.cos(lat) * np.cos(lon), np.cos(lat) * np.sin(lon), np.sin(lat)])
        velocity = np.array(platform.get("velocity", [0.0, 0.0, 0.0]), dtype=float)
        result.append({"longitude": longitude, "latitude": latitude, "height": height,
                       "enu": [float(velocity @ axis) for axis in (east, north, up)]})
    return result


def write_epochs(folder, path):
    folder, path = Path(folder), Path(path)
    folder.mkdir(parents=True, exist_ok=True)
    scenario = velmora.load_scenario(path)
    epochs = list(scenario.epochs)
    mapped = sorted({0, len(epochs) // 2, len(epochs) - 1})
    for k in mapped:
        result = velmora.gdop_map(scenario.setup_at(epochs[k]), scenario.area, scenario.step,
                                  elevation_mask=scenario.elevation_mask)
        np.ascontiguousarray(result.gdop, dtype="<f8").tofile(folder / f"{path.stem}.{k}.gdop")
    (folder / f"{path.stem}.epochs.json").write_text(json.dumps({
        "epochs": epochs, "mapped": mapped,
        "states": [[list(state) for state in scenario.platform_states_at(instant)]
                   for instant in epochs]}))


def write_summary(folder, threshold, path):
    folder, path = Path(folder), Path(path)
    folder.mkdir(parents=True, exist_ok=True)
    scenario = velmora.load_scenario(path)
    over_time = velmora.maps_over_time(scenario)
    for name, values in over_time.summary(threshold).items():
        np.ascontiguousarray(values, dtype="<f8").tofile(folder / f"{path.stem}.summary.{name}.gdop")
    chosen, logarithmic, _ = plots.animation_scale(over_time.values)
    (folder / f"{path.stem}.summary.json").write_text(json.dumps({
        "animationLevels": chosen, "logarithmic": logarithmic}))


def main(arguments):
    command = arguments[0] if arguments else ""
    if command == "maps" and len(arguments) >= 3:
        options = dict(argument[2:].split("=", 1) for argument in arguments[2:]
                       if argument.startswith("--"))
        numbers = lambda name: [float(v) for v in options[name].split(",")] if name in options else None
        write_maps(arguments[1], [a for a in arguments[2:] if not a.startswith("--")],
                   options.get("metric", "gdop"), numbers("levels"), numbers("range"))
    elif command == "messages":
        print(json.dumps([message(velmora.parse_scenario, document)
                          for document in json.load(sys.stdin)]))
    elif command == "platforms":
        print(json.dumps([platforms(document) for document in json.load(sys.stdin)]))
    elif command == "epochs" and len(arguments) == 3:
        write_epochs(arguments[1], arguments[2])
    elif command == "summary" and len(arguments) == 4:
        write_summary(arguments[1], float(arguments[2]), arguments[3])
    elif command == "file" and len(arguments) == 2:
        print(json.dumps(message(velmora.load_scenario, arguments[1])))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
