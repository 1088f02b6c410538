// The fields of the tables the panel edits beside a model's quantities:
// each platform form (from the registry), the instants, the general
// model's platforms, references, measurements, surface and signal; each
// [label, path below the table, unit, kind] with kind 'number' (the
// default), 'text', 'list' or 'boolean'.

// Units as the panel shows them.
const SHOWN_UNITS = { degrees: '°', 'degrees a day': '°/day' };

// The rows of a platform form the registry describes: a table's fields
// by name below the form's field, a list's entries by index; then its
// companion's.
export function formRows(form) {
  const rows = (name, list, fields) => fields.map((field, n) => [list ? `${name} ${field.name}` : field.name,
    [name, list ? n : field.name], SHOWN_UNITS[field.unit] ?? field.unit, field.text ? 'text' : 'number']);
  return [...rows(form.form, form.list, form.fields),
    ...(form.companion ? rows(form.companion.name, true, form.companion.fields) : [])];
}

// The registry's description of the form a platform's table is given in:
// the first whose field it has.
export function platformForm(table, forms) {
  return forms.find((form) => form.form in table) ?? forms[0];
}

// When the descriptions hold, and the span of the maps over time.
export const INSTANTS = [
  ['epoch', ['epoch'], 'UTC', 'text'],
  ['time start', ['time', 'start'], 'UTC', 'text'],
  ['time stop', ['time', 'stop'], 'UTC', 'text'],
  ['time step', ['time', 'step'], 's'],
];

// A general platform's own sigmas, and whether the mask applies to it.
export const GENERAL_PLATFORM = [
  ['sigmaTime', ['sigmaTime'], 's'],
  ['sigmaFreq', ['sigmaFreq'], 'Hz'],
  ['sigmaPos', ['sigmaPos'], 'm'],
  ['sigmaVel', ['sigmaVel'], 'm/s'],
  ['masked', ['masked'], '', 'boolean'],
];

export const GENERAL_REFERENCE = [
  ['name', ['name'], '', 'text'],
  ['longitude', ['longitude'], '°'],
  ['latitude', ['latitude'], '°'],
  ['height', ['height'], 'm'],
  ['frequency', ['frequency'], 'Hz'],
  ['sigmaTime', ['sigmaTime'], 's'],
  ['sigmaFreq', ['sigmaFreq'], 'Hz'],
  ['sigmaAngle', ['sigmaAngle'], '°'],
];

export const MEASUREMENT_KINDS = ['tdoa', 'fdoa', 'azimuth', 'elevation'];

// A difference is between two platforms, an angle at one with its noise.
export function measurementFields(kind) {
  const where = kind === 'azimuth' || kind === 'elevation'
    ? [['at', ['at'], '', 'text'], ['sigma', ['sigma'], '°']]
    : [['between', ['between'], '', 'list']];
  return [...where, ['calibrate', ['calibrate'], '', 'text']];
}

// The general model's own fields at the top of the document.
export const GENERAL_FIELDS = [
  ['independent', ['independentDifferences'], '', 'boolean'],
  ['emitterHeight', ['emitterHeight'], 'm'],
  ['sigmaHeight', ['sigmaHeight'], 'm'],
  ['bandwidth', ['signal', 'bandwidth'], 'Hz'],
  ['integration', ['signal', 'integrationTime'], 's'],
  ['SNR', ['signal', 'snr'], ''],
];
