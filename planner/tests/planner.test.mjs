// The planner in headless chromium: the bundled examples against the
// native library, dragging, bad input, the change of model and the
// exports. Run by scripts/planner.sh test.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  drag, load, nativeMap, nativeMessages, pageColours, pageDocument, pageErrors, pageMap, python,
  samples, settings, settled, sharedBrowser,
} from './browser.mjs';
import { examplesFolder, plannerExamples } from '../examples.mjs';

// The browser's libm and glibc differ by an ulp in sines and cosines. Near
// a line of singular geometry the map magnifies that: the Kepler example's
// nodes of 3000 km GDOP (from 10 m of platform error) differ by 3e-11.
const RELATIVE_TOLERANCE = 1e-10;
// SGP4 in the page (satellite.js) and the command line's (python3-sgp4)
// give positions within 0.2 micrometres: the pass example's map at its
// epoch differs by 1.5e-10.
const TLE_TOLERANCE = 1e-9;
// The general model's maps differ more: 2e-9 at nodes of the
// geostationary pair, whose differences are calibrated through two
// references (its contour points by 3e-7 degrees), and 1e-8 at the node
// on a direction finder's own site, whose angle is measured over 20 m.
// The Mediterranean cluster's nodes next to its line of singular geometry
// (3e9 m GDOP from 10 m of platform error) differ by 3e-8, and its contour
// points by 2e-9 degrees.
const LOOSER = {
  'general-geo-dtfo': { relative: 1e-8, degrees: 1e-6 },
  'general-aoa-tdoa': { relative: 1e-7, degrees: 1e-10 },
  'mediterranean-cluster-2dfo': { relative: 1e-7, degrees: 1e-8 },
};
// The tolerances of the map (relative) and of the lines (degrees) of the
// example or fixture `name`.
function tolerances(name) {
  const document = examples.find((example) => example.name === name)?.document ?? FIXTURES[name];
  const tle = (document.platforms ?? []).some((platform) => 'tle' in platform);
  return LOOSER[name] ?? { relative: tle ? TLE_TOLERANCE : RELATIVE_TOLERANCE, degrees: 1e-9 };
}

const examples = plannerExamples();
const exampleDocument = (name) => examples.find((example) => example.name === name).document;

// An example mapped over an area that shows the markers to drag, coarser.
function widened(name, map) {
  return { ...exampleDocument(name), map };
}
const FIXTURES = {
  dtfo: widened('dtfo', { latStart: 28, latEnd: 34, lonStart: 108, lonEnd: 124, step: 0.05 }),
  '2x1d': widened('2x1d', { latStart: 29, latEnd: 42, lonStart: 108, lonEnd: 124, step: 0.1 }),
  '2dfo': widened('2dfo', { latStart: -5, latEnd: 5, lonStart: 84, lonEnd: 96, step: 0.05 }),
  'geo-pair-dtfo': widened('geo-pair-dtfo', { latStart: -5, latEnd: 35, lonStart: 90, lonEnd: 125, step: 0.25 }),
  'aircraft-2dfo': widened('aircraft-2dfo', { latStart: 22, latEnd: 26, lonStart: 116, lonEnd: 121, step: 0.05 }),
  // The northern nodes see the relays below 35 degrees.
  'east-asia-masked': { ...exampleDocument('east-asia-dtfo'), elevationMask: 35 },
};

// What the map shows, chosen in the panel, against the command line's
// --metric, --levels and --gdop-range.
const DISPLAYS = [
  { name: 'dtfo', metric: 'cep50' },
  { name: 'kepler-2dfo', metric: 'semimajor' },
  { name: 'general-ground-tdoa', metric: 'cep50' },
  { name: 'dtfo', levels: '40950, 41250' },
  { name: '2x1d', metric: 'cep50', range: [100, 1000] },
  { name: 'kepler-2dfo', levels: '1000, 3000, 30000', range: [500, 1e6] },
];

const { withPlanner } = sharedBrowser();
let nativeFolder;
before(async () => {
  nativeFolder = mkdtempSync(path.join(os.tmpdir(), 'velmora-planner-'));
  const masked = path.join(nativeFolder, 'east-asia-masked.json');
  writeFileSync(masked, JSON.stringify(FIXTURES['east-asia-masked']));
  python(['maps', nativeFolder, ...examples.map(({ file }) => path.join(examplesFolder, file)),
    masked]);
  DISPLAYS.forEach(({ name, metric = 'gdop', levels, range }, k) => {
    python(['maps', path.join(nativeFolder, `display-${k}`), `--metric=${metric}`,
      ...(levels ? [`--levels=${levels}`] : []), ...(range ? [`--range=${range.join(',')}`] : []),
      path.join(examplesFolder, examples.find((example) => example.name === name).file)]);
  });
});
after(async () => {
  if (nativeFolder) rmSync(nativeFolder, { recursive: true, force: true });
});


