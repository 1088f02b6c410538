"""The main job done plainly, as the command line's yardstick: the GDOP map
of a scenario file (examples/dtfo.toml unless another is named; 2X1D, DTFO
or 2DFO) computed with numpy from the same model, and drawn with
matplotlib (filled map, contour lines, colour bar) into a PNG. No velmora,
no cartopy.

    python3 bench/numpy_peer.py [SCENARIO] [-o PICTURE]
    python3 bench/numpy_peer.py --nodes 1000 [SCENARIO ...]
        # ns per node of the compute alone, N x N nodes of each scenario's
        # area (examples/2x1d.toml, dtfo.toml and 2dfo.toml unless named),
        # beside the library's on one thread

The computation is structure-aware, as the library's is: H (two measurement
rows and the surface constraint) for every node at once, its inverse by
numpy, R's non-zero 2 x 2 block only, and only the diagonal of
H^-1 R H^-T.
"""

import argparse
import sys
import time
import tomllib
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
EARTH_A = 6378137.4
EARTH_E2 = 0.006694380069977785
SPEED_OF_LIGHT = 299792458.0
DEG_TO_RAD = 3.1415926535898 / 180


def ecef(longitude, latitude, height):
    """ECEF metres of geodetic degrees and metres (arrays broadcast)."""
    lon, lat = DEG_TO_RAD * np.asarray(longitude), DEG_TO_RAD * np.asarray(latitude)
    normal = EARTH_A / np.sqrt(1 - EARTH_E2 * np.sin(lat) ** 2)
    return np.stack(np.broadcast_arrays((normal + height) * np.cos(lat) * np.cos(lon),
                                        (normal + height) * np.cos(lat) * np.sin(lon),
                                        (normal * (1 - EARTH_E2) + height) * np.sin(lat)), -1)


def line_of_sight(start, end):
    """Range (m) and unit direction from start to end, along the last axis."""
    offset = end - start
    distance = np.linalg.norm(offset, axis=-1, keepdims=True)
    return distance, offset / distance


def doppler_gradient(carrier, distance, velocity, direction):
    """Gradient of the Doppler shift a platform of that velocity receives,
    Hz/m."""
    along = np.sum(velocity * direction, axis=-1, keepdims=True)
    return carrier / (distance * SPEED_OF_LIGHT) * (velocity - along * direction)


def surface_constraint(emitters):
    """The ellipsoid's gradient row at ECEF emitters (..., 3), 1/m."""
    return emitters * [2 / EARTH_A, 2 / EARTH_A, 2 / (EARTH_A * (1 - EARTH_E2))]


def fix_gdop(h, r):
    """GDOP (m) of measurement matrices h (..., 3, 3) whose third row is
    the noiseless surface constraint, and the 2 x 2 blocks r (..., 2, 2) of
    the measurement covariance: only columns 0 and 1 of H^-1 meet R."""
    columns = np.linalg.inv(h)[..., :2]
    return np.sqrt(np.einsum("...ij,...jk,...ik->...", columns, r, columns))


def add_source(r, variance, row, enters):
    """Adds an error source of that variance (per axis) moving the
    measurements by `row` (..., 3): the first, the second or both alike."""
    spread = variance * np.sum(row * row, -1)
    if enters in ("first", "both"):
        r[..., 0, 0] += spread
    if enters in ("second", "both"):
        r[..., 1, 1] += spread
    if enters == "both":
        r[..., 0, 1] += spread
        r[..., 1, 0] += spread


def diagonal_noise(shape, variance):
    """R's block with that noise variance on both measurements."""
    r = np.zeros(shape + (2, 2))
    r[..., 0, 0] = r[..., 1, 1] = variance
    return r


def gdop_2x1d(scenario, emitters):
    """GDOP (m) of the 2X1D scenario (two path differences through relays,
    a ground station, a reference station) at ECEF emitters (..., 3)."""
    errors = scenario["errors"]
    p1, p2 = [np.array(p["position"]) for p in scenario["platforms"]]
    station, reference = [ecef(place["longitude"], place["latitude"], place["height"])
                          for place in (scenario["station"], scenario["reference"])]
    (_, u1), (_, u2), (_, us) = [line_of_sight(emitters, point) for point in (p1, p2, station)]
    (_, c1), (_, c2) = line_of_sight(reference, p1), line_of_sight(reference, p2)
    h = np.stack([u1 - u2, u1 - us, surface_constraint(emitters)], -2)
    r = diagonal_noise(emitters.shape[:-1], 2 * (SPEED_OF_LIGHT * errors["sigmaTime"]) ** 2)
    # Relay 1 lies on both measured paths, relay 2 on the first only.
    add_source(r, errors["sigmaPos"] ** 2, u1 - c1, "both")
    add_source(r, errors["sigmaPos"] ** 2, c2 - u2, "first")
    return fix_gdop(h, r)


