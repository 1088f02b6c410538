// A scenario's time span in the page, in headless chromium: its epochs,
// the platforms' states at each against the command line's SGP4
// (python3-sgp4 through the Python package), the maps at epochs against
// the native library's with the results table at each, the slider, the
// play button and the ground tracks, the epoch shown across undo and in
// the address, a general scenario over the same pass, the summary maps of
// the span against the command line's and the one colour scale of the
// span.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { before, test } from 'node:test';
import {
  accessibilityFindings, countPixels, load, pageErrors, pageMap, python, settings, settled,
  sharedBrowser,
} from './browser.mjs';
import { examplesFolder, plannerExamples } from '../examples.mjs';

// satellite.js and python3-sgp4 are the same SGP4 with the same WGS 72
// constants: over the pass their states differ by 0.12 micrometres and
// 1e-10 m/s, the time since the elements' epoch being taken the C++ API's
// way by both.
const POSITION_TOLERANCE = 1e-6;  // m
const VELOCITY_TOLERANCE = 1e-8;  // m/s
// The maps magnify that near their singular lines: 1.5e-10 at most at the
// epochs compared.
const MAP_TOLERANCE = 1e-9;
// Nearer them it grows with the value, as the condition of the fix's
// matrix does: the worst over the pass's 41 epochs reaches 350,000 km
// there, 4.5e-8 of itself apart. The relative difference stays below
// 4.2e-16 per metre of the value (m⁻¹).
const SINGULAR_GROWTH = 1e-15;

const pass = plannerExamples().find(({ name }) => name === 'leo-pass-2dfo');