const pageEllipses = (page) => page.evaluate(() => window.velmoraPlanner.ellipses());

// Largest relative difference over the nodes; NaN nodes must match.
function compareValues(actual, expected, what, tolerance = RELATIVE_TOLERANCE) {
  assert.equal(actual.length, expected.length, `${what}: node count`);
  let largest = 0;
  for (let n = 0; n < expected.length; n++) {
    const [a, e] = [actual[n], expected[n]];
    if (Number.isNaN(e) || Number.isNaN(a)) {
      assert.ok(Number.isNaN(a) && Number.isNaN(e), `${what}: node ${n} is ${a}, natively ${e}`);
      continue;
    }
    const relative = a === e ? 0 : Math.abs(a - e) / Math.abs(e);
    assert.ok(relative <= tolerance, `${what}: node ${n} is ${a}, natively ${e}`);
    largest = Math.max(largest, relative);
  }
  return largest;
}

describe('maps against the native library', () => {
  const cases = [
    ...examples.map(({ name }) => ({ name, how: 'opened from the menu' })),
    { name: 'east-asia-masked', how: 'with an elevation mask', document: FIXTURES['east-asia-masked'] },
  ];
  for (const { name, how, document } of cases) {
    test(`${name}, ${how}: its map and ellipses equal the native ones`, async (t) => {
      await withPlanner(async (page) => {
        if (document) {
          await load(page, document);
        } else {
          await page.selectOption('#examples', name);
          await settled(page);
        }
        assert.deepEqual(await pageErrors(page), []);
        const [actual, expected] = [await pageMap(page), nativeMap(nativeFolder, name)];
        assert.equal(actual.rows, expected.rows);
        assert.equal(actual.columns, expected.columns);
        assert.deepEqual(actual.latitudes, expected.latitudes);
        assert.deepEqual(actual.longitudes, expected.longitudes);
        const tolerance = tolerances(name).relative;
        const largest = compareValues(actual.gdop, expected.gdop, `${name} map`, tolerance);
        const nans = expected.gdop.filter(Number.isNaN).length;
        if (document?.elevationMask) assert.ok(nans > 0, 'the mask hides some nodes');
        t.diagnostic(`${name}: ${actual.rows} x ${actual.columns} nodes, ${nans} NaN, `
          + `largest relative difference ${largest.toExponential(2)}`);

        const ellipses = await pageEllipses(page);
        assert.deepEqual(ellipses.map((e) => [e.name, e.probability]),
          expected.ellipses.map((e) => [e.name, e.probability]));
        ellipses.forEach((ellipse, k) => {
          const outline = expected.ellipses[k].outline.flat();
          if (outline.every(Number.isNaN)) {
            // No fix there: no outline, and the line that says why.
            assert.deepEqual(ellipse.outline, [], `${name} ellipse ${k}`);
            assert.notEqual(ellipse.problem, '');
          } else {
            compareValues(ellipse.outline.flat(), outline, `${name} ellipse ${k}`, tolerance);
          }
        });
        await page.screenshot({ path: path.join(settings.artifacts, `${name}.png`) });
      });
    });
  }
});

// The contour features of the page against the command line's: the same
// levels, properties and lines, each point within `tolerance` degrees (the
// two builds' values differ in their last bits); the largest difference.
function compareFeatures(actual, expected, tolerance, what) {
  assert.deepEqual(actual.map((f) => f.properties), expected.map((f) => f.properties), what);
  let largest = 0;
  actual.forEach((feature, k) => {
    const [lines, expectedLines] = [feature.geometry.coordinates, expected[k].geometry.coordinates];
    assert.equal(feature.geometry.type, 'MultiLineString');
    assert.deepEqual(lines.map((line) => line.length), expectedLines.map((line) => line.length),
      `${what} ${feature.properties.value} m: points per line`);
    lines.flat().forEach((point, n) => {
      const expectedPoint = expectedLines.flat()[n];
      for (let c = 0; c < 2; c++) largest = Math.max(largest, Math.abs(point[c] - expectedPoint[c]));
    });
  });
  assert.ok(largest <= tolerance, `${what}: a point ${largest} degrees off`);
  return largest;
}