def gdop_2dfo(scenario, emitters):
    """GDOP (m) of the 2DFO scenario (two frequency differences, both
    referred to platform 1) at ECEF emitters (..., 3)."""
    errors = scenario["errors"]
    f = scenario["frequency"]
    paths = []
    for platform in scenario["platforms"]:
        position, velocity = np.array(platform["position"]), np.array(platform["velocity"])
        distance, toward = line_of_sight(emitters, position)
        paths.append((toward, doppler_gradient(f, distance, velocity, toward)))
    (u1, d1), (u2, d2), (u3, d3) = paths
    h = np.stack([d2 - d1, d3 - d1, surface_constraint(emitters)], -2)
    r = diagonal_noise(emitters.shape[:-1], 2 * errors["sigmaFreq"] ** 2)
    # Platform 1 enters both differences, platforms 2 and 3 one each: first
    # through the Doppler's gradient in position, then in velocity.
    for variance, rows in ((errors["sigmaPos"] ** 2, (d1, d2, d3)),
                           (errors["sigmaVel"] ** 2, [f / SPEED_OF_LIGHT * u for u in (u1, u2, u3)])):
        for row, enters in zip(rows, ("both", "first", "second")):
            add_source(r, variance, row, enters)
    return fix_gdop(h, r)


def gdop_dtfo(scenario, emitters):
    """GDOP (m) of the DTFO scenario (a parsed scenario file) at ECEF
    emitters (..., 3)."""
    errors = scenario["errors"]
    f, f_ref = scenario["frequency"], scenario["refFrequency"]
    (p1, v1), (p2, v2) = [(np.array(p["position"]), np.array(p["velocity"]))
                          for p in scenario["platforms"]]
    ref = scenario["reference"]
    station = ecef(ref["longitude"], ref["latitude"], ref["height"])
    paths = []
    for position, velocity in ((p1, v1), (p2, v2)):
        distance, toward = line_of_sight(emitters, position)
        ref_distance, ref_toward = line_of_sight(station, position)
        paths.append((toward, doppler_gradient(f, distance, velocity, toward), ref_toward,
                      doppler_gradient(f_ref, ref_distance, velocity, ref_toward)))
    (u1, d1, a1, h1), (u2, d2, a2, h2) = paths
    h = np.stack([u1 - u2, d2 - d1, surface_constraint(emitters)], -2)
    # R's block: each platform's position error moves both measurements,
    # its velocity error the frequency difference only.
    position_variance, velocity_variance = errors["sigmaPos"] ** 2, errors["sigmaVel"] ** 2
    r = np.zeros(emitters.shape[:-1] + (2, 2))
    r[..., 0, 0] = 2 * (SPEED_OF_LIGHT * errors["sigmaTime"]) ** 2
    r[..., 1, 1] = 2 * errors["sigmaFreq"] ** 2
    for time_row, frequency_row in ((u1 - a1, d1 - h1), (a2 - u2, h2 - d2)):
        rows = np.stack([time_row, frequency_row], -2)
        r += position_variance * rows @ np.swapaxes(rows, -1, -2)
    for velocity_row in (f / SPEED_OF_LIGHT * u1 - f_ref / SPEED_OF_LIGHT * a1,
                         f_ref / SPEED_OF_LIGHT * a2 - f / SPEED_OF_LIGHT * u2):
        r[..., 1, 1] += velocity_variance * np.sum(velocity_row ** 2, -1)
    return fix_gdop(h, r)


GDOP_OF_MODEL = {"2X1D": gdop_2x1d, "DTFO": gdop_dtfo, "2DFO": gdop_2dfo}


def grid(area):
    """Latitudes and longitudes of the scenario's map, by repeated steps."""
    def axis(start, end):
        count = int((end - start) / area["step"] + 1.0)
        return start + area["step"] * np.arange(count)
    return axis(area["latStart"], area["latEnd"]), axis(area["lonStart"], area["lonEnd"])


