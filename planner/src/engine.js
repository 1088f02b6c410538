// The C++ API on the page's thread: the wasm module's Planner, fed the
// scenario document as JSON text, as the command line reads a .json file,
// for the checks of every edit, the readout under the cursor and the
// conversions of a drag. The maps and the ellipses are the compute
// worker's (compute.js).
import createVelmora from 'velmora-wasm';
import { propagate } from './sgp4.js';

export async function startEngine() {
  const module = await createVelmora();
  const planner = new module.Planner(propagate);
  // The epoch set, kept across the reads of the document (-1: its own).
  let epoch = -1;
  const failed = (result) => result !== undefined && typeof result.message === 'string';
  return {
    version: module.version,
    // The C++ API's model registry: every model's platforms, sites and
    // fields with their units and ranges.
    registry: JSON.parse(module.registryJson()),
    failed,
    // The scenario as parsed, or {field, message} for its first bad field;
    // at the epoch set while the document has it.
    read(document) {
      const result = planner.read(JSON.stringify(document));
      if (failed(result)) return result;
      if (epoch >= 0 && epoch < planner.epochs().length) result.platforms = planner.setEpoch(epoch);
      else epoch = -1;
      return result;
    },
    // The ISO 8601 UTC epochs of the scenario's time span.
    epochs() {
      return planner.epochs();
    },
    // The readout and the sub-points from now on at epoch `index` of
    // epochs() (-1: the scenario's epoch): the platforms then, or the fault.
    setEpoch(index) {
      const platforms = planner.setEpoch(index);
      if (!failed(platforms)) epoch = index;
      return platforms;
    },
    // The ground tracks of the platforms that move, over the epochs.
    tracks() {
      return planner.tracks();
    },
    // Nothing when JSON text decodes, else its fault.
    decode(text) {
      return module.Planner.decode(text);
    },
    // The fix and the ellipse of an emitter at a point: one ellipse, well
    // within a frame.
    probe(longitude, latitude, probability) {
      return planner.probe(longitude, latitude, probability);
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