// The ellipse features of the page against the command line's: the same
// geometry types, property names and texts, each number within the
// relative tolerance of the maps and each point within `tolerance`
// degrees; the largest difference of a point.
function compareEllipseFeatures(actual, expected, tolerance, what) {
  assert.equal(actual.length, expected.length, `${what}: ellipse features`);
  let largest = 0;
  actual.forEach((feature, k) => {
    const [properties, expectedProperties] = [feature.properties, expected[k].properties];
    const named = `${what} ${expectedProperties.emitter} ${expectedProperties.probability}`;
    assert.deepEqual(Object.keys(properties), Object.keys(expectedProperties), named);
    for (const [key, value] of Object.entries(expectedProperties)) {
      if (typeof value === 'number') {
        compareValues([properties[key]], [value], `${named} ${key}`);
      } else {
        assert.equal(properties[key], value ?? null, `${named} ${key}`);
      }
    }
    assert.equal(feature.geometry?.type, expected[k].geometry?.type, named);
    if (!feature.geometry) return;
    const [points, expectedPoints] = [feature.geometry.coordinates.flat(3),
      expected[k].geometry.coordinates.flat(3)];
    assert.equal(points.length, expectedPoints.length, `${named}: points`);
    points.forEach((value, n) => { largest = Math.max(largest, Math.abs(value - expectedPoints[n])); });
  });
  assert.ok(largest <= tolerance, `${what}: an ellipse's point ${largest} degrees off`);
  return largest;
}

// The colours of the page's nodes against the command line's. A node whose
// value differs in its last bits between the builds may take the next
// entry of viridis (at most 4 / 255 a channel apart); any other must be the
// same. The number that took the next entry.
function compareColours(actual, expected, actualValues, expectedValues, what) {
  assert.equal(actual.length, expected.length, `${what}: colour count`);
  let neighbours = 0;
  for (let n = 0; n < expectedValues.length; n++) {
    const same = [0, 1, 2].every((c) => actual[3 * n + c] === expected[3 * n + c]);
    if (same) continue;
    const near = [0, 1, 2].every((c) => Math.abs(actual[3 * n + c] - expected[3 * n + c]) <= 4);
    assert.ok(near && !Object.is(actualValues[n], expectedValues[n]),
      `${what}: node ${n} (${actualValues[n]} m) is ${actual.subarray(3 * n, 3 * n + 3)}, `
      + `on the command line ${expected.subarray(3 * n, 3 * n + 3)} (${expectedValues[n]} m)`);
    neighbours += 1;
  }
  return neighbours;
}

describe('map products against the command line', () => {
  const cases = [
    ...examples.map(({ name }) => ({ name })),
    { name: 'east-asia-masked', document: FIXTURES['east-asia-masked'] },
  ];
  for (const { name, document } of cases) {
    test(`${name}: its levels, contour and ellipse features and colours are the command line's`, async (t) => {
      await withPlanner(async (page) => {
        await load(page, document ?? exampleDocument(name));
        const [map, expected] = [await pageMap(page), nativeMap(nativeFolder, name)];
        const scale = await page.evaluate(() => window.velmoraPlanner.levels());
        assert.deepEqual(scale.levels, expected.levels, `${name} levels`);
        assert.equal(scale.logarithmic, expected.logarithmic);
        assert.ok(expected.levels.length >= 2, `${name} has levels`);
        const features = await page.evaluate(() => window.velmoraPlanner.contourFeatures());
        assert.ok(features.length > 0, `${name} has contour lines`);
        const largest = compareFeatures(features, expected.contours, tolerances(name).degrees, name);
        const ellipses = await page.evaluate(() => window.velmoraPlanner.ellipseFeatures());
        const ellipsesLargest = compareEllipseFeatures(ellipses,
          JSON.parse(expected.ellipseGeojson).features, 1e-9, name);
        const neighbours = compareColours(await pageColours(page), expected.colours, map.gdop,
          expected.gdop, name);
        t.diagnostic(`${name}: ${scale.levels.length} levels, ${features.length} features, points `
          + `within ${largest.toExponential(2)} degrees, ${ellipses.length} ellipse features within `
          + `${ellipsesLargest.toExponential(2)} degrees, ${neighbours} colours the next entry`);
      });
    });
  }
});

