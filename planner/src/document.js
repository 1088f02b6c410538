// The scenario document, the planner's whole state: a plain object as
// JSON gives it. Edits change one field; the C++ API reads the result.

// A field's path: ['errors', 'sigmaTime'], ['platforms', 1, 'position', 2].
export function valueAt(document, path) {
  let value = document;
  for (const key of path) {
    if (value === null || typeof value !== 'object') return undefined;
    value = value[key];
  }
  return value;
}

// Sets (or, for undefined, removes) the field at path, making the tables
// on the way.
export function setValue(document, path, value) {
  let table = document;
  for (const [k, key] of path.slice(0, -1).entries()) {
    if (table[key] === null || typeof table[key] !== 'object') {
      table[key] = typeof path[k + 1] === 'number' ? [] : {};
    }
    table = table[key];
  }
  const last = path[path.length - 1];
  if (value === undefined) {
    if (Array.isArray(table)) table[last] = null;
    else delete table[last];
  } else {
    table[last] = value;
  }
}

export function pathKey(path) {
  return path.join('.');
}

// The path of a field as the C++ API names it in its errors, the
// scenario's own path: "errors.sigmaTime", "reference.latitude",
// "platforms[1].position[2]".
export function fieldPath(field) {
  const path = [];
  for (const part of field.match(/[^.[\]]+|\[\d+\]/g) ?? []) {
    path.push(part.startsWith('[') ? Number(part.slice(1, -1)) : part);
  }
  return path;
}

// Text typed into a field as the document holds it: nothing is no field,
// a decimal number is a number, anything else stays text for the C++ API
// to refuse by name; so does a number beyond a double (1e400), which
// JSON would carry as null.
const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

export function typedValue(text) {
  const trimmed = text.trim();
  if (trimmed === '') return undefined;
  return DECIMAL.test(trimmed) && Number.isFinite(Number(trimmed)) ? Number(trimmed) : trimmed;
}

// A list typed as "0.5, 0.9".
export function typedList(text) {
  if (text.trim() === '') return [];
  return text.split(',').map((item) => {
    const value = typedValue(item);
    return value === undefined ? '' : value;
  });
}

export function shownValue(value) {
  if (value === undefined || value === null) return '';
  if (Array.isArray(value)) return value.map(shownValue).join(', ');
  return String(value);
}
