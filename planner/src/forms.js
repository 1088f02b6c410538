// The fields of the tables the panel edits beside a model's quantities:
// each platform form, the instants, the general model's platforms,
// references, measurements, surface and signal; each [label, path below
// the table, unit, kind] with kind 'number' (the default), 'text',
// 'list' or 'boolean'.

const XYZ = ['x', 'y', 'z'];

// The five forms a scenario gives a platform in, by the field that names
// the form.
export const PLATFORM_FORMS = {
  position: [
    ...XYZ.map((axis, n) => [`position ${axis}`, ['position', n], 'm']),
    ...XYZ.map((axis, n) => [`velocity ${axis}`, ['velocity', n], 'm/s']),
  ],
  geodetic: [
    ['longitude', ['geodetic', 'longitude'], '°'],
    ['latitude', ['geodetic', 'latitude'], '°'],
    ['height', ['geodetic', 'height'], 'm'],
    ...['east', 'north', 'up'].map((axis, n) => [`velocity ${axis}`, ['velocityEnu', n], 'm/s']),
  ],
  geostationary: [
    ['longitude', ['geostationary', 'longitude'], '°'],
    ['inclination', ['geostationary', 'inclination'], '°'],
    ['drift', ['geostationary', 'drift'], '°/day'],
  ],
  kepler: [
    ['semi-major axis', ['kepler', 'semiMajorAxis'], 'm'],
    ['eccentricity', ['kepler', 'eccentricity'], ''],
    ['inclination', ['kepler', 'inclination'], '°'],
    ['RAAN', ['kepler', 'raan'], '°'],
    ['arg. of perigee', ['kepler', 'argumentOfPerigee'], '°'],
    ['mean anomaly', ['kepler', 'meanAnomaly'], '°'],
  ],
  tle: [
    ['TLE line 1', ['tle', 0], '', 'text'],
    ['TLE line 2', ['tle', 1], '', 'text'],
  ],
};

// The form of a platform's table: the first form field it has.
export function platformForm(table) {
  return Object.keys(PLATFORM_FORMS).find((form) => form in table) ?? 'position';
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