describe('the metric, levels and colour range of the panel against the command line', () => {
  DISPLAYS.forEach(({ name, metric, levels, range }, k) => {
    const options = [metric && `--metric ${metric}`, levels && `--levels ${levels}`,
      range && `--gdop-range ${range}`].filter(Boolean).join(' ');
    test(`${name} with ${options}: its map, levels, colour bar and contour features are the command line's`, async () => {
      await withPlanner(async (page) => {
        await load(page, exampleDocument(name));
        if (metric) await page.selectOption('#metric', metric);
        if (levels) await page.fill('#display-levels', levels);
        for (const [n, bound] of (range ?? []).entries()) await page.fill(`#display-range-${n}`, String(bound));
        await settled(page);
        assert.deepEqual(await pageErrors(page), []);
        const expected = nativeMap(path.join(nativeFolder, `display-${k}`), name);
        const map = await pageMap(page);
        compareValues(map.gdop, expected.gdop, `${name} ${options}`, tolerances(name).relative);
        const scale = await page.evaluate(() => window.velmoraPlanner.levels());
        assert.deepEqual(scale.levels, expected.levels, `${name} ${options}: levels`);
        assert.equal(scale.logarithmic, expected.logarithmic);
        const { contours } = await page.evaluate(() => window.velmoraPlanner.exportGeoJson());
        compareFeatures(contours.features, expected.contours, tolerances(name).degrees, name);
        assert.ok(contours.features.every((f) => f.properties.metric === (metric ?? 'gdop')));
        compareColours(await pageColours(page), expected.colours, map.gdop, expected.gdop, name);
        await page.screenshot({ path: path.join(settings.artifacts, `display-${k}-${name}.png`) });
      });
    });
  });

  test('setMetric changes the metric as the menu does; a metric, levels or range the command line refuses is marked at the display', async () => {
    await withPlanner(async (page) => {
      await load(page, exampleDocument('dtfo'));
      await page.evaluate(() => window.velmoraPlanner.setMetric('cep50'));
      assert.equal(await page.locator('#metric').inputValue(), 'cep50');
      const cep50 = await pageMap(page);
      await page.selectOption('#metric', 'gdop');
      await settled(page);
      assert.notDeepEqual(samples((await pageMap(page)).gdop), samples(cep50.gdop));
      await assert.rejects(page.evaluate(() => window.velmoraPlanner.setMetric('hdop')),
        /metric must be one of gdop, cep50, semimajor, got "hdop"/);
      const cases = [
        { input: '#display-levels', text: '1000, fast', message: 'levels must be numbers of metres separated by commas, got "1000, fast"' },
        { input: '#display-levels', text: '-5', message: 'levels must be numbers of metres separated by commas, got "-5"' },
        { input: '#display-range-0', text: '5000', message: 'colour range must be MIN,MAX in metres with MIN < MAX, got "5000,"' },
      ];
      const good = await page.evaluate(() => window.velmoraPlanner.levels());
      for (const { input, text, message } of cases) {
        await page.fill(input, text);
        await settled(page);
        assert.deepEqual(await pageErrors(page), [{ field: 'display', message }], `${input} ${text}`);
        assert.match(await page.locator('fieldset.bad').innerText(), /^Map display/);
        assert.deepEqual(await page.evaluate(() => window.velmoraPlanner.levels()), good, 'the levels stay');
        await page.fill(input, '');
        await settled(page);
        assert.deepEqual(await pageErrors(page), []);
      }
    });
  });
});

test('without a fix the readout gives no number, only why, and a map without any says why', async () => {
  await withPlanner(async (page) => {
    await load(page, FIXTURES['east-asia-masked']);
    // The readout with the cursor just below an emitter's marker.
    const readoutBelow = async (role) => {
      const box = await page.locator(`[data-role="${role}"]`).boundingBox();
      const before = await page.locator('#readout').innerText();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height + 3);
      await page.waitForFunction((text) => document.getElementById('readout').innerText !== text,
        before);
      return page.locator('#readout').innerText();
    };
    const harbin = await readoutBelow('emitters.2');
    assert.match(harbin,
      /\nno fix: platforms? [\d, and]+ (is|are) below the elevation mask of 35 degrees/);
    assert.doesNotMatch(harbin, /GDOP|CEP50|ellipse| m$/m);
    await page.screenshot({ path: path.join(settings.artifacts, 'readout-no-fix.png') });
    const guangzhou = await readoutBelow('emitters.1');
    assert.match(guangzhou, /\nGDOP [\d.]+ m\nCEP50 [\d.]+ m\n50% ellipse/);

    // Two geostationary slots neither inclined nor drifting measure no Doppler.
    const resting = structuredClone(FIXTURES['geo-pair-dtfo']);
    for (const platform of resting.platforms) {
      platform.geostationary = { longitude: platform.geostationary.longitude };
    }
    await load(page, resting);
    const cause = 'both platforms are at rest in the Earth-fixed frame';
    assert.match(await page.locator('#messages').innerText(),
      new RegExp(`no fix possible anywhere: ${cause}`));
    assert.match(await readoutBelow('emitters.1'), new RegExp(`\nno fix: singular geometry: ${cause}`));
    await page.screenshot({ path: path.join(settings.artifacts, 'readout-singular.png') });
  });
});

