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

const started = createVelmora().then((module) => new module.Planner(propagate));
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

// job: {id, document (JSON text), epoch (an index of its epochs, -1: its
// own), area, step, metric ('gdop', 'cep50', 'semimajor'), levels (m;
// none: round ones), range ([low, high], m, or null: the map's), scale
// (null: the levels of this map as levels and range choose them)}. Gives
// {map, colours, contours, cells, hiddenCells, anyHidden, scale, ellipses
// (when the scenario or its epoch changed)}, {superseded}, or {failure}
// (with the ellipses when the map alone failed).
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

async function mapProducts(planner, job) {
  const begun = performance.now();
  const { area, step } = job;
  const map = planner.map(area.latStart, area.latEnd, area.lonStart, area.lonEnd, step, job.metric);
  if (failed(map)) return { failure: map };
  map.step = step;
  map.milliseconds = performance.now() - begun;
  await nextTask();
  if (superseded()) return { superseded: true };
  const scale = job.scale ?? planner.levels(job.levels, job.range);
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
