// The side panel: the model, every error, carrier, site, platform,
// emitter and map field of the document with its unit, the marks of a bad
// field, the file menu, and the numbers under the cursor.
import { fieldPath, pathKey, shownValue, typedList, typedValue, valueAt } from './document.js';

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === 'class') node.className = value;
    else if (name === 'text') node.textContent = value;
    else node.setAttribute(name, value);
  }
  node.append(...children);
  return node;
}

const AXES = ['x', 'y', 'z'];

// Units of the fields every scenario has; a model's own come from the
// registry.
const UNITS = {
  elevationMask: '°', longitude: '°', latitude: '°', height: 'm', position: 'm', velocity: 'm/s',
  latStart: '°', latEnd: '°', lonStart: '°', lonEnd: '°', step: '°',
};

// A button; `name` says what it does where its label alone does not.
function button(label, action, id, name = '') {
  const node = element('button', { type: 'button', id, text: label, ...(name ? { 'aria-label': name } : {}) });
  node.addEventListener('click', action);
  return node;
}

export class Panel {
  // models: the registry's models by tag. actions: edit(path, value),
  // model(tag), example(name), open(file), save(), png(), geojson(), fit(),
  // addEmitter(), removeEmitter(index).
  constructor(root, examples, models, actions) {
    this.root = root;
    this.models = models;
    this.actions = actions;
    this.inputs = new Map();   // path key -> {input, path}
    this.targets = new Map();  // path key -> element that shows a message
    this.marked = [];
    const menu = element('select', { id: 'examples', 'aria-label': 'Example scenario' },
      element('option', { value: '', text: 'Examples…' }),
      ...examples.map((example) => element('option', { value: example.name, text: example.name })));
    // A pick with the pointer opens the example; arrow keys only move
    // through the list, and Enter opens the one shown.
    let browsing = false;
    menu.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && menu.value) actions.example(menu.value);
      else if (event.key.startsWith('Arrow') || event.key === 'Home' || event.key === 'End') browsing = true;
    });
    menu.addEventListener('pointerdown', () => { browsing = false; });
    menu.addEventListener('change', () => {
      if (!browsing && menu.value) actions.example(menu.value);
    });
    this.menu = menu;
    const file = element('input', { type: 'file', accept: '.json,.toml', id: 'open-file', hidden: '' });
    file.addEventListener('change', () => {
      if (file.files.length > 0) actions.open(file.files[0]);
      file.value = '';
    });
    this.messages = element('div', { class: 'messages', id: 'messages', 'aria-live': 'polite' });
    this.problem = element('div', { class: 'message problem', id: 'problem', role: 'alert' });
    this.readout = element('div', { class: 'readout', id: 'readout', 'aria-live': 'polite',
      'aria-label': 'Under the cursor', text: 'Move the cursor over the map.' });
    this.status = element('div', { class: 'status', id: 'status' });
    this.fields = element('div', { class: 'fields' });
    root.append(
      element('header', {}, element('h1', { text: 'velmora planner' }),
        element('div', { class: 'menu' }, menu, file,
          button('Open…', () => file.click(), 'open'),
          button('Save JSON', actions.save, 'save'),
          button('PNG', actions.png, 'export-png'),
          button('GeoJSON', actions.geojson, 'export-geojson'),
          button('Map area', actions.fit, 'fit'))),
      this.readout, this.status, this.problem, this.messages, this.fields);
  }

  // Lays out the fields of a document (on load and when the model or the
  // number of platforms changes).
  build(doc) {
    this.mark([]);
    this.inputs.clear();
    this.targets.clear();
    const model = this.models[doc.model];
    const sections = [];
    const section = (title, path, ...rows) => {
      const legend = element('legend', { text: title });
      const messageId = `section-${sections.length}-message`;
      const box = element('fieldset', { 'aria-describedby': messageId }, legend, ...rows);
      const message = element('div', { class: 'message', id: messageId });
      box.append(message);
      if (path) this.targets.set(pathKey(path), { box, message });
      sections.push(box);
      return box;
    };

    const select = element('select', { id: 'model', 'aria-label': 'model' },
      ...Object.values(this.models).map((m) => element('option', { value: m.tag, text: m.tag,
        title: m.title })));
    select.value = model ? doc.model : '';
    select.addEventListener('change', () => this.actions.model(select.value));
    section('Scenario', ['model'],
      element('label', { class: 'row' }, element('span', { text: 'model' }), select),
      this.field('title', ['title'], '', { text: true }),
      this.field('elevation mask', ['elevationMask'], UNITS.elevationMask));

    if (model) {
      section('Errors (standard deviations)', ['errors'],
        ...model.quantities.map((quantity) => this.field(quantity.name, fieldPath(quantity.field),
          quantity.unit, { title: `${quantity.description}; plausible from ${quantity.plausible[0]}`
            + ` to ${quantity.plausible[1]} ${quantity.unit}` })));
      for (const { name: site } of model.sites) {
        section(site, [site], this.field('name', [site, 'name'], '', { text: true }),
          ...['longitude', 'latitude', 'height'].map((name) => this.field(name, [site, name], UNITS[name])));
      }
    }
    (doc.platforms ?? []).forEach((platform, k) => {
      const rows = [this.field('name', ['platforms', k, 'name'], '', { text: true })];
      for (const vector of ['position', 'velocity']) {
        if (vector in platform) {
          rows.push(...AXES.map((axis, n) => this.field(`${vector} ${axis}`,
            ['platforms', k, vector, n], UNITS[vector])));
        }
      }
      section(`platforms[${k}]`, ['platforms', k], ...rows);
    });
    (doc.emitters ?? []).forEach((emitter, n) => {
      section(`emitters[${n}]`, ['emitters', n],
        this.field('name', ['emitters', n, 'name'], '', { text: true }),
        this.field('longitude', ['emitters', n, 'longitude'], UNITS.longitude),
        this.field('latitude', ['emitters', n, 'latitude'], UNITS.latitude),
        this.field('probabilities', ['emitters', n, 'probabilities'], '', { list: true }),
        element('div', { class: 'actions' },
          button('Remove', () => this.actions.removeEmitter(n), `remove-emitter-${n}`,
            `Remove emitter ${n + 1}${emitter.name ? ` (${emitter.name})` : ''}`)));
    });
    sections.push(element('div', { class: 'actions' },
      button('Add emitter', () => this.actions.addEmitter(), 'add-emitter')));
    if (doc.map) {
      section('map', ['map'],
        ...['latStart', 'latEnd', 'lonStart', 'lonEnd', 'step'].map((name) =>
          this.field(name, ['map', name], UNITS[name])));
    }
    this.fields.replaceChildren(...sections);
    this.show(doc);
  }

  // An input named by its label and unit, with its message below it.
  field(label, path, unit, { text = false, list = false, title = '' } = {}) {
    const key = pathKey(path);
    const id = `field-${key.replaceAll('.', '-')}`;
    const name = element('label', { for: id, id: `${id}-label`, text: label });
    const unitText = element('span', { class: 'unit', id: `${id}-unit`, text: unit });
    const input = element('input', { type: 'text', id, 'data-field': key,
      'aria-labelledby': unit ? `${name.id} ${unitText.id}` : name.id,
      'aria-describedby': `${id}-message`, spellcheck: 'false', autocomplete: 'off' });
    const message = element('div', { class: 'message', id: `${id}-message` });
    input.addEventListener('input', () => {
      const value = list ? typedList(input.value)
        : text ? (input.value === '' ? undefined : input.value) : typedValue(input.value);
      this.actions.edit(path, value);
    });
    this.inputs.set(key, { input, path });
    this.targets.set(key, { box: input, message });
    return element('div', { class: 'row', ...(title ? { title } : {}) }, name, input, unitText, message);
  }

  // The example the menu shows as open ('' for none).
  showExample(name) {
    this.menu.value = name;
  }

  // Every field's text from the document, but the one being typed in.
  show(doc) {
    for (const { input, path } of this.inputs.values()) {
      if (input !== document.activeElement) input.value = shownValue(valueAt(doc, path));
    }
  }

  // Marks each bad field {field, message} where it is shown: at its input,
  // else at the nearest table that holds it, else above the fields.
  mark(errors) {
    for (const { box, message } of this.marked) {
      box.classList.remove('bad');
      box.removeAttribute('aria-invalid');
      message.textContent = '';
    }
    this.marked = [];
    for (const error of errors) {
      const path = fieldPath(error.field);
      let target = null;
      for (let length = path.length; length > 0 && !target; length--) {
        target = this.targets.get(pathKey(path.slice(0, length))) ?? null;
      }
      target ??= { box: this.problem, message: this.problem };
      target.box.classList.add('bad');
      target.box.setAttribute('aria-invalid', 'true');
      target.message.textContent = error.message;
      this.marked.push(target);
    }
  }

  notes(lines) {
    this.messages.replaceChildren(...lines.map((line) => element('div', { class: 'note', text: line })));
  }
}