describe('dragging', () => {
  const cases = [
    { example: 'dtfo', role: 'reference', changes: 'map' },
    { example: '2x1d', role: 'station', changes: 'map' },
    { example: '2dfo', role: 'platforms.1', changes: 'map' },
    { example: 'dtfo', role: 'emitters.1', changes: 'ellipses' },
  ];
  for (const { example, role, changes } of cases) {
    test(`${example}: dragging ${role} changes the ${changes}, and dragging back restores it bit for bit`, async () => {
      await withPlanner(async (page) => {
        await load(page, FIXTURES[example]);
        const [map0, ellipses0, document0] = [await pageMap(page), await pageEllipses(page), await pageDocument(page)];
        let during;
        await drag(page, role, 60, 40, async () => {
          during = await pageMap(page);
        });
        const [map1, ellipses1] = [await pageMap(page), await pageEllipses(page)];
        assert.deepEqual(await pageErrors(page), []);
        if (changes === 'map') {
          assert.notDeepEqual(samples(during.gdop), samples(map0.gdop), 'the map follows the drag');
          assert.equal(map1.rows, map0.rows, 'refined to the [map] area when the drag ends');
          assert.notDeepEqual(samples(map1.gdop), samples(map0.gdop));
        } else {
          assert.notDeepEqual(ellipses1, ellipses0);
          assert.deepEqual(samples(map1.gdop), samples(map0.gdop), 'an emitter leaves the map as it is');
        }
        await drag(page, role, -60, -40);
        assert.deepEqual(await pageDocument(page), document0);
        assert.deepEqual(samples((await pageMap(page)).gdop), samples(map0.gdop));
        assert.deepEqual(await pageEllipses(page), ellipses0);
      });
    });
  }

  test('a platform given by position keeps its height and its east, north and up velocity', async () => {
    await withPlanner(async (page) => {
      await load(page, FIXTURES['2dfo']);
      const before = await pageDocument(page);
      await drag(page, 'platforms.2', 80, -50);
      const moved = await pageDocument(page);
      const [was, is] = JSON.parse(python(['platforms'], JSON.stringify([before, moved])));
      assert.notDeepEqual(moved.platforms[2].position, before.platforms[2].position);
      assert.ok(Math.abs(is[2].longitude - was[2].longitude) > 0.05, 'it moved east');
      assert.ok(Math.abs(is[2].height - was[2].height) < 1e-6, `height ${is[2].height}, was ${was[2].height}`);
      is[2].enu.forEach((component, k) => assert.ok(Math.abs(component - was[2].enu[k]) < 1e-9,
        `velocity ${is[2].enu}, was ${was[2].enu}`));
      assert.deepEqual(moved.platforms.slice(0, 2), before.platforms.slice(0, 2));
    });
  });

  test('a geostationary slot moves along the equator, an aircraft keeps its height and velocity', async () => {
    await withPlanner(async (page) => {
      await load(page, FIXTURES['geo-pair-dtfo']);
      const before = await pageDocument(page);
      const map0 = await pageMap(page);
      await drag(page, 'platforms.1', 50, 30);
      const moved = await pageDocument(page);
      const [was, is] = [before.platforms[1].geostationary, moved.platforms[1].geostationary];
      assert.ok(is.longitude > was.longitude + 0.5, `slot ${is.longitude}, was ${was.longitude}`);
      assert.deepEqual({ ...is, longitude: was.longitude }, was, 'only the slot longitude changes');
      assert.deepEqual(Object.keys(moved.platforms[1]).sort(), Object.keys(before.platforms[1]).sort());
      assert.notDeepEqual(samples((await pageMap(page)).gdop), samples(map0.gdop));
      assert.deepEqual(await pageErrors(page), []);

      await load(page, FIXTURES['aircraft-2dfo']);
      const flying = await pageDocument(page);
      await drag(page, 'platforms.0', -40, 30);
      const landed = (await pageDocument(page)).platforms[0];
      const aircraft = flying.platforms[0];
      assert.notEqual(landed.geodetic.longitude, aircraft.geodetic.longitude);
      assert.notEqual(landed.geodetic.latitude, aircraft.geodetic.latitude);
      assert.equal(landed.geodetic.height, aircraft.geodetic.height);
      assert.deepEqual(landed.velocityEnu, aircraft.velocityEnu);
      assert.deepEqual(await pageErrors(page), []);
    });
  });

  test('a platform given by Kepler elements is not moved: its marker goes back to its orbit, and the notes say why', async () => {
    await withPlanner(async (page) => {
      await load(page, exampleDocument('kepler-2dfo'));
      const [map0, document0] = [await pageMap(page), await pageDocument(page)];
      const marker = page.locator('[data-role="platforms.0"]');
      const box0 = await marker.boundingBox();
      await drag(page, 'platforms.0', 50, 30);
      assert.deepEqual(await marker.boundingBox(), box0);
      assert.match(await page.locator('#messages').innerText(),
        /is given by its orbit \(Kepler elements\) and stays where the orbit puts it at the epoch/);
      assert.deepEqual(await pageDocument(page), document0);
      assert.deepEqual(samples((await pageMap(page)).gdop), samples(map0.gdop));
      assert.deepEqual(await pageErrors(page), []);
    });
  });
});

