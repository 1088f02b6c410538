// The GDOP field on the map: one cell per node, coloured; the nodes where
// a platform is below the elevation mask hatched; contour lines. Drawn on
// a canvas the size of the view, from the last map it was given.
import L from 'leaflet';

// Web Mercator has no y at the poles; cells are cut off here.
const LAST_LATITUDE = 85.0511;

export { SINGULAR } from './field-pixels.js';

// The hatching of the nodes where a platform is below the mask, as a
// pattern of `context`.
export function hatchPattern(context) {
  const tile = document.createElement('canvas');
  tile.width = tile.height = 8;
  const c = tile.getContext('2d');
  c.strokeStyle = 'rgba(40, 40, 40, 0.75)';
  c.lineWidth = 1.2;
  c.beginPath();
  for (const offset of [-8, 0, 8]) {
    c.moveTo(offset, 8);
    c.lineTo(offset + 8, 0);
  }
  c.stroke();
  return context.createPattern(tile, 'repeat');
}

// A contour line shorter than this, pixels, is not labelled.
const SHORTEST_LABELLED_LINE = 120;
const CONTOUR_LABEL_FONT = '10px sans-serif';
// Pixels kept clear around a label: beside it, and half its height.
const LABEL_MARGIN = 6;
const LABEL_HALF_HEIGHT = 9;