def draw(latitudes, longitudes, gdop, title, picture):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    figure, axes = plt.subplots(figsize=(8, 6.5))
    filled = axes.pcolormesh(longitudes, latitudes, gdop / 1000, shading="nearest",
                             cmap="viridis")
    lines = axes.contour(longitudes, latitudes, gdop / 1000, levels=8, colors="white",
                         linewidths=0.7)
    axes.clabel(lines, fmt="%.1f", fontsize=7)
    figure.colorbar(filled, ax=axes, label="GDOP, km")
    axes.set(xlabel="longitude, °", ylabel="latitude, °", title=title, aspect="equal")
    figure.savefig(picture, dpi=110)


def compare_speed(scenario, nodes):
    """ns per node of this computation and of the library's map on one
    thread, N x N nodes of the scenario's area, best of 3 each, by turns:
    the library's map as the command line makes it (the line of sight
    from every node to every platform checked, at the default mask of 0
    degrees) and without the check (mask -90 degrees), the work this
    computation does."""
    sys.path.insert(0, str(ROOT / "python"))
    import velmora
    area = scenario["map"]
    step = (area["latEnd"] - area["latStart"]) / (nodes - 1)
    bounds = (area["latStart"], area["latStart"] + step * (nodes - 0.5),
              area["lonStart"], area["lonStart"] + step * (nodes - 0.5))
    latitudes, longitudes = grid({"latStart": bounds[0], "latEnd": bounds[1],
                                  "lonStart": bounds[2], "lonEnd": bounds[3], "step": step})
    setup = velmora.load_scenario(scenario["path"]).setup
    peer, masked, unmasked = [], [], []
    for _ in range(3):
        start = time.perf_counter()
        emitters = ecef(longitudes[None, :], latitudes[:, None], 0.0)
        ours = GDOP_OF_MODEL[scenario["model"]](scenario, emitters)
        peer.append(time.perf_counter() - start)
        for times, mask in ((masked, 0.0), (unmasked, -90.0)):
            start = time.perf_counter()
            theirs = velmora.gdop_map(setup, bounds, step, threads=1, elevation_mask=mask).gdop
            times.append(time.perf_counter() - start)
    worst = np.nanmax(np.abs(ours - theirs) / theirs)
    count = latitudes.size * longitudes.size
    print(f"{nodes} x {nodes} {scenario['model']} nodes: numpy {min(peer) * 1e9 / count:.1f} ns per node; "
          f"velmora on one thread {min(masked) * 1e9 / count:.2f} ns per node with the line "
          f"of sight checked ({min(peer) / min(masked):.0f}x), {min(unmasked) * 1e9 / count:.2f} "
          f"without, as numpy here ({min(peer) / min(unmasked):.0f}x); largest relative "
          f"difference {worst:.1e}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("scenarios", nargs="*", metavar="scenario",
                        help="scenario files (TOML) of the 2X1D, DTFO or 2DFO model")
    parser.add_argument("-o", "--output", default="numpy-peer.png")
    parser.add_argument("--nodes", type=int, help="time the compute alone on N x N nodes")
    arguments = parser.parse_args()
    examples = ROOT / "examples"
    paths = arguments.scenarios or [str(examples / name) for name in (
        ("2x1d.toml", "dtfo.toml", "2dfo.toml") if arguments.nodes else ("dtfo.toml",))]
    if not arguments.nodes and len(paths) > 1:
        sys.exit("numpy_peer: draws one scenario at a time (several are timed with --nodes)")
    scenarios = []
    for path in paths:
        with open(path, "rb") as file:
            scenario = tomllib.load(file)
        if scenario.get("model") not in GDOP_OF_MODEL:
            sys.exit(f"{path}: model {scenario.get('model')!r}: the peer knows "
                     f"{', '.join(GDOP_OF_MODEL)}")
        scenario["path"] = path
        scenarios.append(scenario)
    if arguments.nodes:
        for scenario in scenarios:
            compare_speed(scenario, arguments.nodes)
        return
    scenario, = scenarios
    latitudes, longitudes = grid(scenario["map"])
    gdop = GDOP_OF_MODEL[scenario["model"]](scenario, ecef(longitudes[None, :],
                                                           latitudes[:, None], 0.0))
    draw(latitudes, longitudes, gdop, scenario.get("title", ""), arguments.output)


if __name__ == "__main__":
    main()
