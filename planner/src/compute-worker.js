// The planner's compute, off the page's thread: a Web Worker holding its
// own wasm module, which maps the scenario it is sent and makes what is
// drawn of the map (levels, colours, contour lines, the node images) and
// the emitters' ellipses. A map job that a newer one has superseded is
// dropped between its stages; the page aborts a long one by ending the
// worker (compute.js).
import createVelmora from 'velmora-wasm';
import { fieldPixels } from './field-pixels.js';
import { propagate } from './sgp4.js';

const failed = (result) => result !== undefined && result !== null && typeof result.message === 'string';

// The module's Planner class, once started.
let Planner = null;
const started = createVelmora().then((module) => {
  Planner = module.Planner;
  return new module.Planner(propagate);
});
// The tasks in the order they came; a map job replaces every map job
// still waiting.
const queue = [];
let running = false;
// The scenario text and epoch the planner holds, and those whose
// ellipses were last sent.
let heldScenario = null;
let ellipsesSentFor = null;

// A task of its own: the messages that came meanwhile are queued first.
function nextTask() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = resolve;
    channel.port2.postMessage(0);
  });
}

const superseded = () => queue.some((task) => task.type === 'map');

// The planner holding the scenario of `text` (JSON) at epoch `epoch` (an
// index of its epochs, -1: its own), or the fault.
function held(planner, text, epoch = -1) {
  const key = `${epoch}:${text}`;
  if (key === heldScenario) return undefined;
  heldScenario = null;
  const read = planner.read(text);
  if (failed(read)) return read;
  const set = planner.setEpoch(epoch);
  if (failed(set)) return set;
  heldScenario = key;
  return undefined;
}

// A bitmap of RGBA bytes, `columns` × `rows`.
function bitmap(bytes, columns, rows) {
  return createImageBitmap(new ImageData(bytes, columns, rows));
}

// Shares of the epochs (coverage, share below) are coloured in tenths on
// a linear scale, labelled in percent, as the command line's summary
// picture has them.
const SHARE_LEVELS = Array.from({ length: 11 }, (_, tenth) => tenth / 10);
// One scale over a time span covers this share (percent) of the node
// epochs with a fix, as the command line's animation's does.
const SPAN_SCALE_PERCENTILE = 95;
// The maps that choose the scale over a time span have at most this many
// nodes each.
const SPAN_SCALE_NODES = 40_000;
// The scale over the span last chosen, and what it was chosen for.
let spanScale = null;

// job: {id, document (JSON text), epoch (an index of its epochs, -1: its
// own), epochs (how many its time span has), area, step, metric ('gdop',
// 'cep50', 'semimajor'), levels (m; none: round ones), range ([low, high],
// m, or null: the map's), scale (null: the levels of this map as levels
// and range choose them, as the command line's map at the scenario's
// epoch has them; at an epoch of a time span of two or more, one scale
// over the span unless levels or a range are given), summary (null:
// the map at the epoch; else {name: 'best' | 'worst' | 'median' |
// 'coverage' | 'below', threshold (m)}: what the epochs' maps give at each
// node)}. Gives {map, colours, contours, cells, hiddenCells, anyHidden,
// scale, ellipses (when the scenario or its epoch changed)},
// {superseded}, or {failure} (with the ellipses when the map alone
// failed).
async function mapJob(planner, job) {
  const fault = held(planner, job.document, job.epoch);
  if (fault) return { failure: fault };
  const result = await mapProducts(planner, job);
  if (!result.superseded && ellipsesSentFor !== heldScenario) {
    result.ellipses = planner.ellipses();
    ellipsesSentFor = heldScenario;
  }
  return result;
}

// The map of every epoch of the time span on the grid of `area` at
// `step` (its values, epoch after epoch), or {superseded} or {failure};
// the planner is at job.epoch again after.
async function epochMaps(planner, job, area, step) {
  const maps = [];
  for (let k = 0; k < job.epochs; k++) {
    const set = planner.setEpoch(k);
    const map = failed(set) ? set
      : planner.map(area.latStart, area.latEnd, area.lonStart, area.lonEnd, step, job.metric);
    if (failed(map)) {
      planner.setEpoch(job.epoch);
      return { failure: map };
    }
    maps.push(map.gdop);
    await nextTask();
    if (superseded()) {
      planner.setEpoch(job.epoch);
      return { superseded: true };
    }
  }
  planner.setEpoch(job.epoch);
  const values = new Float64Array(maps.reduce((sum, map) => sum + map.length, 0));
  maps.reduce((offset, map) => {
    values.set(map, offset);
    return offset + map.length;
  }, 0);
  return { values };
}

// The percentile `percent` of ascending values, interpolated between the
// two nearest as numpy's default does.
function percentile(sorted, percent) {
  const position = (percent / 100) * (sorted.length - 1);
  const below = Math.floor(position);
  const above = Math.min(below + 1, sorted.length - 1);
  return sorted[below] + (sorted[above] - sorted[below]) * (position - below);
}