// The command line's side: {epochs, states (per epoch, per platform: x,
// y, z, vx, vy, vz), mapped (the epochs mapped), maps (their values)}.
function nativeEpochs() {
  const folder = mkdtempSync(path.join(os.tmpdir(), 'velmora-time-'));
  try {
    python(['epochs', folder, path.join(examplesFolder, pass.file)]);
    const result = JSON.parse(readFileSync(path.join(folder, `${pass.name}.epochs.json`), 'utf8'));
    result.maps = result.mapped.map((k) => {
      const bytes = readFileSync(path.join(folder, `${pass.name}.${k}.gdop`));
      return new Float64Array(bytes.buffer, bytes.byteOffset, bytes.length / 8);
    });
    return result;
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

// The command line's summary maps of the pass with a threshold of
// SUMMARY_THRESHOLD: {best, worst, median, coverage, below} (values of
// the [map] grid), and {animationLevels, logarithmic}, its animation's
// one scale.
const SUMMARY_THRESHOLD = 2000;  // m
function nativeSummary() {
  const folder = mkdtempSync(path.join(os.tmpdir(), 'velmora-summary-'));
  try {
    python(['summary', folder, String(SUMMARY_THRESHOLD), path.join(examplesFolder, pass.file)]);
    const result = JSON.parse(readFileSync(path.join(folder, `${pass.name}.summary.json`), 'utf8'));
    for (const name of ['best', 'worst', 'median', 'coverage', 'below']) {
      const bytes = readFileSync(path.join(folder, `${pass.name}.summary.${name}.gdop`));
      result[name] = new Float64Array(bytes.buffer, bytes.byteOffset, bytes.length / 8);
    }
    return result;
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

const { withPlanner, newPage } = sharedBrowser();
let native;
let nativeSummaries;
before(async () => {
  native = nativeEpochs();
  nativeSummaries = nativeSummary();
});

const setEpoch = (page, k) => page.evaluate((index) => window.velmoraPlanner.setEpoch(index), k);
const distance = (a, b) => Math.hypot(...a.map((value, n) => value - b[n]));
const levelsShown = (page) => page.evaluate(() => window.velmoraPlanner.levels());

// Values of the page's map against the native ones, each within
// `tolerance` plus `growth` (per m) times itself of its size; NaN where
// the native one is.
function assertClose(values, expected, tolerance, what, growth = 0) {
  assert.equal(values.length, expected.length, what);
  values.forEach((value, n) => {
    const e = expected[n];
    if (Number.isNaN(e) || Number.isNaN(value)) {
      assert.ok(Number.isNaN(e) && Number.isNaN(value), `${what}: node ${n} is ${value}, natively ${e}`);
    } else {
      assert.ok(Math.abs(value - e) <= (tolerance + growth * Math.abs(e)) * Math.abs(e),
        `${what}: node ${n} is ${value}, natively ${e}`);
    }
  });
}

test('at every epoch of the pass the platforms are where the command line\'s SGP4 puts them', async () => {
  await withPlanner(async (page) => {
    await load(page, pass.document);
    const epochs = await page.evaluate(() => window.velmoraPlanner.epochs());
    assert.equal(epochs.length, 41);
    assert.deepEqual([epochs[0], epochs[1], epochs[40]],
      ['2023-06-15T19:20:00Z', '2023-06-15T19:20:30Z', '2023-06-15T19:40:00Z']);
    assert.deepEqual(epochs.map((text) => Date.parse(text) / 1000), native.epochs);
    let [position, velocity] = [0, 0];
    for (let k = 0; k < epochs.length; k++) {
      await setEpoch(page, k);
      const platforms = await page.evaluate(() => window.velmoraPlanner.platforms());
      platforms.forEach((platform, j) => {
        const state = native.states[k][j];
        position = Math.max(position, distance(platform.position, state.slice(0, 3)));
        velocity = Math.max(velocity, distance(platform.velocity, state.slice(3)));
      });
    }
    assert.ok(position < POSITION_TOLERANCE, `positions within ${position} m`);
    assert.ok(velocity < VELOCITY_TOLERANCE, `velocities within ${velocity} m/s`);
    // The platforms move: 40 epochs of 30 s at 7 km/s take them 8000 km.
    const [first, last] = [native.states[0][0], native.states[40][0]];
    assert.ok(distance(first.slice(0, 3), last.slice(0, 3)) > 7e6);
  });
});

test('the map at an epoch is the native library\'s there, and the epoch out of range is refused', async () => {
  await withPlanner(async (page) => {
    await load(page, pass.document);
    const [maps, ellipses] = [[], []];
    for (const [m, k] of native.mapped.entries()) {
      await setEpoch(page, k);
      const map = await pageMap(page);
      assertClose(map.gdop, native.maps[m], MAP_TOLERANCE, `epoch ${k}`);
      maps.push(map.gdop);
      const shown = await page.evaluate(() => ({
        ellipses: window.velmoraPlanner.ellipses().map((e) => e.semiMajor),
        results: window.velmoraPlanner.results().emitters.flatMap((e) => e.ellipses.map((x) => x.semiMajor)),
      }));
      assert.deepEqual(shown.results, shown.ellipses, `epoch ${k}: the results table is at the epoch shown`);
      ellipses.push(shown.ellipses);
    }
    // Each epoch's map and ellipses are its own.
    assert.notDeepEqual(maps[0], maps[2]);
    assert.notDeepEqual(ellipses[0], ellipses[2]);
    const status = await page.evaluate(async () => {
      await window.velmoraPlanner.setEpoch(41);
      return document.getElementById('status').textContent;
    });
    assert.equal(status, 'epoch: epoch must be -1 or an index of the 41 epochs, got 41');
  });
});

test('the slider and the play button go through the epochs, and the ground tracks are drawn', async () => {
  await withPlanner(async (page) => {
    // Without a time span there is no slider.
    assert.equal(await page.locator('.velmora-time').isVisible(), false);
    await load(page, pass.document);
    const label = page.locator('.velmora-time output');
    // The map opens at the scenario's epoch, the middle of the pass.
    assert.equal(await label.textContent(), '2023-06-15T19:30:00Z, 21 of 41');
    const subPoint = async () => page.locator('[data-role="platforms.0"]').boundingBox();
    const before = await subPoint();
    await page.locator('#epoch-slider').focus();
    await page.keyboard.press('ArrowRight');
    await page.evaluate(() => window.velmoraPlanner.settled());
    assert.equal(await label.textContent(), '2023-06-15T19:30:30Z, 22 of 41');
    // 30 s on, the sub-point is 200 km further north-east.
    const after = await subPoint();
    assert.ok(after.y < before.y - 5 && after.x > before.x, `${JSON.stringify(before)} to ${JSON.stringify(after)}`);
    await page.screenshot({ path: path.join(settings.artifacts, 'time-span.png') });
    await page.click('.velmora-time button');
    await page.waitForFunction(() => document.querySelector('.velmora-time output').textContent
      .startsWith('2023-06-15T19:31:30Z'));
    await page.click('.velmora-time button');
    assert.equal(await page.locator('.velmora-time button').getAttribute('aria-label'), 'play the epochs');
    assert.equal(await page.getByRole('slider', { name: 'epoch', exact: true }).count(), 1);
    assert.deepEqual(await accessibilityFindings(page), []);
    // The tracks: the markers' purple left on the map without them and
    // without the field, whose middle colours are purple too; none left
    // once their layer is hidden too.
    await page.locator('.velmora-marker').evaluateAll((markers) => {
      for (const marker of markers) marker.style.visibility = 'hidden';
    });
    await page.uncheck('#layer-field');
    const frame = await page.locator('#map').boundingBox();
    // Left of the legend, whose platform symbol is of the tracks' colour.
    const leftOfLegend = { x: 0, y: 0, width: 0.7 * frame.width, height: frame.height };
    const purple = await countPixels(page, await page.locator('#map').screenshot(), 'track', leftOfLegend);
    await page.uncheck('#layer-tracks');
    const left = await countPixels(page, await page.locator('#map').screenshot(), 'track', leftOfLegend);
    assert.ok(purple > 20 && left === 0, `${purple} pixels of the tracks, ${left} with them hidden`);
  });
});

// The pass described generally: the same platforms, errors and two
// frequency differences, each difference's noise its own as 2DFO takes it.
const generalPass = {
  model: 'general', title: 'the pass described generally', frequency: pass.document.frequency,
  independentDifferences: true, errors: pass.document.errors, epoch: pass.document.epoch,
  time: pass.document.time, platforms: pass.document.platforms,
  measurements: [{ kind: 'fdoa', between: ['cluster A', 'cluster B'] }, { kind: 'fdoa', between: ['cluster A', 'cluster C'] }],
  map: pass.document.map, emitters: pass.document.emitters,
};
// The general model sums the same terms in another order: 9e-16 apart.
const GENERAL_TOLERANCE = 1e-12;

test('a general scenario over the pass maps each epoch as the defined model does', async () => {
  await withPlanner(async (page) => {
    const at = async (document, k) => {
      await load(page, document);
      await setEpoch(page, k);
      return { map: (await pageMap(page)).gdop, ellipses: await page.evaluate(() =>
        window.velmoraPlanner.ellipses().map((e) => e.semiMajor)), errors: await pageErrors(page) };
    };
    for (const k of [0, 40]) {
      const [general, defined] = [await at(generalPass, k), await at(pass.document, k)];
      assert.deepEqual(general.errors, []);
      for (const [what, values, expected] of [['map', general.map, defined.map],
        ['ellipses', general.ellipses, defined.ellipses]]) {
        assert.equal(values.length, expected.length);
        values.forEach((value, n) => assert.ok(Number.isNaN(value) ? Number.isNaN(expected[n])
          : Math.abs(value - expected[n]) <= GENERAL_TOLERANCE * Math.abs(expected[n]),
        `epoch ${k}: ${what} ${n} is ${value}, in 2DFO ${expected[n]}`));
      }
      assert.notDeepEqual(general.ellipses, (await at(generalPass, 20)).ellipses, 'the epochs differ');
    }
  });
});

test('an edit undone leaves the epoch shown, and the address opens at it', async () => {
  await withPlanner(async (page) => {
    await load(page, pass.document);
    await setEpoch(page, 5);
    const label = page.locator('.velmora-time output');
    const platforms = await page.evaluate(() => window.velmoraPlanner.platforms());
    await page.locator('[data-field="emitters.0.latitude"]').fill('38.1');
    await settled(page);
    await page.evaluate(() => window.velmoraPlanner.undo());
    await settled(page);
    assert.equal(await label.textContent(), '2023-06-15T19:22:30Z, 6 of 41');
    assert.deepEqual(await page.evaluate(() => window.velmoraPlanner.platforms()), platforms);
    await page.evaluate(() => window.velmoraPlanner.persisted());
    const other = await newPage();
    try {
      await other.goto(page.url());
      await other.waitForSelector('body[data-ready="true"]', { timeout: 60_000 });
      await settled(other);
      assert.equal(await other.locator('.velmora-time output').textContent(), '2023-06-15T19:22:30Z, 6 of 41');
      assert.deepEqual(await other.evaluate(() => window.velmoraPlanner.platforms()), platforms);
    } finally {
      await other.close();
    }
  });
});

// The tenths of a share, as the command line's summary picture labels them.
const SHARE_LABELS = Array.from({ length: 11 }, (_, tenth) => `${tenth * 10}%`);

test('the summary maps of the pass are the command line\'s, the shares on a scale of tenths', async () => {
  await withPlanner(async (page) => {
    await load(page, pass.document);
    const cases = [
      ['best', nativeSummaries.best], ['median', nativeSummaries.median], ['worst', nativeSummaries.worst],
      ['coverage', nativeSummaries.coverage], ['below', nativeSummaries.below],
    ];
    for (const [name, expected] of cases) {
      await page.evaluate(([summary, threshold]) => window.velmoraPlanner.setSummary(summary, threshold),
        [name, SUMMARY_THRESHOLD]);
      assert.deepEqual(await page.evaluate(() => window.velmoraPlanner.summary()),
        { name, threshold: name === 'below' ? SUMMARY_THRESHOLD : null });
      assertClose((await pageMap(page)).gdop, expected, MAP_TOLERANCE, name, SINGULAR_GROWTH);
      const scale = await levelsShown(page);
      if (name === 'coverage' || name === 'below') {
        assert.deepEqual(scale, { levels: SHARE_LABELS.map((_, tenth) => tenth / 10), logarithmic: false,
          labels: SHARE_LABELS }, name);
      } else {
        assert.ok(scale.labels.every((label) => / k?m$/.test(label)), `${name}: ${scale.labels}`);
      }
      if (name === 'median' || name === 'below') {
        await page.screenshot({ path: path.join(settings.artifacts, `time-summary-${name}.png`) });
      }
    }
    // The pass has a fix at every node all the time, each below 2 km only
    // some of the time, and the best below the worst.
    assert.ok(nativeSummaries.coverage.every((share) => share === 1));
    assert.ok(nativeSummaries.below.every((share) => share > 0 && share < 1));
    assert.ok(nativeSummaries.best.every((best, n) => best < nativeSummaries.worst[n]));
    assert.equal(await page.locator('.velmora-time select').inputValue(), 'below');
    assert.deepEqual(await accessibilityFindings(page), []);
    // The slider goes back to the map at its epoch.
    await setEpoch(page, 3);
    assert.deepEqual(await page.evaluate(() => window.velmoraPlanner.summary()), { name: 'epoch', threshold: null });
    await setEpoch(page, native.mapped[0]);
    assertClose((await pageMap(page)).gdop, native.maps[0], MAP_TOLERANCE, 'the epoch after a summary');
  });
});

test('a share-below threshold not above 0 m or a summary not known is refused, at its input', async () => {
  await withPlanner(async (page) => {
    await load(page, pass.document);
    await page.evaluate(() => window.velmoraPlanner.setSummary('median'));
    const refusals = [
      ['below', 0, 'threshold must be > 0 m, got "0"'],
      ['below', -5, 'threshold must be > 0 m, got "-5"'],
      ['below', 'two km', 'threshold must be > 0 m, got "two km"'],
      ['mean', 1, 'summary must be one of epoch, best, median, worst, coverage, below, got "mean"'],
    ];
    for (const [name, threshold, message] of refusals) {
      const thrown = await page.evaluate(([summary, value]) => {
        try {
          window.velmoraPlanner.setSummary(summary, value);
          return null;
        } catch (error) {
          return error.message;
        }
      }, [name, threshold]);
      assert.equal(thrown, message);
    }
    // Typed at its input: the message beside it, the map as it was.
    await page.locator('.velmora-time select').selectOption('below');
    const input = page.getByRole('textbox', { name: 'threshold, m' });
    await input.fill('-5');
    await input.press('Enter');
    await settled(page);
    const fault = page.locator('#summary-threshold-fault');
    assert.equal(await fault.textContent(), 'threshold must be > 0 m, got "-5"');
    assert.equal(await fault.isVisible(), true);
    assert.equal(await input.getAttribute('aria-invalid'), 'true');
    assert.deepEqual(await page.evaluate(() => window.velmoraPlanner.summary()), { name: 'median', threshold: null });
    assert.deepEqual(await accessibilityFindings(page), []);
    await input.fill('1500');
    await input.press('Enter');
    await settled(page);
    assert.equal(await fault.isVisible(), false);
    assert.deepEqual(await page.evaluate(() => window.velmoraPlanner.summary()), { name: 'below', threshold: 1500 });
  });
});

test('the summary chosen is kept in the address and local storage; one read back is checked as on the page', async () => {
  await withPlanner(async (page) => {
    await load(page, pass.document);
    await page.evaluate(() => window.velmoraPlanner.setSummary('below', 1500));
    await settled(page);
    await page.evaluate(() => window.velmoraPlanner.persisted());
    const below = (await pageMap(page)).gdop;
    const other = await newPage();
    try {
      await other.goto(page.url());
      await other.waitForSelector('body[data-ready="true"]', { timeout: 60_000 });
      await settled(other);
      assert.deepEqual(await other.evaluate(() => window.velmoraPlanner.summary()), { name: 'below', threshold: 1500 });
      assert.equal(await other.locator('.velmora-time select').inputValue(), 'below');
      assert.deepEqual((await pageMap(other)).gdop, below);
      // A summary the page does not know, left in local storage (as in an
      // address edited by hand), opens at the epoch's map and says why.
      await other.evaluate(async () => {
        await window.velmoraPlanner.persisted();
        const saved = JSON.parse(localStorage.getItem('velmora-planner'));
        localStorage.setItem('velmora-planner', JSON.stringify({ ...saved, summary: { name: 'mean', threshold: null } }));
      });
      await other.goto(page.url().split('#')[0]);
      await other.waitForSelector('body[data-ready="true"]', { timeout: 60_000 });
      await settled(other);
      assert.deepEqual(await other.evaluate(() => window.velmoraPlanner.summary()), { name: 'epoch', threshold: null });
      assert.match(await other.locator('#problem').innerText(), /summary must be one of .*, got "mean"/);
    } finally {
      await other.close();
    }
  });
});

test('the colour scale is one over the span while playing, unless the levels are given', async () => {
  await withPlanner(async (page) => {
    await load(page, pass.document);
    // At the scenario's epoch, the map's own levels, as the command line's
    // picture has them.
    const own = await levelsShown(page);
    await setEpoch(page, 0);
    const span = await levelsShown(page);
    assert.notDeepEqual(span.levels, own.levels);
    // The command line's animation's scale.
    assert.deepEqual({ levels: span.levels, logarithmic: span.logarithmic },
      { levels: nativeSummaries.animationLevels, logarithmic: nativeSummaries.logarithmic });
    const label = page.locator('.velmora-time output');
    await page.click('.velmora-time button');
    const seen = new Set();
    for (let n = 0; n < 4; n++) {
      const shown = await label.textContent();
      await page.waitForFunction((before) => document.querySelector('.velmora-time output').textContent !== before,
        shown);
      await settled(page);
      seen.add(await label.textContent());
      assert.deepEqual(await levelsShown(page), span, `at ${await label.textContent()}`);
    }
    await page.click('.velmora-time button');
    assert.ok(seen.size >= 3, `played through ${[...seen]}`);
    for (const k of [0, 40]) {
      await setEpoch(page, k);
      assert.deepEqual(await levelsShown(page), span, `epoch ${k}`);
    }
    // The levels of the panel win at every epoch.
    await page.fill('#display-levels', '500,1000,4000');
    await settled(page);
    for (const k of [0, 20]) {
      await setEpoch(page, k);
      assert.deepEqual((await levelsShown(page)).levels, [500, 1000, 4000], `epoch ${k}`);
    }
  });
});
