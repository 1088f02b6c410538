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
    // A map of the scenario last read, with its step and the time taken.
    map(area, step) {
      const started = performance.now();
      const result = planner.map(area.latStart, area.latEnd, area.lonStart, area.lonEnd, step);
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
    movedPlatform(position, velocity, longitude, latitude) {
      return module.movedPlatform(...position, ...velocity, longitude, latitude);
    },
  };
}