// One scale for every epoch of the time span, as the command line's
// animation chooses it: round levels from the least value with a fix to
// the 95th percentile of all, over the maps of every epoch on the job's
// grid (made coarser to SPAN_SCALE_NODES); null when the levels or range
// are given or nothing is to be scaled. Kept while the scenario, metric
// and area stay.
async function spanLevels(planner, job) {
  if (job.epoch < 0 || job.epochs < 2 || job.levels.length > 0 || job.range) return { scale: null };
  const { area } = job;
  const key = JSON.stringify([job.document, job.metric, area.latStart, area.latEnd, area.lonStart, area.lonEnd]);
  if (spanScale?.key === key) return { scale: spanScale.scale };
  const span = (area.lonEnd >= area.lonStart ? 0 : 360) + area.lonEnd - area.lonStart;
  const nodes = ((area.latEnd - area.latStart) / job.step + 1) * (span / job.step + 1);
  const step = nodes > SPAN_SCALE_NODES ? job.step * Math.sqrt(nodes / SPAN_SCALE_NODES) : job.step;
  const maps = await epochMaps(planner, job, area, step);
  if (!maps.values) return maps;
  const finite = maps.values.filter((value) => Number.isFinite(value) && value > 0).sort();
  const scale = finite.length === 0 ? null
    : Planner.levelsOver(finite, [], [finite[0], percentile(finite, SPAN_SCALE_PERCENTILE)]);
  if (failed(scale)) return { failure: scale };
  spanScale = { key, scale: scale?.levels.length ? scale : null };
  return { scale: spanScale.scale };
}

// The map of the job: at its epoch, or the summary of every epoch's.
async function jobMap(planner, job) {
  const { area, step } = job;
  if (!job.summary) {
    return { map: planner.map(area.latStart, area.latEnd, area.lonStart, area.lonEnd, step, job.metric) };
  }
  const maps = await epochMaps(planner, job, area, step);
  if (!maps.values) return maps;
  return { map: planner.summarise(maps.values, job.epochs, job.summary.name, job.summary.threshold ?? Number.NaN) };
}

// The levels of the job's map: shares in tenths, labelled in percent; else
// the span's or the map's own.
function jobLevels(planner, job, span) {
  if (job.summary && ['coverage', 'below'].includes(job.summary.name)) {
    const scale = planner.levels(SHARE_LEVELS, null);
    if (!failed(scale)) scale.labels = SHARE_LEVELS.map((share) => `${Math.round(share * 100)}%`);
    return scale;
  }
  return (job.summary ? null : span) ?? planner.levels(job.levels, job.range);
}

async function mapProducts(planner, job) {
  const begun = performance.now();
  const span = job.scale || job.summary ? { scale: null } : await spanLevels(planner, job);
  if (!('scale' in span)) return span;
  const { map, superseded: dropped, failure } = await jobMap(planner, job);
  if (dropped) return { superseded: true };
  if (failure) return { failure };
  if (failed(map)) return { failure: map };
  map.step = job.step;
  map.milliseconds = performance.now() - begun;
  await nextTask();
  if (superseded()) return { superseded: true };
  const scale = job.scale ?? jobLevels(planner, job, span.scale);
  if (failed(scale)) return { failure: scale };
  const colours = planner.colours(scale.levels, scale.logarithmic);
  const contours = planner.contours(scale.levels);
  await nextTask();
  if (superseded()) return { superseded: true };
  const { cells, hiddenCells, anyHidden } = fieldPixels(map, colours);
  const [rows, columns] = [map.rows, map.columns];
  const images = rows * columns === 0 ? [null, null]
    : await Promise.all([bitmap(cells, columns, rows), anyHidden ? bitmap(hiddenCells, columns, rows) : null]);
  return { map, scale: job.scale ? null : scale, colours, contours,
    cells: images[0], hiddenCells: images[1], anyHidden };
}

// The buffers and bitmaps of a result, moved to the page, not copied.
function transferables(result) {
  const list = [];
  const { map, colours, contours, cells, hiddenCells } = result;
  if (map) {
    for (const array of [map.latitudes, map.longitudes, map.continuousLongitudes, map.gdop, map.hidden]) {
      list.push(array.buffer);
    }
  }
  if (colours) list.push(colours.buffer);
  for (const lines of contours ?? []) for (const line of lines) list.push(line.buffer);
  for (const image of [cells, hiddenCells]) if (image) list.push(image);
  return list;
}

// task: {type: 'features', id, document, epoch, what: 'contours' |
// 'ellipses', levels}: the GeoJSON text, as the command line writes it, of the last
// map's contour lines or of the scenario's ellipses.
function featuresTask(planner, task) {
  const fault = held(planner, task.document, task.epoch);
  if (fault) return { failure: fault };
  const text = task.what === 'contours' ? planner.geojson(task.levels) : planner.ellipseGeojson();
  return failed(text) ? { failure: text } : { text };
}

async function run() {
  if (running) return;
  running = true;
  const planner = await started;
  while (queue.length > 0) {
    const task = queue.shift();
    const result = task.type === 'map' ? await mapJob(planner, task) : featuresTask(planner, task);
    result.id = task.id;
    self.postMessage(result, transferables(result));
  }
  running = false;
}

self.onmessage = ({ data }) => {
  if (data.type === 'map') {
    for (let n = queue.length - 1; n >= 0; n--) {
      if (queue[n].type === 'map') self.postMessage({ id: queue.splice(n, 1)[0].id, superseded: true });
    }
  }
  queue.push(data);
  run();
};
