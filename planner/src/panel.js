// The side panel: the model, every error, carrier, site, platform (in its
// form), general-model, emitter and map field of the document with its
// unit, the map's display, the marks of a bad field, the file menu, undo
// and redo, the results at the emitters and the numbers under the cursor.
import { fieldPath, pathKey, shownValue, typedList, typedValue, valueAt } from './document.js';
import {
  GENERAL_FIELDS, GENERAL_PLATFORM, GENERAL_REFERENCE, INSTANTS, MEASUREMENT_KINDS, formRows,
  measurementFields, platformForm,
} from './forms.js';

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
  // models: the registry's models by tag; forms: its platform forms. actions: edit(path, value),
  // model(tag), example(name), open(file), save(), png(), geojson(), fit(),
  // addEmitter(), removeEmitter(index), addMeasurement(),
  // removeMeasurement(index), display({metric, levels, range}), undo(),
  // redo().
  constructor(root, examples, models, forms, actions) {
    this.root = root;
    this.models = models;
    this.forms = forms;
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
    this.results = element('div', { class: 'results', id: 'results' });
    this.undoButton = button('Undo', actions.undo, 'undo', 'Undo (Ctrl+Z)');
    this.redoButton = button('Redo', actions.redo, 'redo', 'Redo (Ctrl+Shift+Z)');
    root.append(
      element('header', {}, element('h1', { text: 'velmora planner' }),
        element('div', { class: 'menu' }, menu, file,
          button('Open…', () => file.click(), 'open'),
          button('Save JSON', actions.save, 'save'),
          button('PNG', actions.png, 'export-png'),
          button('GeoJSON', actions.geojson, 'export-geojson'),
          button('Map area', actions.fit, 'fit'), this.undoButton, this.redoButton)),
      this.readout, this.status, this.problem, this.messages, this.results, this.fields);
  }

  // Lays out the fields of a document (on load and when the model or the
  // number of platforms changes); `display` is the map's metric, levels
  // and colour range.
  build(doc, display) {
    this.mark([]);
    this.inputs.clear();
    this.targets.clear();
    const model = this.models[doc.model];
    const general = doc.model === 'general';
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
    // The rows of a table's fields from forms.js, below `path`.
    const rows = (path, fields) => fields.map(([label, below, unit, kind]) =>
      this.field(label, [...path, ...below], unit, { text: kind === 'text', list: kind === 'list',
        boolean: kind === 'boolean' }));

    const select = element('select', { id: 'model', 'aria-label': 'model' },
      ...Object.values(this.models).map((m) => element('option', { value: m.tag, text: m.tag,
        title: m.title })));
    select.value = model ? doc.model : '';
    select.addEventListener('change', () => this.actions.model(select.value));
    section('Scenario', ['model'],
      element('label', { class: 'row' }, element('span', { text: 'model' }), select),
      this.field('title', ['title'], '', { text: true }),
      this.field('elevation mask', ['elevationMask'], UNITS.elevationMask),
      ...rows([], INSTANTS));
    this.displaySection(section, model, display);

    if (model) {
      section(general ? 'Errors (defaults of every platform)' : 'Errors (standard deviations)', ['errors'],
        ...model.quantities.map((quantity) => this.field(quantity.name, fieldPath(quantity.field),
          quantity.unit, { title: `${quantity.description}; plausible from ${quantity.plausible[0]}`
            + ` to ${quantity.plausible[1]} ${quantity.unit}` })));
      if (general) {
        section('Surface and signal', ['signal'], ...rows([], GENERAL_FIELDS));
      } else {
        for (const { name: site } of model.sites) {
          section(site, [site], this.field('name', [site, 'name'], '', { text: true }),
            ...['longitude', 'latitude', 'height'].map((name) => this.field(name, [site, name], UNITS[name])));
        }
      }
    }
    (doc.platforms ?? []).forEach((platform, k) => {
      const form = platformForm(platform, this.forms);
      section(`platforms[${k}]`, ['platforms', k],
        element('div', { class: 'form', text: `given by ${form.form}: ${form.description}` }),
        this.field('name', ['platforms', k, 'name'], '', { text: true }),
        ...rows(['platforms', k], formRows(form)),
        ...(general ? rows(['platforms', k], GENERAL_PLATFORM) : []));
    });
    if (general) {
      (doc.references ?? []).forEach((reference, k) => {
        section(`references[${k}]`, ['references', k], ...rows(['references', k], GENERAL_REFERENCE));
      });
      (doc.measurements ?? []).forEach((measurement, n) => {
        const kind = element('select', { id: `field-measurements-${n}-kind`,
          'aria-label': `measurements[${n}] kind` },
        ...MEASUREMENT_KINDS.map((name) => element('option', { value: name, text: name })));
        kind.value = measurement.kind;
        kind.addEventListener('change', () => this.actions.edit(['measurements', n, 'kind'], kind.value));
        section(`measurements[${n}]`, ['measurements', n],
          element('label', { class: 'row' }, element('span', { text: 'kind' }), kind),
          ...rows(['measurements', n], measurementFields(measurement.kind)),
          element('div', { class: 'actions' },
            button('Remove', () => this.actions.removeMeasurement(n), `remove-measurement-${n}`,
              `Remove measurement ${n + 1}`)));
      });
      sections.push(element('div', { class: 'actions' },
        button('Add measurement', () => this.actions.addMeasurement(), 'add-measurement')));
    }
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

  // What the map shows, as the command line's --metric, --levels and
  // --gdop-range: the model's metrics from the registry, the levels and
  // the colour range in metres. Not part of the scenario.
  displaySection(section, model, display) {
    const metric = element('select', { id: 'metric', 'aria-label': 'metric' },
      ...(model?.metrics ?? []).map((m) => element('option', { value: m.name, text: m.label,
        title: m.description })));
    metric.value = display.metric;
    const levels = element('input', { type: 'text', id: 'display-levels', 'aria-label': 'levels m',
      spellcheck: 'false', autocomplete: 'off', value: shownValue(display.levels) });
    const range = [0, 1].map((n) => element('input', { type: 'text', id: `display-range-${n}`,
      'aria-label': `colour range ${n === 0 ? 'low' : 'high'} m`, spellcheck: 'false',
      autocomplete: 'off', value: shownValue(display.range?.[n]) }));
    const changed = () => this.actions.display({ metric: metric.value, levels: levels.value,
      range: range.map((input) => input.value) });
    for (const input of [metric, levels, ...range]) input.addEventListener(input === metric ? 'change' : 'input', changed);
    const box = section('Map display', ['display'],
      element('label', { class: 'row' }, element('span', { text: 'metric' }), metric),
      element('label', { class: 'row' }, element('span', { text: 'levels' }), levels,
        element('span', { class: 'unit', text: 'm' })),
      element('div', { class: 'row' }, element('span', { text: 'colour range' }),
        element('span', { class: 'pair' }, ...range), element('span', { class: 'unit', text: 'm' })));
    this.displayInputs = { metric, levels, range };
    return box;
  }

  // The display's fields from `display` (after an undo or a call of
  // setMetric).
  showDisplay(display) {
    const { metric, levels, range } = this.displayInputs;
    metric.value = display.metric;
    levels.value = shownValue(display.levels);
    range.forEach((input, n) => { input.value = shownValue(display.range?.[n]); });
  }

  // Whether undo and redo have something to do.
  showHistory(canUndo, canRedo) {
    this.undoButton.disabled = !canUndo;
    this.redoButton.disabled = !canRedo;
  }

  // An input named by its label and unit, with its message below it.
  // A boolean is chosen from unset, true and false.
  field(label, path, unit, { text = false, list = false, boolean = false, title = '' } = {}) {
    const key = pathKey(path);
    const id = `field-${key.replaceAll('.', '-')}`;
    const name = element('label', { for: id, id: `${id}-label`, text: label });
    const unitText = element('span', { class: 'unit', id: `${id}-unit`, text: unit });
    const attributes = { id, 'data-field': key,
      'aria-labelledby': unit ? `${name.id} ${unitText.id}` : name.id, 'aria-describedby': `${id}-message` };
    const input = boolean
      ? element('select', attributes, ...['', 'true', 'false'].map((value) =>
        element('option', { value, text: value || '(default)' })))
      : element('input', { type: 'text', ...attributes, spellcheck: 'false', autocomplete: 'off' });
    const message = element('div', { class: 'message', id: `${id}-message` });
    input.addEventListener(boolean ? 'change' : 'input', () => {
      const value = boolean ? { '': undefined, true: true, false: false }[input.value]
        : list ? typedList(input.value)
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
