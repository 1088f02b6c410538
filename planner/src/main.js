// The planner page: the scenario document is the state; every edit
// changes a field of it and the C++ API reads it again, and the map is
// recomputed for what is shown, coarse while the interaction lasts and
// refined when it stops.
import 'leaflet/dist/leaflet.css';
import './style.css';
import L from 'leaflet';
import { feature, mesh } from 'topojson-client';
import countries from 'world-atlas/countries-50m.json';
import countries110 from 'world-atlas/countries-110m.json';
import { parse as parseToml } from 'smol-toml';
import examples from 'velmora-examples';
import { startEngine } from './engine.js';
import { Compute } from './compute.js';
import { FieldLayer } from './field-layer.js';
import { ColourBar } from './colour-bar.js';
import { Legend } from './legend.js';
import { Markers } from './markers.js';
import { Panel } from './panel.js';
import { modelsByTag, switchModel } from './models.js';
import { fieldPath, pathKey, setValue, valueAt } from './document.js';
import { StaleNotice } from './stale-notice.js';
import { GroundTracks, SUMMARIES, TimeControl } from './time-control.js';
import { download, viewFeatures, viewPicture } from './export.js';
import { emitterResults, resultLines, showResults } from './results.js';
import { History, decodeState, encodeState, storeState, storedState } from './state.js';
import { LayerBoxes, allShown } from './layers.js';

// A redraw while something moves takes at most this long, compute and draw.
const FRAME_BUDGET_MS = 10;
// The map is refined once nothing has changed for this long.
const QUIET_MS = 150;
// A refined map of the view has about one node per this many pixels a side.
const PIXELS_PER_NODE = 2;
// The coarsest preview while something moves: a node per this many
// pixels a side.
const COARSEST_PIXELS = 8;
// The largest map the page computes; a finer [map] step is shown coarser.
const LARGEST_MAP = 4_000_000;
// Web Mercator shows no further north or south.
const LAST_LATITUDE = 85;
// The probability of the ellipse under the cursor.
const CURSOR_PROBABILITY = 0.5;
// The example shown when the page opens.
const FIRST_EXAMPLE = 'east-asia-dtfo';
// The shifts, degrees, of the copies of the world drawn: west, the
// world, east.
const WORLD_COPIES = [-360, 0, 360];
// Zoomed out further than this the world is drawn from the coarser atlas.
const COARSE_ATLAS_BELOW = 3;
// At most this many bad fields are marked at once.
const MOST_ERRORS_MARKED = 20;
// The closest view, about 1 m a pixel: a map of it still has a step the
// C++ API takes.
const MAX_ZOOM = 17;
// A map narrower than this, pixels, fits the [map] area under the legend
// and the colour bar.
const NARROW_MAP = 600;
// Pixels between emitters added one after another at the same view.
const ADDED_EMITTER_OFFSET = 16;
// Dragged coordinates keep this many decimals of a degree (0.1 m).
const DRAGGED_DECIMALS = 6;
// The address and local storage are written this long after the last
// change.
const PERSIST_MS = 250;

function roundedDegrees(value) {
  return Number(value.toFixed(DRAGGED_DECIMALS));
}

// Longitude in [-180, 180).
function wrapped(longitude) {
  return ((((longitude + 180) % 360) + 360) % 360) - 180;
}

// Three significant digits: steps of the view read as round numbers.
function roundStep(step) {
  return Number(step.toPrecision(3));
}

// The lines of a mesh cut where they cross the antimeridian, which
// Natural Earth's arcs do by a jump of 360 degrees in longitude.
function cutAtAntimeridian(engine, mesh) {
  return { type: 'MultiLineString', coordinates: engine.antimeridianCut(mesh.coordinates) };
}

// The land's rings made continuous in longitude, so that a ring across
// the antimeridian (Chukotka, Fiji) fills where it is and not a band round
// the world; a ring round the pole (Antarctica) stays as it is.
function continuousLand(collection) {
  const continuous = (ring) => {
    let shift = 0;
    const points = ring.map(([longitude, latitude], n) => {
      if (n > 0) {
        const jump = longitude - ring[n - 1][0];
        if (jump > 180) shift -= 360;
        else if (jump < -180) shift += 360;
      }
      return [longitude + shift, latitude];
    });
    return shift === 0 ? points : ring;
  };
  const polygon = (rings) => rings.map(continuous);
  return { ...collection, features: collection.features.map((f) => ({ ...f, geometry: {
    ...f.geometry,
    coordinates: f.geometry.type === 'Polygon' ? polygon(f.geometry.coordinates)
      : f.geometry.coordinates.map(polygon),
  } })) };
}

// The bytes of a data URL as a Blob.
function pngBlob(dataUrl) {
  const bytes = atob(dataUrl.slice(dataUrl.indexOf(',') + 1));
  return new Blob([Uint8Array.from(bytes, (c) => c.charCodeAt(0))], { type: 'image/png' });
}

function lonSpan(area) {
  return area.lonEnd >= area.lonStart ? area.lonEnd - area.lonStart : area.lonEnd + 360 - area.lonStart;
}

// Metres as the command line's --levels and --gdop-range take them: a
// list of positive numbers separated by commas; null for any other text.
function metresList(text) {
  const values = text.split(',').map((part) => (part.trim() === '' ? Number.NaN : Number(part)));
  return values.every((value) => Number.isFinite(value) && value > 0) ? values : null;
}

// The display typed in the panel, {metric, levels (text), range: [low,
// high] (texts)}, as {display, fault}: the levels and range checked as
// the command line checks --levels and --gdop-range.
function checkedDisplay({ metric, levels, range }) {
  const chosen = levels.trim() === '' ? [] : metresList(levels);
  if (!chosen) {
    return { fault: `levels must be numbers of metres separated by commas, got ${JSON.stringify(levels)}` };
  }
  if (range.every((bound) => bound.trim() === '')) return { display: { metric, levels: chosen, range: null }, fault: '' };
  const bounds = metresList(range.join(','));
  if (!bounds || !(bounds[0] < bounds[1])) {
    return { fault: `colour range must be MIN,MAX in metres with MIN < MAX, got ${JSON.stringify(range.join(','))}` };
  }
  return { display: { metric, levels: chosen, range: bounds }, fault: '' };
}

