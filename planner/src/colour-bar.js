// The colour bar in metres, ticked at the drawn contour levels.
import L from 'leaflet';
import { colourAt, drawnLevels, levelLabels } from './colour.js';

const BAR = { width: 16, height: 220, left: 8, top: 30 };

// viridis from top to bottom, one pixel wide.
function viridisStrip() {
  const strip = new ImageData(1, BAR.height);
  for (let y = 0; y < BAR.height; y++) {
    colourAt(1 - y / (BAR.height - 1), strip.data, 4 * y);
    strip.data[4 * y + 3] = 255;
  }
  const column = document.createElement('canvas');
  column.width = 1;
  column.height = BAR.height;
  column.getContext('2d').putImageData(strip, 0, 0);
  return column;
}

export const ColourBar = L.Control.extend({
  options: { position: 'bottomright' },

  onAdd() {
    this._canvas = L.DomUtil.create('canvas', 'velmora-colour-bar');
    this._strip = viridisStrip();
    return this._canvas;
  },

  show(scale) {
    const canvas = this._canvas;
    const ratio = window.devicePixelRatio || 1;
    const width = 96;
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
    context.font = '12px sans-serif';
    context.fillText(scale.log ? 'GDOP (log)' : 'GDOP', BAR.left, 14);
    context.imageSmoothingEnabled = false;
    context.drawImage(this._strip, BAR.left, BAR.top, BAR.width, BAR.height);
    context.strokeStyle = '#222';
    context.strokeRect(BAR.left, BAR.top, BAR.width, BAR.height);
    context.font = '11px sans-serif';
    context.textBaseline = 'middle';
    const ticked = drawnLevels(scale).filter((level) => {
      const position = scale.position(level);
      return position >= 0 && position <= 1;
    });
    const labels = levelLabels(ticked);
    ticked.forEach((level, n) => {
      const y = BAR.top + (1 - scale.position(level)) * BAR.height;
      context.beginPath();
      context.moveTo(BAR.left + BAR.width, y);
      context.lineTo(BAR.left + BAR.width + 4, y);
      context.stroke();
      context.fillText(labels[n], BAR.left + BAR.width + 7, y);
    });
  },
});
