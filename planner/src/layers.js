// The layers of the map that can be hidden, and their boxes in the panel.
// The legend and the PNG export follow them, as they follow the view.

// Each layer by name, with its label; all shown at first.
export const LAYERS = [
  ['field', 'coloured field'],
  ['contours', 'contour lines and labels'],
  ['hatching', 'hatching (below the mask)'],
  ['borders', 'borders and coasts'],
  ['ellipses', 'error ellipses'],
  ['tracks', 'ground tracks'],
];

export function allShown() {
  return Object.fromEntries(LAYERS.map(([name]) => [name, true]));
}

// A fieldset with a box per layer; changed(shown) is called with {name:
// boolean} of every layer when one is ticked or cleared.
export class LayerBoxes {
  constructor(changed) {
    this.element = document.createElement('fieldset');
    this.element.className = 'layers';
    this.element.append(Object.assign(document.createElement('legend'), { textContent: 'Layers' }));
    this.boxes = new Map();
    for (const [name, label] of LAYERS) {
      const row = document.createElement('label');
      const input = Object.assign(document.createElement('input'),
        { type: 'checkbox', checked: true, id: `layer-${name}` });
      input.addEventListener('change', () => changed(this.shown()));
      row.append(input, ` ${label}`);
      this.element.append(row);
      this.boxes.set(name, input);
    }
  }

  shown() {
    return Object.fromEntries([...this.boxes].map(([name, input]) => [name, input.checked]));
  }

  // Ticks the boxes as `shown` says (a restored state).
  show(shown) {
    for (const [name, input] of this.boxes) input.checked = shown[name] !== false;
  }
}