// A distance (m) as the command line's titles give it: four digits, in km
// from 1 km, whole km from 10,000 km.
function distanceText(metres) {
  if (Math.abs(metres) >= 1e7) return `${Math.round(metres / 1000).toLocaleString('en-US')} km`;
  return Math.abs(metres) >= 1000 ? `${Number((metres / 1000).toPrecision(4))} km`
    : `${Number(metres.toPrecision(4))} m`;
}

// The summary chosen, {name, threshold as typed}, as {summary, fault}: the
// threshold of 'below' checked as the command line checks --threshold.
function checkedSummary(name, thresholdText) {
  if (!SUMMARIES.some(([value]) => value === name)) {
    return { fault: `summary must be one of ${SUMMARIES.map(([value]) => value).join(', ')}, got ${JSON.stringify(name)}` };
  }
  if (name !== 'below') return { summary: { name, threshold: null }, fault: '' };
  const text = String(thresholdText ?? '').trim();
  const threshold = text === '' ? Number.NaN : Number(text);
  if (!(Number.isFinite(threshold) && threshold > 0)) {
    return { fault: `threshold must be > 0 m, got ${JSON.stringify(text)}` };
  }
  return { summary: { name, threshold }, fault: '' };
}

// The sigmas a general scenario's signal gives, as the command line prints
// them beside its map.
function signalLine(signal) {
  const g = (value) => Number(value.toPrecision(4));
  return `signal: bandwidth ${signal.bandwidth} Hz, integration ${signal.integrationTime} s, SNR `
    + `${signal.snr} gives each receiver sigmaTime ${g(signal.receiverSigmaTime)} s and sigmaFreq `
    + `${g(signal.receiverSigmaFreq)} Hz, a difference ${g(signal.differenceSigmaTime)} s and `
    + `${g(signal.differenceSigmaFreq)} Hz`;
}

