// What each model's scenario holds, as the README's scenario files list
// it: the editor shows these fields and, when the model changes, moves
// the ones the new model does not use aside until it is chosen again.
export const MODELS = {
  '2X1D': { platforms: 2, moving: false, sites: ['station', 'reference'],
    errors: ['sigmaTime', 'sigmaPos'], carriers: [] },
  DTFO: { platforms: 2, moving: true, sites: ['reference'],
    errors: ['sigmaTime', 'sigmaFreq', 'sigmaPos', 'sigmaVel'], carriers: ['frequency', 'refFrequency'] },
  '2DFO': { platforms: 3, moving: true, sites: [],
    errors: ['sigmaFreq', 'sigmaPos', 'sigmaVel'], carriers: ['frequency'] },
};

const ALL_ERRORS = ['sigmaTime', 'sigmaFreq', 'sigmaPos', 'sigmaVel'];

export const UNITS = {
  sigmaTime: 's', sigmaFreq: 'Hz', sigmaPos: 'm', sigmaVel: 'm/s', frequency: 'Hz',
  refFrequency: 'Hz', elevationMask: '°', longitude: '°', latitude: '°', height: 'm',
  position: 'm', velocity: 'm/s', latStart: '°', latEnd: '°', lonStart: '°', lonEnd: '°', step: '°',
};

// The document for another model. `aside` keeps what a model does not
// use, by field; a field the new model needs comes from there, else from
// `example` (a bundled scenario of that model); a platform beyond those
// comes from `extraPlatform(index)`.
export function switchModel(document, tag, aside, example, extraPlatform) {
  const model = MODELS[tag];
  const next = structuredClone(document);
  next.model = tag;
  const place = (table, key, name, wanted, fallback) => {
    if (!wanted && key in table) {
      aside[name] = table[key];
      delete table[key];
    } else if (wanted && !(key in table)) {
      table[key] = structuredClone(aside[name] ?? fallback);
    }
  };
  for (const site of ['station', 'reference']) {
    place(next, site, site, model.sites.includes(site), example[site]);
  }
  for (const carrier of ['frequency', 'refFrequency']) {
    place(next, carrier, carrier, model.carriers.includes(carrier), example[carrier]);
  }
  next.errors ??= {};
  for (const error of ALL_ERRORS) {
    place(next.errors, error, `errors.${error}`, model.errors.includes(error), example.errors?.[error]);
  }
  next.platforms ??= [];
  while (next.platforms.length > model.platforms) {
    aside[`platforms[${next.platforms.length - 1}]`] = next.platforms.pop();
  }
  while (next.platforms.length < model.platforms) {
    const index = next.platforms.length;
    next.platforms.push(structuredClone(aside[`platforms[${index}]`] ?? extraPlatform(index)));
  }
  next.platforms.forEach((platform, k) => {
    if ('position' in platform) {
      place(platform, 'velocity', `platforms[${k}].velocity`, model.moving, [0, 0, 0]);
    }
  });
  return next;
}
