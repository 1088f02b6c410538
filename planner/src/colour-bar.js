// The colour bar in metres, ticked at the contour levels.
import L from 'leaflet';

const BAR = { width: 16, height: 220, left: 8, top: 30 };
const LABEL_FONT = '11px sans-serif';
const TITLE_FONT = '12px sans-serif';

// viridis from top to bottom, one pixel wide; colours(positions) gives
// r, g, b at each position of the scale.
function viridisStrip(colours) {
  const strip = new ImageData(1, BAR.height);
  const rgb = colours(Float64Array.from({ length: BAR.height }, (_, y) => 1 - y / (BAR.height - 1)));
  for (let y = 0; y < BAR.height; y++) {
    strip.data.set(rgb.subarray(3 * y, 3 * y + 3), 4 * y);
    strip.data[4 * y + 3] = 255;
  }
  const column = document.createElement('canvas');
  column.width = 1;
  column.height = BAR.height;
  column.getContext('2d').putImageData(strip, 0, 0);
  return column;
}

export const ColourBar = L.Control.extend({
  // colours: r, g, b of viridis at positions of the scale (the binding's).
  options: { position: 'bottomright', colours: null },

  onAdd() {
    this._canvas = L.DomUtil.create('canvas', 'velmora-colour-bar');
    this._strip = viridisStrip(this.options.colours);
    return this._canvas;
  },

  // The scale of the map of `label` (the registry's label of its metric).
  show(scale, label = 'GDOP') {
    const canvas = this._canvas;
    const ratio = window.devicePixelRatio || 1;
    // Wide enough for the longest label.
    const measure = canvas.getContext('2d');
    measure.font = LABEL_FONT;
    const widest = Math.max(0, ...scale.labels.map((label) => measure.measureText(label).width));
    measure.font = TITLE_FONT;
    const title = scale.logarithmic ? `${label} (log)` : label;
    const width = Math.max(96, Math.ceil(BAR.left + BAR.width + 7 + widest + 6),
      Math.ceil(BAR.left + measure.measureText(title).width + 6));
    const height = BAR.top + BAR.height + 12;
    canvas.width = width * ratio;
    canvas.height = height * ratio;
    canvas.style.width = `${width}px`;
    canvas.style.height = `${height}px`;
    const context = canvas.getContext('2d');
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.fillStyle = 'rgba(255, 255, 255, 0.85)';
    context.fillRect(0, 0, width, height);
    context.fillStyle = '#222';
    context.font = TITLE_FONT;
    context.fillText(title, BAR.left, 14);
    context.imageSmoothingEnabled = false;
    context.drawImage(this._strip, BAR.left, BAR.top, BAR.width, BAR.height);
    context.strokeStyle = '#222';
    context.strokeRect(BAR.left, BAR.top, BAR.width, BAR.height);
    context.font = LABEL_FONT;
    context.textBaseline = 'middle';
    scale.positions.forEach((position, n) => {
      if (!(position >= 0 && position <= 1)) return;
      const y = BAR.top + (1 - position) * BAR.height;
      context.beginPath();
      context.moveTo(BAR.left + BAR.width, y);
      context.lineTo(BAR.left + BAR.width + 4, y);
      context.stroke();
      context.fillText(scale.labels[n], BAR.left + BAR.width + 7, y);
    });
  },
});
