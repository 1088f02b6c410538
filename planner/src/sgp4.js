// SGP4 for the platforms given by TLE, the propagator whose TEME states
// the C++ API turns into the Earth-fixed frame: satellite.js (npm), with
// the WGS 72 constants TLEs are fitted with, as the command line's
// python3-sgp4 has them.
// Its SGP4 alone (build.mjs resolves these into the package, without the
// wasm runtimes of its index).
import { twoline2satrec } from 'satellite.js/dist/io.js';
import { sgp4 } from 'satellite.js/dist/propagation/sgp4.js';

// Why SGP4 gives no state, by its error code, in python3-sgp4's words, as
// the command line says it.
const SGP4_ERRORS = {
  1: 'mean eccentricity is outside the range 0.0 to 1.0',
  2: 'nm is less than zero',
  3: 'perturbed eccentricity is outside the range 0.0 to 1.0',
  4: 'semilatus rectum is less than zero',
  6: 'mrt is less than 1.0 which indicates the satellite has decayed',
};

// The elements of each pair of lines, read once.
const satellites = new Map();

// The TEME state [x, y, z, vx, vy, vz] (m, m/s) of a TLE's satellite
// `minutes` after the epoch of its elements, or the text of why SGP4 gives
// none (a decayed orbit).
export function propagate(line1, line2, minutes) {
  const key = `${line1}\n${line2}`;
  if (!satellites.has(key)) satellites.set(key, twoline2satrec(line1, line2));
  const satellite = satellites.get(key);
  const state = sgp4(satellite, minutes);
  if (!state || satellite.error !== 0 || !state.position) {
    return `SGP4 gives no state: ${SGP4_ERRORS[satellite.error] ?? `error ${satellite.error}`}`;
  }
  const { position, velocity } = state;
  return [position.x, position.y, position.z, velocity.x, velocity.y, velocity.z].map((km) => 1000 * km);
}