describe('bad input', () => {
  const cases = [
    { input: 'errors.sigmaTime', text: '', field: 'errors.sigmaTime' },
    { input: 'errors.sigmaTime', text: 'fast', field: 'errors.sigmaTime' },
    { input: 'errors.sigmaTime', text: '-1e-6', field: 'errors.sigmaTime' },
    { input: 'errors.sigmaTime', text: '1e400', field: 'errors.sigmaTime',
      message: 'errors.sigmaTime must be a number, got "1e400"' },
    { input: 'frequency', text: '0', field: 'frequency' },
    { input: 'elevationMask', text: '95', field: 'elevationMask' },
    // The reference station then sees neither relay.
    { input: 'elevationMask', text: '60', field: 'reference', at: 'reference' },
    // Kilometres where metres belong: inside the Earth.
    { input: 'platforms.1.position.0', text: '-14766.144', field: 'platforms[1].position', at: 'platforms[1]',
      also: { input: 'platforms.1.position.1', text: '39493.8462' } },
    { input: 'reference.latitude', text: '91', field: 'reference.latitude' },
    { input: 'map.step', text: '-0.5', field: 'map.step' },
    { input: 'emitters.0.probabilities', text: '0.5, 1.5', field: 'emitters[0].probabilities[1]' },
  ];

  test('each bad field is marked where it is with the command line\'s message, and the last map stays', async () => {
    await withPlanner(async (page) => {
      await load(page, exampleDocument('east-asia-dtfo'));
      const good = await pageMap(page);
      const seen = [];
      for (const { input, text, field, also, at, message } of cases) {
        const box = page.locator(`input[data-field="${input}"]`);
        const original = await box.inputValue();
        const other = also && page.locator(`input[data-field="${also.input}"]`);
        const otherOriginal = also && await other.inputValue();
        if (also) await other.fill(also.text);
        await box.fill(text);
        await settled(page);
        const errors = await pageErrors(page);
        assert.equal(errors.length, 1, `${input} = '${text}'`);
        assert.equal(errors[0].field, field);
        if (message) assert.equal(errors[0].message, message);
        seen.push({ errors, document: await pageDocument(page), input, text });
        const marked = page.locator('.bad');
        assert.equal(await marked.count(), 1);
        if (at) assert.equal(await marked.locator('legend').innerText(), at, 'marked at its table');
        else assert.equal(await marked.getAttribute('data-field'), input, 'marked at its input');
        assert.match(await page.locator('#panel').innerText(), new RegExp(errors[0].message.slice(0, 30)
          .replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
        assert.deepEqual(samples((await pageMap(page)).gdop), samples(good.gdop), 'the last good map stays');
        await box.fill(original);
        if (also) await other.fill(otherOriginal);
        await settled(page);
        assert.deepEqual(await pageErrors(page), []);
        assert.equal(await marked.count(), 0);
      }
      assert.deepEqual(samples((await pageMap(page)).gdop), samples(good.gdop));
      const messages = nativeMessages(seen.map((s) => s.document));
      seen.forEach(({ errors, input, text }, k) => assert.equal(errors[0].message, messages[k],
        `${input} = '${text}'`));
    });
  });

  test('a file that is no scenario is refused with the command line\'s message', async (t) => {
    const folder = mkdtempSync(path.join(os.tmpdir(), 'velmora-file-'));
    t.after(() => rmSync(folder, { recursive: true, force: true }));
    await withPlanner(async (page) => {
      await load(page, exampleDocument('dtfo'));
      const good = await pageMap(page);
      const files = [
        { name: 'broken.json', text: '{"model": "DTFO",, }', field: '' },
        { name: 'twice.json', text: '{"model": "DTFO", "model": "2DFO"}', field: 'model' },
        { name: 'negative.toml', text: readFileSync(path.join(examplesFolder, 'dtfo.toml'), 'utf8')
          .replace('sigmaPos = 1000.0', 'sigmaPos = -3.0'), field: 'errors.sigmaPos' },
      ];
      for (const { name, text, field } of files) {
        const shown = JSON.stringify(await pageErrors(page));
        await page.setInputFiles('#open-file', { name, mimeType: 'text/plain', buffer: Buffer.from(text) });
        await page.waitForFunction((previous) => JSON.stringify(window.velmoraPlanner.errors()) !== previous, shown);
        await settled(page);
        const [error] = await pageErrors(page);
        assert.equal(error.field, field, name);
        const scenario = path.join(folder, name);
        writeFileSync(scenario, text);
        const cli = JSON.parse(python(['file', scenario]));
        assert.equal(error.message, cli.replace(scenario, name), name);
        assert.deepEqual(samples((await pageMap(page)).gdop), samples(good.gdop), name);
        // Nothing else changed: the document, the panel, the markers.
        assert.deepEqual(await pageDocument(page), exampleDocument('dtfo'), name);
        assert.equal(await page.locator('#model').inputValue(), 'DTFO', name);
        assert.equal(await page.locator('input[data-field="errors.sigmaPos"]').inputValue(), '1000', name);
        assert.equal(await page.locator('[data-role="platforms.0"]').count(), 1, name);
        assert.match(await page.locator('#problem').innerText(), new RegExp(name.replace('.', '\\.')));
        assert.deepEqual(JSON.parse(await downloaded(page, '#save')), exampleDocument('dtfo'), name);
      }
      // A scenario of TLEs opens, SGP4 being the page's, with no message
      // of the last file.
      const tles = 'leo-pass-2dfo.toml';
      await page.setInputFiles('#open-file', { name: tles, mimeType: 'text/plain',
        buffer: readFileSync(path.join(examplesFolder, tles)) });
      await page.waitForFunction(() => window.velmoraPlanner.epochs().length === 41);
      await settled(page);
      assert.deepEqual(await pageErrors(page), []);
      assert.equal(await page.locator('#problem').innerText(), '');
      // A good file then opens with no message of the last.
      await page.setInputFiles('#open-file', { name: 'good.json', mimeType: 'application/json',
        buffer: Buffer.from(JSON.stringify(exampleDocument('2x1d'))) });
      await page.waitForFunction(() => window.velmoraPlanner.document().model === '2X1D');
      await settled(page);
      assert.deepEqual(await pageErrors(page), []);
      assert.equal(await page.locator('#problem').innerText(), '');
      assert.equal(await page.locator('.bad').count(), 0);
    });
  });
});

// The height of a geostationary slot, m: the geostationary radius less
// the equatorial radius of the library's ellipsoid.
const GEOSTATIONARY_HEIGHT = 42164e3 - 6378137.4;

// A platform's sub-point and height at its scenario's epoch, for the forms
// of the examples whose model is changed.
function subPoint(platform) {
  if ('geostationary' in platform) {
    return { longitude: platform.geostationary.longitude, latitude: 0, height: GEOSTATIONARY_HEIGHT };
  }
  return JSON.parse(python(['platforms'], JSON.stringify([{ platforms: [platform] }])))[0][0];
}

describe('a change of model', () => {
  const cases = [
    { example: 'dtfo', models: ['2DFO', '2X1D', 'DTFO'] },
    // The platform 2DFO adds comes from the state of a geostationary slot.
    { example: 'geo-pair-dtfo', models: ['2DFO', 'DTFO'] },
  ];
  for (const { example, models } of cases) {
    test(`${example}: a change of model and back restores the scenario and its map bit for bit`, async () => {
      await withPlanner(async (page) => {
        await load(page, exampleDocument(example));
        const [map0, document0] = [await pageMap(page), await pageDocument(page)];
        for (const model of models) {
          await page.selectOption('#model', model);
          await settled(page);
          assert.deepEqual(await pageErrors(page), [], model);
          const document = await pageDocument(page);
          assert.equal(document.model, model);
          const map = await pageMap(page);
          assert.ok(map.gdop.some(Number.isFinite), `${model} has a map`);
          if (document.platforms.length > document0.platforms.length) {
            // The one added: 5 degrees east of the last, at its height.
            const last = subPoint(document0.platforms.at(-1));
            const expected = { ...last, longitude: last.longitude + 5 };
            const added = subPoint(document.platforms.at(-1));
            for (const [key, tolerance] of [['longitude', 1e-9], ['latitude', 1e-9], ['height', 1e-6]]) {
              assert.ok(Math.abs(added[key] - expected[key]) < tolerance,
                `${model}: the added platform's ${key} is ${added[key]}, not ${expected[key]}`);
            }
          }
        }
        assert.deepEqual(await pageDocument(page), document0);
        assert.deepEqual(samples((await pageMap(page)).gdop), samples(map0.gdop));
      });
    });
  }
});

test('emitters are added at the view centre with names of their own, and removed again', async () => {
  await withPlanner(async (page) => {
    const original = exampleDocument('dtfo');
    await load(page, original);
    const map0 = await pageMap(page);
    for (const expected of ['emitter 1', 'emitter 2']) {
      await page.click('#add-emitter');
      await settled(page);
      assert.deepEqual(await pageErrors(page), []);
      const added = (await pageDocument(page)).emitters.at(-1);
      assert.equal(added.name, expected);
      assert.deepEqual(added.probabilities, [0.5]);
      const { latStart, latEnd, lonStart, lonEnd } = original.map;
      assert.ok(added.longitude > lonStart && added.longitude < lonEnd
        && added.latitude > latStart && added.latitude < latEnd, `${expected} at the centre`);
      assert.ok((await pageEllipses(page)).some((ellipse) => ellipse.name === expected
        && ellipse.outline.length > 0), `${expected} has its ellipse`);
    }
    const count = original.emitters.length;
    await page.click(`#remove-emitter-${count}`);
    await settled(page);
    assert.deepEqual((await pageDocument(page)).emitters.map((e) => e.name),
      [...original.emitters.map((e) => e.name), 'emitter 2']);
    // The first name free again is taken by the next one added.
    await page.click('#add-emitter');
    await settled(page);
    assert.equal((await pageDocument(page)).emitters.at(-1).name, 'emitter 1');
    for (let n = 0; n < 2; n++) {
      await page.click(`#remove-emitter-${count}`);
      await settled(page);
    }
    assert.deepEqual(await pageDocument(page), original);
    assert.deepEqual(samples((await pageMap(page)).gdop), samples(map0.gdop));
  });
});

// The file a button of the page downloads.
async function downloaded(page, button) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click(button)]);
  return readFileSync(await download.path());
}

