// A scenario's time span on the map: a slider over its epochs with a
// play button and the epoch shown, and the ground tracks of the platforms
// that move.
import L from 'leaflet';

// What the map shows of the time span: the map at the slider's epoch, or
// what the maps of all its epochs give at each node.
export const SUMMARIES = [
  ['epoch', 'the epoch'], ['best', 'best'], ['median', 'median'], ['worst', 'worst'],
  ['coverage', 'coverage'], ['below', 'share below'],
];

// Milliseconds between epochs while playing.
const PLAY_MS = 400;
// The shifts, degrees, of the copies of the world the tracks are drawn on.
const TRACK_COPIES = [-360, 0, 360];
// The tracks' line: the sub-points' purple, dotted.
export const TRACK_STYLE = { color: '#6a1b9a', weight: 1.5, dash: [1, 4] };

export const TimeControl = L.Control.extend({
  // change(index): an epoch chosen, by the slider or the play button;
  // summary(name, thresholdText): a summary chosen (SUMMARIES), the
  // threshold as typed (m).
  options: { position: 'bottomleft', change: null, summary: null },

  onAdd() {
    const box = L.DomUtil.create('div', 'velmora-time leaflet-bar');
    this._play = L.DomUtil.create('button', 'play', box);
    this._play.type = 'button';
    this._slider = L.DomUtil.create('input', '', box);
    Object.assign(this._slider, { type: 'range', min: '0', step: '1', id: 'epoch-slider' });
    this._slider.setAttribute('aria-label', 'epoch');
    this._label = L.DomUtil.create('output', '', box);
    this._label.htmlFor = 'epoch-slider';
    this._summary = L.DomUtil.create('select', '', box);
    this._summary.setAttribute('aria-label', 'map over the time span');
    for (const [value, text] of SUMMARIES) {
      Object.assign(L.DomUtil.create('option', '', this._summary), { value, textContent: text });
    }
    this._threshold = L.DomUtil.create('input', 'threshold', box);
    Object.assign(this._threshold, { type: 'text', inputMode: 'decimal', value: '2000', size: 6,
      id: 'summary-threshold' });
    this._threshold.setAttribute('aria-label', 'threshold, m');
    this._threshold.setAttribute('aria-describedby', 'summary-threshold-fault');
    this._fault = L.DomUtil.create('span', 'fault', box);
    this._fault.id = 'summary-threshold-fault';
    this._fault.setAttribute('role', 'alert');
    const summaryChosen = () => this.options.summary(this._summary.value, this._threshold.value);
    this._summary.addEventListener('change', summaryChosen);
    this._threshold.addEventListener('change', summaryChosen);
    this._threshold.hidden = true;
    this._fault.hidden = true;
    L.DomEvent.disableClickPropagation(box);
    L.DomEvent.disableScrollPropagation(box);
    this._slider.addEventListener('input', () => this._choose(Number(this._slider.value)));
    this._play.addEventListener('click', () => (this._timer ? this.stop() : this._start()));
    this._epochs = [];
    this._showPlaying(false);
    box.hidden = true;
    return box;
  },

  // The epochs (ISO 8601 UTC text) and the one shown (-1: the scenario's
  // own epoch, `epoch`, which need not be one of them); hidden without two.
  show(epochs, index, epoch) {
    this.stop();
    this._epochs = epochs;
    this._epoch = epoch;
    this.getContainer().hidden = epochs.length < 2;
    this._slider.max = String(Math.max(0, epochs.length - 1));
    this.mark(index);
  },

  // The slider at epoch `index` (-1: the scenario's epoch).
  mark(index) {
    this._index = index;
    this._slider.value = String(Math.max(0, index));
    const text = index >= 0 ? this._epochs[index] : `${this._epoch ?? ''} (the epoch)`;
    this._label.value = `${text}${this._epochs.length ? `, ${Math.max(0, index) + 1} of ${this._epochs.length}` : ''}`;
  },

  // The summary chosen (name, threshold, m, as typed) and why the
  // threshold is refused ('' when it is not).
  showSummary(name, threshold, fault = '') {
    this._summary.value = name;
    this._threshold.hidden = name !== 'below';
    if (threshold !== undefined) this._threshold.value = String(threshold);
    this._fault.textContent = fault;
    this._fault.hidden = fault === '';
    if (fault) this._threshold.setAttribute('aria-invalid', 'true');
    else this._threshold.removeAttribute('aria-invalid');
  },

  stop() {
    clearInterval(this._timer);
    this._timer = 0;
    this._showPlaying(false);
  },

  _start() {
    this._showPlaying(true);
    this._timer = setInterval(() => this._choose((this._index + 1) % this._epochs.length), PLAY_MS);
  },

  _choose(index) {
    this.mark(index);
    this.options.change(index);
  },

  _showPlaying(playing) {
    this._play.textContent = playing ? '❚❚' : '▶';
    this._play.setAttribute('aria-label', playing ? 'pause' : 'play the epochs');
  },
});

// The ground tracks: each moving platform's sub-points over the epochs,
// cut at the antimeridian, on the world and its copies east and west.
export class GroundTracks {
  // renderer: the canvas the lines are drawn on; cut(lines): the pieces
  // of lines of [longitude, latitude] cut at the antimeridian.
  constructor(map, renderer, cut) {
    this.layer = L.layerGroup().addTo(map);
    this.renderer = renderer;
    this.cut = cut;
  }

  // tracks: [{name, points: longitude, latitude, ...}] of the binding.
  show(tracks) {
    this.layer.clearLayers();
    this.any = tracks.length > 0;
    const lines = tracks.map(({ points }) => Array.from({ length: points.length / 2 },
      (_, n) => [points[2 * n], points[2 * n + 1]]));
    const pieces = lines.length ? this.cut(lines) : [];
    for (const shift of TRACK_COPIES) {
      for (const piece of pieces) {
        L.polyline(piece.map(([longitude, latitude]) => [latitude, longitude + shift]), {
          renderer: this.renderer, interactive: false, color: TRACK_STYLE.color, weight: TRACK_STYLE.weight,
          dashArray: TRACK_STYLE.dash.join(' '), lineCap: 'round',
        }).addTo(this.layer);
      }
    }
  }
}