async function main() {
  const engine = await startEngine();
  const compute = new Compute();
  const map = L.map('map', {
    zoomAnimation: false, fadeAnimation: false, markerZoomAnimation: false, zoomSnap: 0.25,
    worldCopyJump: false, attributionControl: false, minZoom: 2, maxZoom: MAX_ZOOM, center: [20, 100], zoom: 3,
  });
  for (const [pane, zIndex] of [['land', 250], ['field', 350], ['lines', 450]]) {
    map.createPane(pane).style.zIndex = String(zIndex);
  }
  const lines = L.canvas({ pane: 'lines', padding: 0.3 });
  const landRenderer = L.canvas({ pane: 'land', padding: 0.3 });
  // The world and its copies east and west, for views across the
  // antimeridian, from Natural Earth's 1:50 m atlas, and from its 1:110 m
  // one when zoomed out to the world; only the copies the view reaches are
  // on the map, and their borders and coasts while that layer is shown.
  // Each is projected again at every zoom and drawn again at the end of
  // every move: the finer atlas's three copies took 80 to 130 ms then.
  const copies = [countries, countries110].map((atlas) => {
    const land = continuousLand(feature(atlas, atlas.objects.land));
    const borders = cutAtAntimeridian(engine, mesh(atlas, atlas.objects.countries, (a, b) => a !== b));
    const coasts = cutAtAntimeridian(engine, mesh(atlas, atlas.objects.countries, (a, b) => a === b));
    return WORLD_COPIES.map((shift) => {
      const coordsToLatLng = ([longitude, latitude]) => L.latLng(latitude, longitude + shift);
      const landLayer = L.geoJSON(land, {
        pane: 'land', renderer: landRenderer, interactive: false, coordsToLatLng,
        style: { stroke: false, fillColor: '#f4f1e8', fillOpacity: 1 },
      });
      const boundaries = L.layerGroup([
        L.geoJSON(borders, {
          renderer: lines, interactive: false, coordsToLatLng, style: { color: '#555', weight: 0.7, dashArray: '3 3' },
        }),
        L.geoJSON(coasts, {
          renderer: lines, interactive: false, coordsToLatLng, style: { color: '#333', weight: 1 },
        }),
      ]);
      return { shift, land: landLayer, boundaries };
    });
  });
  // Whether the borders and coasts are drawn (the layer 'borders').
  let boundariesShown = true;
  const showWorld = () => {
    const shown = map.getZoom() < COARSE_ATLAS_BELOW ? 1 : 0;
    const bounds = map.getBounds();
    const margin = 0.3 * (bounds.getEast() - bounds.getWest());
    copies.forEach((atlas, n) => {
      for (const { shift, land, boundaries } of atlas) {
        const reached = n === shown && bounds.getWest() - margin < 180 + shift
          && bounds.getEast() + margin > -180 + shift;
        for (const [layer, on] of [[land, reached], [boundaries, reached && boundariesShown]]) {
          if (on && !map.hasLayer(layer)) layer.addTo(map);
          else if (!on && map.hasLayer(layer)) layer.remove();
        }
      }
    });
  };
  map.on('zoomend moveend', showWorld);
  showWorld();
  const fieldLayer = new FieldLayer({ pane: 'field' }).addTo(map);
  const colourBar = new ColourBar({ colours: (positions) => engine.viridisColours(positions) }).addTo(map);
  const legend = new Legend().addTo(map);
  const staleNotice = new StaleNotice().addTo(map);
  L.control.scale({ imperial: false }).addTo(map);
  const timeControl = new TimeControl({
    change: (index) => showEpoch(index),
    summary: (name, threshold) => chooseSummary(name, threshold),
  }).addTo(map);
  const areaOutline = L.rectangle([[0, 0], [0, 0]], {
    renderer: lines, color: '#111', weight: 1, dashArray: '6 4', fill: false, interactive: false,
  });

  const state = {
    document: null,    // the scenario being edited
    parsed: null,      // the last that the C++ API read without fault
    good: null,        // that document
    ellipses: [],
    errors: [],        // the bad field, {field, message}
    aside: {},         // fields of other models, kept across a change of model
    following: 'area', // the map covers the [map] area ('area') or the view ('view')
    field: null,       // the map on screen
    scale: null,
    nsPerNode: 150,    // of the last coarse redraws, compute and draw
    name: 'scenario',
    epoch: -1,         // the index of the epoch shown, -1: the scenario's own
    // What the map shows: the metric, the levels (m; none: round ones)
    // and the colour range ([low, high], m; null: the map's).
    display: { metric: 'gdop', levels: [], range: null },
    layers: allShown(), // which layers are drawn
    saved: null,       // the document's JSON text when last opened or saved
    note: '',          // why a marker did not move, until the next change
    displayFault: '',  // why the display typed in the panel is refused
    // What the map shows of a time span: name 'epoch', the map at the
    // epoch shown, or a summary of every epoch's map (SUMMARIES), with the
    // threshold (m) of 'below'.
    summary: { name: 'epoch', threshold: null },
  };
  const history = new History();
  let persistTimer = 0;
  let scheduledFrame = 0;
  let quietTimer = 0;
  // Map jobs of the compute worker not yet answered.
  let computing = 0;
  let settledWaiters = [];
  // role -> {table, latlng} of the markers dragged since the last other
  // change of the document.
  const anchors = new Map();
  // Set while the page itself moves the view.
  let fitting = false;

  // The models the panel can edit: those with a bundled example to take
  // the fields of a change of model from; any other of the registry is
  // left out of the menu.
  const models = modelsByTag({ models: [...engine.registry.models, engine.registry.general]
    .filter((model) => examples.some((example) => example.document.model === model.tag)) });
  const panel = new Panel(document.getElementById('panel'), examples, models, engine.registry.forms, {
    edit: (path, value) => {
      anchors.clear();
      setValue(state.document, path, value);
      if (path[0] === 'map') state.following = 'area';
      changed(pathKey(path));
      // A measurement of another kind has other fields.
      if (path[0] === 'measurements' && path[2] === 'kind') {
        rebuilt();
        return;
      }
      reread('coarse');
      if (path[0] === 'map' && state.errors.length === 0) fitArea();
    },
    model: (tag) => {
      const example = examples.find((e) => e.document.model === tag).document;
      state.document = switchModel(state.document, tag, models, state.aside, example, extraPlatform);
      changed();
      rebuilt();
    },
    // The display as typed: a refused one is marked, and the map keeps the
    // last good one.
    display: (typed) => {
      const { display, fault } = checkedDisplay(typed);
      state.displayFault = fault;
      panel.mark(allErrors());
      if (fault) return;
      state.display = display;
      changed('display');
      redisplay();
    },
    undo: () => travel(history.undo()),
    redo: () => travel(history.redo()),
    example: (name) => open(structuredClone(examples.find((e) => e.name === name).document), name),
    open: (file) => openFile(file),
    save: () => {
      download(`${state.name}.json`, new Blob([`${JSON.stringify(state.document, null, 2)}\n`],
        { type: 'application/json' }));
      state.saved = JSON.stringify(state.document);
    },
    png: () => download(`${state.name}.png`, pngBlob(exportPng())),
    geojson: async () => download(`${state.name}.geojson`, new Blob([JSON.stringify(
      viewFeatures(await contourFeatures(), await ellipseFeatures(), points()))], { type: 'application/geo+json' })),
    fit: () => fitArea(),
    addEmitter: () => {
      const at = freePoint();
      state.document.emitters ??= [];
      state.document.emitters.push({ name: unusedEmitterName(),
        longitude: roundedDegrees(wrapped(at.lng)), latitude: roundedDegrees(at.lat),
        probabilities: [0.5] });
      changed();
      rebuilt();
    },
    removeEmitter: (index) => {
      state.document.emitters.splice(index, 1);
      changed();
      rebuilt();
    },
    // A time difference between the first two platforms.
    addMeasurement: () => {
      const names = state.document.platforms.map((platform, k) => platform.name ?? `platform ${k + 1}`);
      state.document.measurements ??= [];
      state.document.measurements.push({ kind: 'tdoa', between: names.slice(0, 2) });
      changed();
      rebuilt();
    },
    removeMeasurement: (index) => {
      state.document.measurements.splice(index, 1);
      changed();
      rebuilt();
    },
  });
  const layerBoxes = new LayerBoxes((shown) => {
    state.layers = shown;
    showLayers();
    persistSoon();
  });
  panel.fields.before(layerBoxes.element);

  // The layers drawn as state.layers says, and the legend's entries with them.
  function showLayers() {
    const shown = state.layers;
    fieldLayer.setShown({ field: shown.field, contours: shown.contours, hatching: shown.hatching });
    boundariesShown = shown.borders;
    showWorld();
    for (const [layer, on] of [[markers.ellipses, shown.ellipses], [groundTracks.layer, shown.tracks]]) {
      if (on) layer.addTo(map);
      else layer.remove();
    }
    showLegend();
  }

  // The legend of what the map shows now.
  function showLegend() {
    const keys = new Set(points().map((point) => point.kind));
    for (const [name, on] of Object.entries(state.layers)) if (on) keys.add(name);
    if (state.ellipses.length === 0) keys.delete('ellipses');
    if (!groundTracks.any) keys.delete('tracks');
    if (state.parsed?.area) keys.add('area');
    legend.show(title(), keys);
  }

  // A change of the document or its display: a step of the undo history
  // (changes of the same `key` in a row are one), then the address and
  // local storage.
  function changed(key = null) {
    state.note = '';
    history.record(snapshot(), key);
    panel.showHistory(history.canUndo(), history.canRedo());
    persistSoon();
  }

  function snapshot() {
    return { document: state.document, display: state.display };
  }

  function persistSoon() {
    clearTimeout(persistTimer);
    persistTimer = setTimeout(persist, PERSIST_MS);
  }

  // The scenario, its display, its layers, its name, the epoch shown and
  // the summary of the time span chosen in the address and in local
  // storage.
  async function persist() {
    persistTimer = 0;
    const saved = { ...snapshot(), layers: state.layers, name: state.name, epoch: state.epoch,
      summary: state.summary };
    storeState(saved);
    window.history.replaceState(null, '', `#${await encodeState(saved)}`);
  }

  // A state of the undo history on the page.
  function travel(snap) {
    if (!snap) return;
    anchors.clear();
    state.document = snap.document;
    state.display = snap.display;
    state.displayFault = '';
    state.scale = null;
    state.note = '';
    panel.showHistory(history.canUndo(), history.canRedo());
    persistSoon();
    rebuilt();
  }

  // Every bad field of the document, and the display's fault.
  function allErrors() {
    return [...state.errors, ...(state.displayFault ? [{ field: 'display', message: state.displayFault }] : [])];
  }

  // The registry's label of the metric shown ("CEP50").
  function metricLabel() {
    return (models[state.document.model]?.metrics ?? [])
      .find((metric) => metric.name === state.display.metric)?.label ?? state.display.metric;
  }

  // The colour bar's title: the metric's label, and which summary of the
  // time span the map is.
  function fieldLabel() {
    const { name, threshold } = state.summary;
    const label = metricLabel();
    if (name === 'coverage') return 'share of the epochs with a fix';
    if (name === 'below') return `share of the epochs with ${label} below ${distanceText(threshold)}`;
    return name === 'epoch' ? label : `${name} ${label} over the epochs`;
  }

  // The summary of the time span shown chosen (the threshold of 'below'
  // as typed, m): a refused one is marked at its input and the map keeps
  // the last good one. The fault, '' when there is none.
  function chooseSummary(name, thresholdText) {
    const { summary, fault } = checkedSummary(name, thresholdText);
    if (fault) {
      if (name === 'below') timeControl.showSummary(name, thresholdText, fault);
      return fault;
    }
    timeControl.showSummary(summary.name, summary.threshold ?? undefined);
    state.summary = summary;
    persistSoon();
    redisplay();
    return '';
  }

  // The map redrawn for a new display: its metric, levels or range.
  function redisplay() {
    state.scale = null;
    request('fine');
  }

  // The panel laid out again for a document whose tables changed.
  function rebuilt() {
    anchors.clear();
    panel.build(state.document, state.display);
    reread('fine');
  }

  // The view's centre, or the first point down and to the right of it
  // that no emitter's marker is on.
  function freePoint() {
    const taken = markers.pointsOf('emitter').map((latlng) => map.latLngToContainerPoint(latlng));
    let point = map.getSize().divideBy(2);
    while (taken.some((other) => other.distanceTo(point) < ADDED_EMITTER_OFFSET)) {
      point = point.add([ADDED_EMITTER_OFFSET, ADDED_EMITTER_OFFSET]);
    }
    return map.containerPointToLatLng(point);
  }

  // "emitter N" for the first N that no emitter of the document is called.
  function unusedEmitterName() {
    const names = new Set((state.document.emitters ?? []).map((emitter) => emitter.name));
    let n = 1;
    while (names.has(`emitter ${n}`)) n++;
    return `emitter ${n}`;
  }

  // The results at the emitters of the scenario read.
  function results() {
    return state.parsed ? emitterResults(state.parsed, state.ellipses) : [];
  }

  // The contour lines of the map on screen ('contours') or the ellipses
  // of the scenario at the epoch shown ('ellipses') as the command line
  // writes them to GeoJSON, once the redraws are done: the worker's last
  // map is then the one on screen. Null without a map or a scenario.
  async function workerGeoJson(what) {
    await whenSettled();
    if (!(what === 'contours' ? state.field : state.parsed)) return null;
    return JSON.parse(await compute.features(what, JSON.stringify(state.good), state.epoch,
      what === 'contours' ? state.scale.levels : []));
  }

  const contourFeatures = async () => (await workerGeoJson('contours'))?.features ?? [];
  const ellipseFeatures = async () => (await workerGeoJson('ellipses'))?.features ?? [];

  // The PNG export: the data URL of the view as it is on the screen.
  function exportPng() {
    return viewPicture(map.getContainer()).toDataURL('image/png');
  }

  function title() {
    const parsed = state.parsed;
    return parsed ? `${parsed.model}: ${parsed.title || state.name}` : state.name;
  }

  // A platform for a model that needs one more, given by position and
  // velocity whatever the form of the last one: the last one's ECEF state
  // as parsed, its sub-point moved 5 degrees east at the same height.
  function extraPlatform(index) {
    const last = state.parsed.platforms[index - 1];
    const moved = engine.movedPlatform(last.position, last.velocity,
      wrapped(last.longitude + 5), last.latitude);
    return { name: `platform ${index + 1}`, position: Array.from(moved.position),
      velocity: Array.from(moved.velocity) };
  }

  function points() {
    const parsed = state.parsed;
    if (!parsed) return [];
    const sites = ['station', 'reference'].filter((site) => parsed[site])
      .map((site) => ({ ...parsed[site], role: site, kind: site }));
    (parsed.references ?? []).forEach((reference, k) => {
      sites.push({ ...reference, role: `references.${k}`, kind: 'reference' });
    });
    const platforms = parsed.platforms.map((p, k) => ({ ...p, role: `platforms.${k}`, kind: 'platform' }));
    const emitters = parsed.emitters.map((e, n) => ({ ...e, role: `emitters.${n}`, kind: 'emitter' }));
    return [...sites, ...platforms, ...emitters];
  }

  // Every bad field of the document, {field, message}: the C++ API names
  // the first; that field given its value of the last good document, it
  // names the next, until none is left or a field has no good value. The
  // scenario held by the API is then the last good one again.
  function badFields(first) {
    const errors = [{ field: first.field, message: first.message }];
    const good = state.good;
    if (!good) return errors;
    const trial = structuredClone(state.document);
    let result = first;
    while (errors.length < MOST_ERRORS_MARKED) {
      const path = fieldPath(result.field);
      const value = valueAt(good, path);
      if (path.length === 0 || value === undefined
        || JSON.stringify(valueAt(trial, path)) === JSON.stringify(value)) break;
      setValue(trial, path, structuredClone(value));
      result = engine.read(trial);
      if (!engine.failed(result)) {
        engine.read(good);
        break;
      }
      errors.push({ field: result.field, message: result.message });
    }
    return errors;
  }

  // The document read again by the C++ API: every fault is marked where it
  // is, the map says it is out of date and the last good map stays;
  // otherwise the map is redrawn.
  function reread(quality) {
    const result = engine.read(state.document);
    panel.show(state.document);
    if (engine.failed(result)) {
      state.errors = badFields(result);
      panel.mark(allErrors());
      staleNotice.show(state.errors);
      settle();
      return false;
    }
    state.good = structuredClone(state.document);
    staleNotice.show([]);
    state.errors = [];
    panel.mark(allErrors());
    state.parsed = result;
    panel.notes([...result.warnings,
      ...(result.singularCause ? [`no fix possible anywhere: ${result.singularCause}`] : []),
      ...(result.signal ? [signalLine(result.signal)] : []),
      ...(state.note ? [state.note] : [])]);
    markers.place(points());
    groundTracks.show(engine.tracks());
    if (result.area) {
      placeAreaOutline();
      areaOutline.addTo(map);
    } else {
      areaOutline.remove();
      state.following = 'view';
    }
    request(quality);
    return true;
  }

  // The shift, degrees, of the [map] area to the copy of the world nearest
  // the view's centre.
  function areaShift(area) {
    const middle = area.lonStart + lonSpan(area) / 2;
    return 360 * Math.round((map.getCenter().lng - middle) / 360);
  }

  function placeAreaOutline() {
    const area = state.parsed?.area;
    if (!area) return;
    const west = area.lonStart + areaShift(area);
    areaOutline.setBounds([[area.latStart, west], [area.latEnd, west + lonSpan(area)]]);
  }
  map.on('moveend', placeAreaOutline);

  // What the map covers now, with the shift of its longitudes to the
  // view's copy of the world.
  function coveredArea() {
    if (state.following === 'area' && state.parsed.area) {
      return { ...state.parsed.area, longitudeShift: areaShift(state.parsed.area) };
    }
    const bounds = map.getBounds();
    const south = Math.max(-LAST_LATITUDE, bounds.getSouth());
    const north = Math.min(LAST_LATITUDE, bounds.getNorth());
    const span = Math.min(bounds.getEast() - bounds.getWest(), 359.9);
    const west = wrapped(bounds.getWest());
    const east = west + span > 180 ? west + span - 360 : west + span;
    return { latStart: south, latEnd: north, lonStart: west, lonEnd: east,
      longitudeShift: bounds.getWest() - west };
  }

  function stepFor(area, quality) {
    const nodesAt = (step) => ((area.latEnd - area.latStart) / step + 1) * (lonSpan(area) / step + 1);
    const spread = (nodes) => Math.sqrt(((area.latEnd - area.latStart) * lonSpan(area)) / nodes);
    let step;
    if (state.following === 'area' && state.parsed.area) {
      step = state.parsed.area.step;
      if (nodesAt(step) > LARGEST_MAP) step = roundStep(spread(LARGEST_MAP));
    } else {
      const size = map.getSize();
      step = roundStep(Math.max(lonSpan(area) / (size.x / PIXELS_PER_NODE),
        (area.latEnd - area.latStart) / (size.y / PIXELS_PER_NODE)));
    }
    if (quality === 'coarse') {
      const nodes = (FRAME_BUDGET_MS * 1e6) / state.nsPerNode;
      if (nodesAt(step) > nodes) step = spread(nodes);
      // The cost of a redraw that does not grow with its nodes makes the
      // nanoseconds per node of a small map large: the preview is never
      // coarser than a node per COARSEST_PIXELS of the view, or it would
      // shrink frame after frame.
      const size = map.getSize();
      step = Math.min(step, Math.max(lonSpan(area) / (size.x / COARSEST_PIXELS),
        (area.latEnd - area.latStart) / (size.y / COARSEST_PIXELS)));
    }
    return step;
  }

  // A coarse redraw at the next frame and a refined one when all is quiet;
  // or the refined one at the next frame.
  function request(quality) {
    clearTimeout(quietTimer);
    quietTimer = 0;
    cancelAnimationFrame(scheduledFrame);
    scheduledFrame = requestAnimationFrame(() => {
      scheduledFrame = 0;
      redraw(quality);
      if (quality === 'coarse') {
        quietTimer = setTimeout(() => {
          quietTimer = 0;
          request('fine');
        }, QUIET_MS);
      }
      settle();
    });
  }

  // The map of what is shown asked of the compute worker and drawn when it
  // comes, unless a newer job superseded it; a coarse one keeps the levels
  // of the last refined map. A promise of the end.
  async function redraw(quality) {
    if (!state.parsed) return;
    const area = coveredArea();
    const started = performance.now();
    const keptScale = quality === 'coarse' ? state.scale : null;
    computing += 1;
    // The display's levels and range are checked as the command line
    // checks them before they get here.
    const { metric, levels, range } = state.display;
    const epochs = engine.epochs().length;
    const summary = state.summary.name === 'epoch' || epochs < 2 ? null : state.summary;
    const result = await compute.map({ document: JSON.stringify(state.good), epoch: state.epoch, epochs,
      area, step: stepFor(area, quality), metric, levels, range, scale: keptScale, summary }, quality === 'fine');
    computing -= 1;
    if (!result.superseded) show(result, keptScale, area, quality, started);
    settle();
  }

  // A result of the worker drawn: a map on the scale it brings, else on
  // `keptScale`, the one it was asked to keep.
  function show(result, keptScale, area, quality, started) {
    if (result.ellipses) {
      state.ellipses = result.ellipses;
      markers.showEllipses(state.ellipses);
      showResults(panel.results, results());
      showLegend();
    }
    if (result.failure) {
      panel.status.textContent = `map: ${result.failure.message}`;
      return;
    }
    const field = result.map;
    Object.assign(field, { longitudeShift: area.longitudeShift, colours: result.colours,
      cells: result.cells, hiddenCells: result.hiddenCells, anyHidden: result.anyHidden });
    if (result.scale) {
      state.scale = result.scale;
      colourBar.show(state.scale, fieldLabel());
    }
    fieldLayer.setField(field, result.contours, (result.scale ?? keptScale).labels);
    state.field = field;
    const milliseconds = performance.now() - started;
    state.field.totalMilliseconds = milliseconds;
    const nodes = field.rows * field.columns;
    if (quality === 'coarse' && nodes > 0) {
      state.nsPerNode = 0.5 * state.nsPerNode + 0.5 * ((milliseconds * 1e6) / nodes);
    }
    panel.status.textContent = `${field.rows} × ${field.columns} nodes at ${roundStep(field.step)}°`
      + ` (${state.following === 'area' ? 'the [map] area' : 'the view'}),`
      + ` ${field.milliseconds.toFixed(1)} ms to compute, ${milliseconds.toFixed(1)} ms in all`;
  }

  // Resolves the promises of whenSettled once no redraw is to come, at the
  // next frame: Leaflet draws the ellipses and lines a map brought then.
  function settle() {
    if (scheduledFrame || quietTimer || computing > 0 || settledWaiters.length === 0) return;
    const waiters = settledWaiters;
    settledWaiters = [];
    requestAnimationFrame(() => {
      for (const resolve of waiters) resolve();
    });
  }

  function whenSettled() {
    return new Promise((resolve) => {
      settledWaiters.push(resolve);
      settle();
    });
  }

  // The width, pixels, of the legend and colour bar at the map's right,
  // which the [map] area is fitted beside.
  function rightControlsWidth() {
    // A phone's screen is too narrow to give them a column of their own.
    if (map.getSize().x < NARROW_MAP) return 0;
    const widths = [...map.getContainer().querySelectorAll('.leaflet-right')]
      .map((corner) => corner.getBoundingClientRect().width);
    return Math.max(0, ...widths);
  }

  // The height, pixels, of the time slider when it shows: the [map] area
  // is fitted above it.
  function timeControlHeight() {
    const box = timeControl.getContainer();
    return box.hidden ? 0 : box.getBoundingClientRect().height + 10;
  }

  function fitArea() {
    const area = state.parsed?.area;
    if (!area) return;
    state.following = 'area';
    fitting = true;
    map.fitBounds([[area.latStart, area.lonStart], [area.latEnd, area.lonStart + lonSpan(area)]],
      { animate: false, paddingTopLeft: [20, 20],
        paddingBottomRight: [rightControlsWidth() + 20, 20 + timeControlHeight()] });
    fitting = false;
    request('fine');
  }

  // A change of view the user made: the map follows the view from now on.
  map.on('move', () => {
    if (fitting || !state.parsed || state.following === 'area') return;
    request('coarse');
  });
  map.on('movestart zoomstart', () => {
    if (!fitting && state.parsed) state.following = 'view';
  });
  map.on('moveend', () => {
    if (!fitting && state.parsed) request('coarse');
  });

  function tableOf(role) {
    const [kind, index] = role.split('.');
    return index === undefined ? state.document[kind] : state.document[kind][Number(index)];
  }

  // A platform's table after its sub-point was dragged to longitude,
  // latitude, as its form allows; returns where its marker shows.
  function movePlatform(table, anchor, longitude, latitude, latlng) {
    if ('position' in table) {
      const moved = engine.movedPlatform(anchor.table.position, anchor.table.velocity ?? [0, 0, 0],
        longitude, latitude);
      table.position = Array.from(moved.position);
      if ('velocity' in table) table.velocity = Array.from(moved.velocity);
    } else if ('geostationary' in table) {
      // A geostationary slot moves along the equator.
      table.geostationary.longitude = longitude;
      return L.latLng(anchor.latlng.lat, latlng.lng);
    } else if ('geodetic' in table) {
      table.geodetic.longitude = longitude;
      table.geodetic.latitude = latitude;
    } else {
      // An orbit (Kepler elements, a TLE) is not moved by a drag: its
      // sub-point is where the orbit puts it at the epoch.
      state.note = `${table.name ?? 'the platform'} is given by its orbit (${'kepler' in table
        ? 'Kepler elements' : 'a TLE'}) and stays where the orbit puts it at the epoch: `
        + 'change its elements in the panel to move it';
      return anchor.latlng;
    }
    return latlng;
  }

  // A marker dragged: its table moved from the anchor, the table as it was
  // before the drags since the last other change. Back within a pixel of
  // where it was then, the table is the anchor again, exactly.
  function dragged(role, latlng, phase) {
    const table = tableOf(role);
    if (!anchors.has(role)) anchors.set(role, { latlng, table: structuredClone(table) });
    if (phase === 'start') return latlng;
    const anchor = anchors.get(role);
    Object.assign(table, structuredClone(anchor.table));
    const zoom = map.getZoom();
    let shown = anchor.latlng;
    if (map.project(latlng, zoom).distanceTo(map.project(anchor.latlng, zoom)) >= 1) {
      const longitude = roundedDegrees(wrapped(latlng.lng));
      const latitude = roundedDegrees(latlng.lat);
      shown = latlng;
      if (role.startsWith('platforms.')) {
        shown = movePlatform(table, anchor, longitude, latitude, latlng);
      } else {
        table.longitude = longitude;
        table.latitude = latitude;
      }
    }
    if (phase === 'end') {
      const note = state.note;
      changed();
      state.note = note;
    }
    reread(phase === 'end' ? 'fine' : 'coarse');
    return shown;
  }

  const markers = new Markers(map, lines, dragged);
  const groundTracks = new GroundTracks(map, lines, (pieces) => engine.antimeridianCut(pieces));

  // The map, the ellipses, the sub-points and the readout at epoch `index`
  // of the time span (-1: the scenario's epoch); a promise of the end of
  // the redraws.
  function showEpoch(index) {
    const platforms = engine.setEpoch(index);
    if (engine.failed(platforms)) {
      panel.status.textContent = `epoch: ${platforms.message}`;
      return whenSettled();
    }
    state.epoch = index;
    timeControl.mark(index);
    // The slider shows the map at its epoch.
    if (state.summary.name !== 'epoch') {
      state.summary = { name: 'epoch', threshold: null };
      timeControl.showSummary('epoch');
      state.scale = null;
    }
    persistSoon();
    state.parsed.platforms = platforms;
    markers.place(points());
    request('coarse');
    return whenSettled();
  }

  // The readout follows the pointer's own moves over the map: Leaflet's
  // canvas renderers pass a move on to the map at most once in 32 ms and
  // drop the rest, so a jump that came soon after another move would leave
  // the readout where the pointer was before. Over the map's controls it
  // stays as it is.
  let probeFrame = 0;
  map.getContainer().addEventListener('pointermove', (event) => {
    if (event.target.closest('.leaflet-control-container')) return;
    const latlng = map.mouseEventToLatLng(event);
    cancelAnimationFrame(probeFrame);
    probeFrame = requestAnimationFrame(() => showProbe(latlng));
  });

  function showProbe(latlng) {
    if (!state.parsed) return;
    const lon = wrapped(latlng.lng);
    const lat = Math.max(-90, Math.min(90, latlng.lat));
    const probe = engine.probe(lon, lat, CURSOR_PROBABILITY);
    const where = `${lat.toFixed(3)}°, ${lon.toFixed(3)}°`;
    if (engine.failed(probe)) {
      panel.readout.textContent = `${where}: ${probe.message}`;
      return;
    }
    // Without a fix the library gives no number, only the reason.
    const m = (value) => `${Number(value.toPrecision(4))} m`;
    const lines = probe.noFix ? [where, `no fix: ${probe.noFix}`]
      : [where, `GDOP ${m(probe.gdop)}`, `CEP50 ${m(probe.cep50)}`,
        probe.problem ? probe.problem
          : `${CURSOR_PROBABILITY * 100}% ellipse ${m(probe.semiMajor)} × ${m(probe.semiMinor)},`
            + ` major axis ${probe.orientation.toFixed(1)}° from north`];
    panel.readout.replaceChildren(
      ...lines.map((line) => Object.assign(document.createElement('div'), { textContent: line })));
  }

  // Opens a document under `name`, with the display it was left with
  // (default: GDOP and round levels).
  function open(doc, name, display = { metric: 'gdop', levels: [], range: null }) {
    anchors.clear();
    panel.showExample(examples.some((example) => example.name === name) ? name : '');
    state.good = null;
    state.document = doc;
    state.name = name;
    state.aside = {};
    state.scale = null;
    state.following = 'area';
    state.epoch = -1;
    engine.setEpoch(-1);
    state.display = display;
    state.displayFault = '';
    state.summary = { name: 'epoch', threshold: null };
    timeControl.showSummary('epoch');
    state.note = '';
    state.saved = JSON.stringify(doc);
    history.reset(snapshot());
    panel.showHistory(false, false);
    persistSoon();
    panel.build(doc, display);
    if (reread('fine')) {
      const epochs = Array.from(engine.epochs());
      timeControl.show(epochs, epochs.indexOf(state.parsed.epoch), state.parsed.epoch);
      if (state.parsed.area) fitArea();
      else fitPoints();
    }
    return whenSettled();
  }

  function fitPoints() {
    const all = points();
    if (all.length === 0) return;
    fitting = true;
    // The points on the copy of the world of the first, each.
    const first = all[0].longitude;
    const near = (longitude) => longitude + 360 * Math.round((first - longitude) / 360);
    map.fitBounds(L.latLngBounds(all.map((p) => [p.latitude, near(p.longitude)])).pad(0.5), { animate: false });
    fitting = false;
    state.following = 'view';
    request('fine');
  }

  // A scenario file: TOML decoded here, JSON decoded by the C++ API first,
  // which names a fault of the file as the command line does.
  async function openFile(file) {
    const name = file.name.replace(/\.(json|toml)$/i, '');
    const text = await file.text();
    // A refused file changes nothing but the message above the fields,
    // which names the file.
    const refuse = (message, field = '') => {
      state.errors = [{ field, message }];
      panel.mark([{ field: '', message: message.includes(file.name) ? message : `${file.name}: ${message}` }]);
    };
    let doc;
    if (/\.toml$/i.test(file.name)) {
      try {
        // As JSON has it: dates as text.
        doc = JSON.parse(JSON.stringify(parseToml(text)));
      } catch (error) {
        refuse(`scenario ${JSON.stringify(file.name)} is not valid TOML: ${error.message}`);
        return;
      }
    } else {
      const fault = engine.decode(text);
      if (engine.failed(fault)) {
        refuse(fault.field === '' ? `scenario ${JSON.stringify(file.name)} ${fault.message}` : fault.message, fault.field);
        return;
      }
      try {
        doc = JSON.parse(text);
      } catch {
        refuse(`scenario ${JSON.stringify(file.name)} holds NaN or Infinity, which the planner cannot edit`);
        return;
      }
    }
    const fault = engine.read(doc);
    if (engine.failed(fault)) {
      // The scenario on screen is held again, as it was.
      if (state.good) engine.read(state.good);
      refuse(fault.message, fault.field);
      return;
    }
    await open(doc, name);
  }

  window.velmoraPlanner = {
    version: engine.version,
    // The model registry, as `velmora models` prints it.
    models: () => structuredClone(engine.registry),
    // The data URL of the PNG picture that the PNG button writes.
    exportPng,
    load: (scenario) => open(structuredClone(scenario), scenario.title || 'scenario'),
    map: () => state.field && {
      rows: state.field.rows, columns: state.field.columns, latitudes: state.field.latitudes,
      longitudes: state.field.longitudes, gdop: state.field.gdop, step: state.field.step,
    },
    ellipses: () => state.ellipses.map((e) => ({ name: e.name, probability: e.probability,
      outline: e.outline, semiMajor: e.semiMajor, semiMinor: e.semiMinor,
      orientation: e.orientation, cep50: e.cep50, problem: e.problem })),
    // The contour levels, the colour of every node and the contour
    // features of the map on screen; the ellipses' features.
    levels: () => state.scale && { levels: Array.from(state.scale.levels),
      logarithmic: state.scale.logarithmic, labels: state.scale.labels },
    colours: () => state.field?.colours,
    contourFeatures,
    // The contour labels drawn: {text, x, y}, pixels from the map's corner.
    contourLabels: () => structuredClone(fieldLayer.drawnLabels ?? []),
    ellipseFeatures,
    errors: () => allErrors().map((e) => ({ ...e })),
    // The map's metric ('gdop', 'cep50', 'semimajor', as the model's
    // registry entry lists them); a promise of the redraw.
    setMetric: (name) => {
      const names = (models[state.document.model]?.metrics ?? []).map((m) => m.name);
      if (!names.includes(name)) {
        throw new Error(`metric must be one of ${names.join(', ')}, got ${JSON.stringify(name)}`);
      }
      state.display = { ...state.display, metric: name };
      panel.showDisplay(state.display);
      changed('display');
      redisplay();
      return whenSettled();
    },
    // Each emitter's GDOP and ellipses, or why it has no fix; and the
    // lines `velmora ellipse` prints for them.
    results: () => ({ emitters: results(), lines: resultLines(results()) }),
    // A promise of the contours of the map on screen and the ellipses as
    // the command line's two GeoJSON files hold them.
    exportGeoJson: async () => ({
      contours: await workerGeoJson('contours'),
      ellipses: await workerGeoJson('ellipses'),
    }),
    undo: () => travel(history.undo()),
    redo: () => travel(history.redo()),
    // The map's metric, levels and colour range.
    display: () => structuredClone(state.display),
    // The scenario as the C++ API read it last: the platforms' forms and
    // states at the epoch, the sites, the emitters, the area.
    parsed: () => JSON.parse(JSON.stringify(state.parsed,
      (key, value) => (ArrayBuffer.isView(value) ? Array.from(value) : value))),
    // A promise of the address and local storage holding the state.
    persisted: () => {
      clearTimeout(persistTimer);
      return persist();
    },
    settled: whenSettled,
    // The redraw of what is shown, `repeats` times, refined ('fine') or as
    // while something moves ('coarse'), once the redraws under way are
    // done: a promise of the median milliseconds to compute the map (in the
    // worker) and to have it drawn, and its nodes.
    timeRedraw: async (repeats, quality = 'fine') => {
      await whenSettled();
      const times = [];
      for (let n = 0; n < repeats; n++) {
        await redraw(quality);
        times.push({ compute: state.field.milliseconds, total: state.field.totalMilliseconds });
      }
      const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
      return { compute: median(times.map((t) => t.compute)), total: median(times.map((t) => t.total)),
        nodes: state.field.rows * state.field.columns };
    },
    document: () => structuredClone(state.document),
    // The epochs of the scenario's time span, ISO 8601 UTC, and the map
    // and all at one of them (an index; -1: the scenario's epoch): a
    // promise of the end of its redraws.
    epochs: () => Array.from(engine.epochs()),
    setEpoch: (index) => showEpoch(index),
    // What the map shows of the time span, {name, threshold}: 'epoch', the
    // map at the epoch shown, or what the maps of every epoch give at each
    // node: 'best', 'median', 'worst' (m), 'coverage' (the share of the
    // epochs with a fix) or 'below' (the share with a value below
    // `threshold`, m, > 0). setSummary: a promise of the redraw; a refused
    // name or threshold throws the message that its input shows.
    summary: () => ({ ...state.summary }),
    setSummary: (name, threshold) => {
      const fault = chooseSummary(name, threshold);
      if (fault) throw new Error(fault);
      return whenSettled();
    },
    // The platforms at the epoch shown: name, sub-point (degrees) and
    // ECEF position and velocity (m, m/s).
    platforms: () => structuredClone(state.parsed.platforms.map((p) => ({ ...p,
      position: Array.from(p.position), velocity: Array.from(p.velocity) }))),
  };
  // On a phone the panel is a drawer over the map.
  const drawer = document.getElementById('drawer');
  drawer.addEventListener('click', () => {
    const open = document.body.classList.toggle('drawer-open');
    drawer.setAttribute('aria-expanded', String(open));
    drawer.textContent = open ? '✕' : '☰ Scenario';
  });
  document.addEventListener('keydown', (event) => {
    if (!(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== 'z') return;
    event.preventDefault();
    travel(event.shiftKey ? history.redo() : history.undo());
  });
  // Leaving with changes not saved or opened asks first.
  window.addEventListener('beforeunload', (event) => {
    if (JSON.stringify(state.document) !== state.saved) {
      event.preventDefault();
      event.returnValue = 'The scenario has changes not saved.';
    }
  });
  // The state of an address opened or pasted; else the state left in local
  // storage; else the first example.
  async function restore() {
    const fromAddress = await decodeState(window.location.hash);
    const saved = fromAddress instanceof Error ? null : fromAddress ?? storedState();
    if (saved?.document) {
      if (saved.layers) {
        state.layers = { ...allShown(), ...saved.layers };
        layerBoxes.show(state.layers);
        showLayers();
      }
      await open(saved.document, saved.name ?? 'scenario', saved.display);
      if (Number.isInteger(saved.epoch) && saved.epoch >= 0 && saved.epoch < engine.epochs().length) {
        await showEpoch(saved.epoch);
      }
      // A summary of the time span, checked as one chosen on the page (an
      // address may have been edited by hand).
      const summary = saved.summary;
      if (summary && summary.name !== 'epoch' && engine.epochs().length > 1) {
        const fault = chooseSummary(summary.name, summary.threshold == null ? '' : String(summary.threshold));
        await whenSettled();
        // A bad threshold is marked at its input; any other fault here,
        // once the redraw has marked the scenario's.
        if (fault && summary.name !== 'below') panel.mark([{ field: 'summary', message: fault }]);
      }
    } else {
      const first = examples.find((e) => e.name === FIRST_EXAMPLE) ?? examples[0];
      await open(structuredClone(first.document), first.name);
    }
    if (fromAddress instanceof Error) panel.mark([{ field: '', message: fromAddress.message }]);
  }
  window.addEventListener('hashchange', restore);
  await restore();
  document.body.dataset.ready = 'true';
}

main().catch((error) => {
  document.getElementById('panel').textContent = `The planner could not start: ${error.message}`;
});
