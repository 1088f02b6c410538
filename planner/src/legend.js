// The legend of the map: the scenario's title, every symbol, the ellipse,
// the contour lines, the hatching, the nodes without a fix, the coasts and
// borders and the [map] area's box, each while it is shown. A canvas, so
// that the PNG export draws it as the view shows it.
import L from 'leaflet';
import { hatchPattern, SINGULAR } from './field-layer.js';
import { MARKER_STYLES } from './markers.js';
import { TRACK_STYLE } from './time-control.js';

const ROW = 17;
const SYMBOL_WIDTH = 22;
const PADDING = 6;
const FONT = '11px sans-serif';
const TITLE_FONT = '600 12px sans-serif';
const WIDEST_TITLE = 200;

// A line of the land's, as main.js draws it.
const lineSample = (colour, width, dash) => (c, x, y) => {
  c.strokeStyle = colour;
  c.lineWidth = width;
  c.setLineDash(dash);
  c.beginPath();
  c.moveTo(x - 9, y);
  c.lineTo(x + 9, y);
  c.stroke();
  c.setLineDash([]);
};

// The entries by what they stand for, each drawn by `draw(context, x, y)`
// about its centre.
function entries(context) {
  const symbol = (kind) => (c, x, y) => {
    const { glyph, colour, size } = MARKER_STYLES[kind];
    c.font = `${size}px sans-serif`;
    c.textAlign = 'center';
    c.lineWidth = 3;
    c.strokeStyle = '#ffffff';
    c.strokeText(glyph, x, y);
    c.fillStyle = colour;
    c.fillText(glyph, x, y);
    c.textAlign = 'left';
  };
  const swatch = (fill) => (c, x, y) => {
    c.fillStyle = fill;
    c.fillRect(x - 8, y - 6, 16, 12);
    c.strokeStyle = '#666';
    c.lineWidth = 0.5;
    c.strokeRect(x - 8, y - 6, 16, 12);
  };
  return [
    { key: 'station', label: 'station', draw: symbol('station') },
    { key: 'reference', label: 'reference', draw: symbol('reference') },
    { key: 'platform', label: 'platform sub-point', draw: symbol('platform') },
    { key: 'tracks', label: 'ground track', draw: (c, x, y) => {
      c.strokeStyle = TRACK_STYLE.color;
      c.lineWidth = TRACK_STYLE.weight;
      c.lineCap = 'round';
      c.setLineDash(TRACK_STYLE.dash);
      c.beginPath();
      c.moveTo(x - 8, y + 4);
      c.lineTo(x + 8, y - 4);
      c.stroke();
      c.setLineDash([]);
      c.lineCap = 'butt';
    } },
    { key: 'emitter', label: 'emitter', draw: symbol('emitter') },
    { key: 'ellipses', label: 'error ellipse', draw: (c, x, y) => {
      for (const [colour, width] of [['#ffffff', 2.4], ['#d62728', 1.2]]) {
        c.strokeStyle = colour;
        c.lineWidth = width;
        c.beginPath();
        c.ellipse(x, y, 8, 5, 0, 0, 2 * Math.PI);
        c.stroke();
      }
    } },
    { key: 'contours', label: 'contour line', draw: (c, x, y) => {
      c.strokeStyle = 'rgba(0, 0, 0, 0.7)';
      c.lineWidth = 0.8;
      c.beginPath();
      c.moveTo(x - 8, y + 3);
      c.quadraticCurveTo(x, y - 6, x + 8, y + 3);
      c.stroke();
    } },
    { key: 'hatching', label: 'a platform below the mask', draw: swatch(hatchPattern(context)) },
    { key: 'field', label: 'no fix', draw: swatch(`rgba(${SINGULAR.slice(0, 3).join(', ')}, ${SINGULAR[3] / 255})`) },
    { key: 'borders', label: 'coast', draw: lineSample('#333', 1, []) },
    { key: 'borders', label: 'border', draw: lineSample('#555', 0.7, [3, 3]) },
    { key: 'area', label: 'map area', draw: (c, x, y) => {
      c.strokeStyle = '#111';
      c.lineWidth = 1;
      c.setLineDash([6, 4]);
      c.strokeRect(x - 8, y - 6, 16, 12);
      c.setLineDash([]);
    } },
  ];
}

// The title cut to fit the legend's width, with an ellipsis.
function fitted(context, title) {
  if (context.measureText(title).width <= WIDEST_TITLE) return title;
  let end = title.length;
  while (end > 0 && context.measureText(`${title.slice(0, end)}…`).width > WIDEST_TITLE) end--;
  return `${title.slice(0, end)}…`;
}

export const Legend = L.Control.extend({
  options: { position: 'topright' },

  onAdd() {
    this._canvas = L.DomUtil.create('canvas', 'velmora-legend');
    this._canvas.setAttribute('role', 'img');
    this.show('');
    return this._canvas;
  },

  // Draws the legend under `title`, with the entries whose key `shown`
  // holds (a Set; all without it).
  show(title, shown = null) {
    const canvas = this._canvas;
    const ratio = window.devicePixelRatio || 1;
    const context = canvas.getContext('2d');
    context.font = TITLE_FONT;
    const shownTitle = fitted(context, title);
    const titleWidth = context.measureText(shownTitle).width;
    const items = entries(context).filter((item) => !shown || shown.has(item.key));
    context.font = FONT;
    const widest = Math.max(0, ...items.map((item) => context.measureText(item.label).width));
    const width = Math.ceil(Math.max(titleWidth, SYMBOL_WIDTH + widest) + 2 * PADDING);
    const top = shownTitle ? ROW + 2 : 0;
    const height = Math.ceil(top + items.length * ROW + 2 * PADDING);
    canvas.width = width * ratio;
    canvas.height = height * ratio;
    canvas.style.width = `${width}px`;
    canvas.style.height = `${height}px`;
    canvas.setAttribute('aria-label', [shownTitle, ...items.map((item) => item.label)]
      .filter(Boolean).join('; '));
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.fillStyle = 'rgba(255, 255, 255, 0.85)';
    context.fillRect(0, 0, width, height);
    context.textBaseline = 'middle';
    if (shownTitle) {
      context.font = TITLE_FONT;
      context.fillStyle = '#111';
      context.fillText(shownTitle, PADDING, PADDING + ROW / 2);
    }
    items.forEach((item, n) => {
      const y = PADDING + top + n * ROW + ROW / 2;
      item.draw(context, PADDING + SYMBOL_WIDTH / 2 - 2, y);
      context.font = FONT;
      context.fillStyle = '#222';
      context.fillText(item.label, PADDING + SYMBOL_WIDTH, y);
    });
  },
});
