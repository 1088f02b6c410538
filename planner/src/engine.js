// The C++ API in the page: the wasm module's Planner, fed the scenario
// document as JSON text, as the command line reads a .json file.
import createVelmora from 'velmora-wasm';

export async function startEngine() {
  const module = await createVelmora();
  const planner = new module.Planner();
  const failed = (result) => result !== undefined && typeof result.message === 'string';
  return {
    version: module.version,
    // The C++ API's model registry: every model's platforms, sites and
    // fields with their units and ranges.
    registry: JSON.parse(module.registryJson()),
    failed,
    // The scenario as parsed, or {field, message} for its first bad field.
    read(document) {
      return planner.read(JSON.stringify(document));
    },
    // Nothing when JSON text decodes, else its fault.
    decode(text) {
      return module.Planner.decode(text);
    },
    // A map of `metric` ('gdop', 'cep50', 'semimajor') of the scenario
    // last read, with its step and the time taken.
    map(area, step, metric = 'gdop') {
      const started = performance.now();
      const result = planner.map(area.latStart, area.latEnd, area.lonStart, area.lonEnd, step, metric);
      if (failed(result)) return result;
      result.step = step;
      result.milliseconds = performance.now() - started;
      return result;
    },
    probe(longitude, latitude, probability) {
      return planner.probe(longitude, latitude, probability);
    },
    ellipses() {
      return planner.ellipses();
    },
    // The ellipses of the scenario last read as GeoJSON text, as the
    // command line writes them.
    ellipseGeojson() {
      return planner.ellipseGeojson();
    },
    // The contour levels of the last map: {levels, logarithmic, labels,
    // positions on the colour scale}; `chosen` levels (m) when any are
    // given, else round ones over `range` ([low, high], m) when given, as
    // the command line's --levels and --gdop-range.
    levels(chosen = [], range = null) {
      return planner.levels(chosen, range);
    },
    // r, g, b of every node of the last map on the scale of `scale`.
    colours(scale) {
      return planner.colours(scale.levels, scale.logarithmic);
    },
    // The contour lines of the last map at each level: Float64Arrays of
    // longitude, latitude, ...
    contours(levels) {
      return planner.contours(levels);
    },
    // The contour lines of the last map as GeoJSON text, as the command
    // line writes them (named by the map's metric).
    geojson(levels) {
      return planner.geojson(levels);
    },
    // r, g, b of viridis at each position of a scale, in [0, 1].
    viridisColours(positions) {
      return module.viridisColours(positions);
    },
    // Lines of [longitude, latitude] points as pieces cut at the
    // antimeridian, all in one call.
    antimeridianCut(lines) {
      const cut = module.antimeridianCut(Float64Array.from(lines.flat(2)),
        Float64Array.from(lines, (line) => line.length));
      const pieces = [];
      let at = 0;
      for (const count of cut.counts) {
        const piece = [];
        for (let n = 0; n < count; n++, at += 2) piece.push([cut.points[at], cut.points[at + 1]]);
        pieces.push(piece);
      }
      return pieces;
    },
    movedPlatform(position, velocity, longitude, latitude) {
      return module.movedPlatform(...position, ...velocity, longitude, latitude);
    },
  };
}
