// The notice on the map while a field is bad: the map shown is of the
// last good scenario, not of the fields as they are.
import L from 'leaflet';

export const StaleNotice = L.Control.extend({
  options: { position: 'topleft' },

  onAdd() {
    this._box = L.DomUtil.create('div', 'velmora-stale');
    this._box.id = 'stale';
    this._box.hidden = true;
    return this._box;
  },

  // errors: the bad fields {field, message}; none hides the notice.
  show(errors) {
    this._box.hidden = errors.length === 0;
    const fields = errors.map((error) => (error.field || 'the scenario'));
    this._box.textContent = errors.length === 0 ? ''
      : `Out of date: the map is of the last good scenario while ${fields.join(', ')}`
        + ` ${errors.length === 1 ? 'is' : 'are'} bad.`;
  },
});