// The contour features of an exported view, and their lines.
const contourFeaturesOf = (geojson) => geojson.features.filter((feature) => 'metric' in feature.properties);
const contourLinesOf = (geojson) => contourFeaturesOf(geojson).flatMap((feature) => feature.geometry.coordinates);

test('the view exports as PNG and GeoJSON, and the scenario saves as JSON that loads again', async () => {
  await withPlanner(async (page) => {
    await load(page, exampleDocument('dtfo'));
    const png = await downloaded(page, '#export-png');
    assert.deepEqual([...png.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10]);
    const geojson = JSON.parse(await downloaded(page, '#export-geojson'));
    const contourFeatures = contourFeaturesOf(geojson);
    assert.ok(contourFeatures.length > 0);
    for (const { properties } of contourFeatures) {
      assert.deepEqual(Object.keys(properties).sort(), ['metric', 'unit', 'value']);
      assert.equal(properties.metric, 'gdop');
    }
    const ellipseFeatures = geojson.features.filter((feature) => 'emitter' in feature.properties);
    assert.equal(ellipseFeatures.length, 3);
    assert.ok(ellipseFeatures.every((f) => f.geometry.type === 'Polygon' && f.properties.semi_major_m > 0));
    const kinds = new Set(geojson.features.filter((f) => !contourFeatures.includes(f)
      && !ellipseFeatures.includes(f)).map((f) => f.properties.kind));
    assert.deepEqual([...kinds].sort(), ['emitter', 'platform', 'reference']);
    // The pieces of neighbouring cells are joined into lines.
    const lines = contourLinesOf(geojson);
    const points = lines.reduce((count, line) => count + line.length, 0);
    assert.ok(points > 10 * lines.length, `${lines.length} lines of ${points} points`);
    const document = JSON.parse(await downloaded(page, '#save'));
    assert.deepEqual(document, exampleDocument('dtfo'));
  });
});