export const FieldLayer = L.Layer.extend({
  onAdd(map) {
    this._canvas = L.DomUtil.create('canvas', 'velmora-field');
    this._hatched = document.createElement('canvas');
    // The hatching's pattern, of the mask's context, which stays the same
    // context when the mask is given a size.
    this._hatch = hatchPattern(this._hatched.getContext('2d'));
    map.getPane('overlayPane').appendChild(this._canvas);
    map.on('moveend zoomend resize viewreset', this.redraw, this);
    this.redraw();
  },

  onRemove(map) {
    L.DomUtil.remove(this._canvas);
    map.off('moveend zoomend resize viewreset', this.redraw, this);
  },

  // Which of the field's parts are drawn: {field, hatching, contours}.
  setShown(shown) {
    this._shown = shown;
    this.redraw();
  },

  // data: a map of the binding with its `step`, and its node images
  // (`cells`, `hiddenCells`: bitmaps of a pixel per node, north row on top;
  // `anyHidden`); contours: its contour lines at each level, as the
  // binding traces them; labels: each level's label.
  setField(data, contours, labels) {
    this._data = data;
    this._contours = contours;
    this._labels = labels;
    this.redraw();
  },

  // Screen x of a (fractional) column and y of a (fractional) row.
  _axes() {
    const map = this._map;
    const { latitudes, continuousLongitudes, step, longitudeShift } = this._data;
    // Unrounded container points: latLngToContainerPoint rounds to pixels.
    const origin = map.getPixelBounds().min;
    const zoom = map.getZoom();
    const point = (latitude, longitude) => map.project(
      [Math.max(-LAST_LATITUDE, Math.min(LAST_LATITUDE, latitude)), longitude + longitudeShift], zoom)
      .subtract(origin);
    // Longitude is linear on the screen; latitude is not.
    const x0 = point(0, continuousLongitudes[0]).x;
    const columnWidth = point(0, continuousLongitudes[0] + step).x - x0;
    const rowY = Array.from(latitudes, (latitude) => point(latitude, 0).y);
    const edgeY = (i, side) => point(latitudes[i] + side * step / 2, 0).y;
    const y = (row) => {
      const below = Math.max(0, Math.min(latitudes.length - 2, Math.floor(row)));
      if (latitudes.length < 2) return rowY[0];
      return rowY[below] + (row - below) * (rowY[below + 1] - rowY[below]);
    };
    return { x: (column) => x0 + column * columnWidth, y, edgeY, columnWidth };
  },

  // Each row's strip of cells from `source` into `context`, its edges on
  // whole device pixels so that strips neither overlap nor leave seams.
  _drawRows(context, source, axes) {
    const { rows, columns } = this._data;
    const ratio = window.devicePixelRatio || 1;
    const snapped = (y) => Math.round(y * ratio) / ratio;
    const left = axes.x(-0.5);
    const width = columns * axes.columnWidth;
    for (let i = 0; i < rows; i++) {
      const top = snapped(axes.edgeY(i, 1));
      const bottom = snapped(axes.edgeY(i, -1));
      if (bottom <= top) continue;
      context.drawImage(source, 0, rows - 1 - i, columns, 1, left, top, width, bottom - top);
    }
  },

  redraw() {
    if (!this._map || !this._canvas) return;
    const size = this._map.getSize();
    const ratio = window.devicePixelRatio || 1;
    const canvas = this._canvas;
    L.DomUtil.setPosition(canvas, this._map.containerPointToLayerPoint([0, 0]));
    canvas.style.width = `${size.x}px`;
    canvas.style.height = `${size.y}px`;
    const [width, height] = [Math.round(size.x * ratio), Math.round(size.y * ratio)];
    // A canvas given its size again is made anew: only when it changes.
    if (canvas.width !== width || canvas.height !== height) [canvas.width, canvas.height] = [width, height];
    const context = canvas.getContext('2d');
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, size.x, size.y);
    if (!this._data || this._data.rows === 0 || this._data.columns === 0) return;
    const axes = this._axes();
    const shown = this._shown ?? { field: true, hatching: true, contours: true };
    this.drawnLabels = [];
    context.imageSmoothingEnabled = false;
    context.globalAlpha = 0.8;
    if (shown.field) this._drawRows(context, this._data.cells, axes);
    context.globalAlpha = 1;
    if (this._data.anyHidden && shown.hatching) this._drawHatching(context, axes, size, ratio);
    if (shown.contours) this._drawContours(context, axes);
  },

  // The hidden cells as a mask, filled with the hatching.
  _drawHatching(context, axes, size, ratio) {
    const hatched = this._hatched;
    const mask = hatched.getContext('2d');
    // A canvas given its size again is made anew: only when it changes.
    if (hatched.width !== context.canvas.width || hatched.height !== context.canvas.height) {
      [hatched.width, hatched.height] = [context.canvas.width, context.canvas.height];
    } else {
      mask.setTransform(1, 0, 0, 1, 0, 0);
      mask.globalCompositeOperation = 'source-over';
      mask.clearRect(0, 0, hatched.width, hatched.height);
    }
    mask.setTransform(ratio, 0, 0, ratio, 0, 0);
    mask.imageSmoothingEnabled = false;
    this._drawRows(mask, this._data.hiddenCells, axes);
    mask.globalCompositeOperation = 'source-in';
    mask.fillStyle = 'rgba(255, 255, 255, 0.45)';
    mask.fillRect(0, 0, size.x, size.y);
    mask.globalCompositeOperation = 'source-atop';
    mask.setTransform(1, 0, 0, 1, 0, 0);
    mask.fillStyle = this._hatch;
    mask.fillRect(0, 0, hatched.width, hatched.height);
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.drawImage(hatched, 0, 0);
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
  },

  // The lines' points at their fractional columns and rows, and the
  // level's label at the middle of every line long enough to carry it.
  _drawContours(context, axes) {
    const { latitudes, continuousLongitudes, step } = this._data;
    const labelled = [];
    context.strokeStyle = 'rgba(0, 0, 0, 0.7)';
    context.lineWidth = 0.8;
    context.beginPath();
    this._contours.forEach((lines, level) => {
      for (const line of lines) {
        const points = [];
        for (let n = 0; n < line.length; n += 2) {
          points.push([axes.x((line[n] - continuousLongitudes[0]) / step),
            axes.y((line[n + 1] - latitudes[0]) / step)]);
        }
        points.forEach(([x, y], n) => (n === 0 ? context.moveTo(x, y) : context.lineTo(x, y)));
        let length = 0;
        for (let n = 1; n < points.length; n++) {
          length += Math.hypot(points[n][0] - points[n - 1][0], points[n][1] - points[n - 1][1]);
        }
        if (length >= SHORTEST_LABELLED_LINE) labelled.push({ at: points[points.length >> 1], text: this._labels[level] });
      }
    });
    context.stroke();
    context.font = CONTOUR_LABEL_FONT;
    context.textAlign = 'center';
    context.textBaseline = 'middle';
    context.lineWidth = 3;
    context.strokeStyle = 'rgba(255, 255, 255, 0.9)';
    context.fillStyle = '#111';
    // A label that would overlap one already drawn is left out.
    const placed = [];
    this.drawnLabels = [];
    for (const { at: [x, y], text } of labelled) {
      const half = context.measureText(text).width / 2 + LABEL_MARGIN;
      const box = [x - half, y - LABEL_HALF_HEIGHT, x + half, y + LABEL_HALF_HEIGHT];
      if (placed.some((other) => box[0] < other[2] && other[0] < box[2] && box[1] < other[3] && other[1] < box[3])) {
        continue;
      }
      placed.push(box);
      this.drawnLabels.push({ text, x, y });
      context.strokeText(text, x, y);
      context.fillText(text, x, y);
    }
  },
});
