// The change of model, read from the C++ API's model registry (engine.js
// parses it): the editor shows a model's fields and, when the model
// changes, moves the ones the new model does not use aside until it is
// chosen again.
import { fieldPath, setValue, valueAt } from './document.js';

// The fields at the top of a document that one model alone reads, by its
// tag; and the fields of a platform that it alone reads.
const OWN_FIELDS = {
  general: ['measurements', 'independentDifferences', 'emitterHeight', 'sigmaHeight', 'signal'],
};
const OWN_PLATFORM_FIELDS = {
  general: ['sigmaTime', 'sigmaFreq', 'sigmaPos', 'sigmaVel', 'masked'],
};

// Each model of the registry by its tag.
export function modelsByTag(registry) {
  return Object.fromEntries(registry.models.map((model) => [model.tag, model]));
}

// The document for another model. `aside` keeps what a model does not
// use, by field; a field the new model needs comes from there, else from
// `example` (a bundled scenario of that model); a platform beyond those
// comes from `extraPlatform(index)`.
export function switchModel(document, tag, models, aside, example, extraPlatform) {
  const model = models[tag];
  const next = structuredClone(document);
  next.model = tag;
  const place = (table, key, name, wanted, fallback) => {
    if (!wanted && key in table) {
      aside[name] = table[key];
      delete table[key];
    } else if (wanted && !(key in table) && (aside[name] ?? fallback) !== undefined) {
      table[key] = structuredClone(aside[name] ?? fallback);
    }
  };
  // Every site and quantity of any model, by its field.
  const fields = new Set();
  for (const other of Object.values(models)) {
    for (const site of other.sites) fields.add(site.name);
    for (const quantity of other.quantities) fields.add(quantity.field);
    for (const field of OWN_FIELDS[other.tag] ?? []) fields.add(field);
  }
  const wanted = new Set([...model.sites.map((site) => site.name),
    ...model.quantities.map((quantity) => quantity.field), ...(OWN_FIELDS[tag] ?? [])]);
  for (const field of fields) {
    const path = fieldPath(field);
    const key = path.pop();
    if (path.length > 0 && valueAt(next, path) === undefined) setValue(next, path, {});
    place(path.length > 0 ? valueAt(next, path) : next, key, field, wanted.has(field),
      valueAt(example, [...path, key]));
  }
  next.platforms ??= [];
  const count = model.platforms.count;
  while (next.platforms.length > model.platforms.most) {
    aside[`platforms[${next.platforms.length - 1}]`] = next.platforms.pop();
  }
  while (next.platforms.length < count) {
    const index = next.platforms.length;
    next.platforms.push(structuredClone(aside[`platforms[${index}]`] ?? extraPlatform(index)));
  }
  const platformFields = new Set(Object.values(OWN_PLATFORM_FIELDS).flat());
  next.platforms.forEach((platform, k) => {
    if ('position' in platform) {
      place(platform, 'velocity', `platforms[${k}].velocity`, model.platforms.moving, [0, 0, 0]);
    }
    for (const field of platformFields) {
      place(platform, field, `platforms[${k}].${field}`, (OWN_PLATFORM_FIELDS[tag] ?? []).includes(field),
        undefined);
    }
  });
  return next;
}