test('exported contour lines across the antimeridian are cut there, every point in [-180, 180]', async () => {
  // The geostationary pair and everything about it moved 70 degrees east,
  // mapped from 165 E to 165 W.
  const source = exampleDocument('geo-pair-dtfo');
  const east = (longitude) => ((longitude + 70 + 540) % 360) - 180;
  const document = {
    ...source,
    platforms: source.platforms.map((platform) => ({
      ...platform, geostationary: { ...platform.geostationary, longitude: east(platform.geostationary.longitude) },
    })),
    reference: { ...source.reference, longitude: east(source.reference.longitude) },
    emitters: source.emitters.map((emitter) => ({ ...emitter, longitude: east(emitter.longitude) })),
    map: { latStart: 15, latEnd: 45, lonStart: 165, lonEnd: -165, step: 0.25 },
  };
  await withPlanner(async (page) => {
    await load(page, document);
    assert.deepEqual(await pageErrors(page), []);
    const exported = await downloaded(page, '#export-geojson');
    writeFileSync(path.join(settings.artifacts, 'antimeridian.geojson'), exported);
    const lines = contourLinesOf(JSON.parse(exported));
    assert.ok(lines.length > 0, 'the view has contour lines');
    let cuts = 0;
    for (const line of lines) {
      assert.ok(line.length > 1);
      for (let n = 0; n < line.length; n++) {
        const [longitude, latitude] = line[n];
        assert.ok(longitude >= -180 && longitude <= 180, `longitude ${longitude}`);
        assert.ok(latitude >= 15 && latitude <= 45, `latitude ${latitude}`);
        // No step longer than a cell's diagonal: nothing jumps round the world.
        if (n > 0) assert.ok(Math.abs(longitude - line[n - 1][0]) < 0.36, `${line[n - 1]} to ${line[n]}`);
      }
      if (Math.abs(line[0][0]) === 180 || Math.abs(line[line.length - 1][0]) === 180) cuts += 1;
    }
    assert.ok(cuts >= 2, `${cuts} line ends on the antimeridian`);
  });
});
