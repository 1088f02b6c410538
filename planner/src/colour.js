// The colours of a GDOP map: viridis over the range of its finite
// positive values, on a log scale when that range is wider than a factor
// of ten. Its contour levels, every other one drawn and ticked: on a log
// scale 16 from the lowest value to the highest, evenly spaced in the
// logarithm; on a linear one the multiples of a round step (1, 2, 2.5 or 5
// times a power of ten, the smallest no finer than a fourteenth of the
// range) that enclose the range, the colours running from the first to
// the last; none on a flat map.

// A range of GDOP wider than this factor is coloured on a log scale.
const LOG_SCALE_RATIO = 10;

// viridis at ten even stops.
const VIRIDIS = [
  [68, 1, 84], [72, 40, 120], [62, 73, 137], [49, 104, 142], [38, 130, 142],
  [31, 158, 137], [53, 183, 121], [110, 206, 88], [181, 222, 43], [253, 231, 37],
];

// 256 entries of r, g, b.
const TABLE = (() => {
  const table = new Uint8Array(256 * 3);
  for (let n = 0; n < 256; n++) {
    const at = (n / 255) * (VIRIDIS.length - 1);
    const below = Math.min(Math.floor(at), VIRIDIS.length - 2);
    const t = at - below;
    for (let c = 0; c < 3; c++) {
      table[3 * n + c] = Math.round(VIRIDIS[below][c] * (1 - t) + VIRIDIS[below + 1][c] * t);
    }
  }
  return table;
})();

// Round levels a linear scale puts between low and high: at most
// `intervals` steps of 1, 2, 2.5 or 5 times a power of ten.
function roundLevels(low, high, intervals) {
  const raw = (high - low) / intervals;
  const power = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 2.5, 5, 10].map((f) => f * power).find((s) => s >= raw);
  const first = Math.floor(low / step);
  const last = Math.ceil(high / step);
  const levels = [];
  for (let k = first; k <= last; k++) levels.push(k * step);
  return levels;
}

// The scale of the finite positive values: where each value falls in
// [0, 1], and the contour levels (none for a flat map).
export function colourScale(values) {
  let low = Infinity;
  let high = -Infinity;
  for (let n = 0; n < values.length; n++) {
    const value = values[n];
    if (value > 0 && value < Infinity) {
      if (value < low) low = value;
      if (value > high) high = value;
    }
  }
  if (!(low <= high)) return { position: () => 0, levels: [], log: false };
  if (high <= low) {
    const [a, b] = [low * 0.99, high * 1.01];
    return { position: (v) => (v - a) / (b - a), levels: [], log: false };
  }
  if (high / low > LOG_SCALE_RATIO) {
    const [a, b] = [Math.log(low), Math.log(high)];
    const levels = Array.from({ length: 16 }, (_, k) => Math.exp(a + ((b - a) * k) / 15));
    return { position: (v) => (Math.log(v) - a) / (b - a), levels, log: true };
  }
  const levels = roundLevels(low, high, 14);
  const [a, b] = [levels[0], levels[levels.length - 1]];
  return { position: (v) => (v - a) / (b - a), levels, log: false };
}

// r, g, b of a position in [0, 1] (clamped), into `out` at `offset`.
export function colourAt(position, out, offset) {
  const n = 3 * Math.max(0, Math.min(255, Math.round(position * 255)));
  out[offset] = TABLE[n];
  out[offset + 1] = TABLE[n + 1];
  out[offset + 2] = TABLE[n + 2];
}

// The drawn contour levels, which are also the colour bar's ticks.
export function drawnLevels(scale) {
  return scale.levels.filter((_, k) => k % 2 === 0);
}

// A level in metres: from 1e5 up in exponent form with two digits, from
// 100 up in whole metres, below in three digits; `extra` digits more.
function metres(level, extra) {
  if (level >= 1e5) return `${level.toExponential(1 + extra)} m`;
  return level >= 100 ? `${level.toFixed(extra)} m`
    : `${Number(level.toPrecision(3 + extra))} m`;
}

// The labels of the levels, each distinct: with the fewest extra digits
// that tell every two apart.
export function levelLabels(levels) {
  for (let extra = 0; extra < 15; extra++) {
    const labels = levels.map((level) => metres(level, extra));
    if (new Set(labels).size === labels.length) return labels;
  }
  return levels.map((level) => `${level} m`);
}
