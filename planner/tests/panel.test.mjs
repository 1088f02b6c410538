// The panel in headless chromium: the results against `velmora ellipse`,
// every platform form and the general model edited, the scenario kept in
// the address and in local storage, undo and redo, the warning before
// leaving unsaved changes, and axe-core on each new part.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, test } from 'node:test';
import {
  accessibilityFindings, drag, load, pageDocument, pageErrors, python, settings, settled,
  sharedBrowser,
} from './browser.mjs';
import { examplesFolder, plannerExamples } from '../examples.mjs';

const examples = plannerExamples();
const exampleDocument = (name) => structuredClone(examples.find((example) => example.name === name).document);

const { withPlanner, newPage } = sharedBrowser();
let outputs;
before(async () => {
  outputs = mkdtempSync(path.join(os.tmpdir(), 'velmora-panel-'));
});
after(async () => {
  if (outputs) rmSync(outputs, { recursive: true, force: true });
});

const field = (page, key) => page.locator(`[data-field="${key}"]`);

// What `velmora ellipse` prints of the emitters: its lines but the files
// written and a general scenario's signal.
function commandLineResults(file) {
  return python(['velmora', 'ellipse', path.join(examplesFolder, file), '-o', outputs], undefined, '-m')
    .split('\n').filter((line) => line && !/^(wrote|removed|signal:) /.test(line));
}

describe('the results table', () => {
  for (const { name, file } of examples) {
    test(`${name}: each emitter's GDOP and ellipses are the lines velmora ellipse prints`, async () => {
      await withPlanner(async (page) => {
        await page.selectOption('#examples', name);
        await settled(page);
        const { emitters, lines } = await page.evaluate(() => window.velmoraPlanner.results());
        assert.deepEqual(lines, commandLineResults(file));
        // The table shows the same numbers, a group per emitter.
        const groups = page.locator('#results tbody');
        assert.equal(await groups.count(), emitters.length);
        for (const [k, emitter] of emitters.entries()) {
          const text = await groups.nth(k).innerText();
          assert.ok(text.startsWith(`${emitter.emitter}: ${emitter.noFix ? `no fix: ${emitter.noFix}` : 'GDOP'}`), text);
          assert.equal(await groups.nth(k).locator('tr').count(), 1 + (emitter.noFix ? 0 : emitter.ellipses.length));
        }
      });
    });
  }

  test('an emitter without a fix says why in the table, with no number', async () => {
    await withPlanner(async (page) => {
      // The northern emitters see the relays below 35 degrees.
      await load(page, { ...exampleDocument('east-asia-dtfo'), elevationMask: 35 });
      const { emitters } = await page.evaluate(() => window.velmoraPlanner.results());
      const blind = emitters.filter((emitter) => emitter.noFix);
      assert.ok(blind.length > 0 && blind.length < emitters.length, 'some emitters have no fix');
      for (const emitter of blind) {
        assert.ok(Number.isNaN(emitter.gdop));
        const row = page.locator('#results tbody', { hasText: `${emitter.emitter}: no fix:` });
        assert.equal(await row.locator('tr').count(), 1);
        assert.doesNotMatch(await row.innerText(), /\d m\b|km/);
      }
    });
  });
});

describe('every platform form and the general model in the panel', () => {
  // A field typed in, and what the scenario read then shows.
  const cases = [
    { example: 'geo-pair-dtfo', key: 'platforms.0.geostationary.longitude', text: '101.5',
      check: (parsed) => Math.abs(parsed.platforms[0].longitude - 101.5) < 1e-9 },
    { example: 'kepler-2dfo', key: 'platforms.1.kepler.raan', text: '357.075',
      check: (parsed, before) => Math.abs(parsed.platforms[1].longitude - before.platforms[1].longitude - 10) < 0.5 },
    { example: 'aircraft-2dfo', key: 'platforms.2.velocityEnu.1', text: '0',
      check: (parsed, before) => parsed.platforms[2].velocity.some((v, n) => v !== before.platforms[2].velocity[n]) },
    // Without an epoch the start of the time span is the epoch.
    { example: 'aircraft-2dfo', key: 'time.start', text: '2024-03-21T02:05:00Z',
      check: (parsed) => parsed.epoch === '2024-03-21T02:05:00Z' },
    { example: 'geo-pair-dtfo', key: 'epoch', text: '2024-03-21T06:00:00Z',
      check: (parsed) => parsed.epoch === '2024-03-21T06:00:00Z' },
    { example: 'general-aoa-tdoa', key: 'platforms.0.geodetic.latitude', text: '54.3',
      check: (parsed) => Math.abs(parsed.platforms[0].latitude - 54.3) < 1e-9 },
    { example: 'general-ground-tdoa', key: 'emitterHeight', text: '500' },
    { example: 'general-ground-tdoa', key: 'sigmaHeight', text: '30' },
    { example: 'general-geo-dtfo', key: 'references.0.sigmaTime', text: '1e-6' },
    { example: 'general-aoa-tdoa', key: 'measurements.0.sigma', text: '3' },
  ];

  test('each platform shows the fields of its form as the registry describes it', async () => {
    const cases = [['dtfo', 'position'], ['aircraft-2dfo', 'geodetic'], ['geo-pair-dtfo', 'geostationary'],
      ['kepler-2dfo', 'kepler'], ['leo-pass-2dfo', 'tle']];
    await withPlanner(async (page) => {
      const forms = await page.evaluate(() => window.velmoraPlanner.models().forms);
      for (const [example, name] of cases) {
        await load(page, exampleDocument(example));
        const form = forms.find((f) => f.form === name);
        const below = (table, list, fields) => fields.map((f, n) => `platforms.0.${table}.${list ? n : f.name}`);
        const expected = ['platforms.0.name', ...below(name, form.list, form.fields),
          ...(form.companion ? below(form.companion.name, true, form.companion.fields) : [])];
        const shown = await page.locator('fieldset', { has: page.locator('legend', { hasText: /^platforms\[0\]$/ }) })
          .locator('[data-field]').evaluateAll((inputs) => inputs.map((input) => input.dataset.field));
        assert.deepEqual(shown, expected, name);
      }
      // The page propagates a TLE by SGP4: it is read, and shown to be edited.
      assert.deepEqual(await pageErrors(page), []);
      assert.match(await field(page, 'platforms.0.tle.0').inputValue(), /^1 99001U/);
    });
  });

  test('each field edited changes the document, the map and the results, and the C++ API reads it', async () => {
    await withPlanner(async (page) => {
      for (const { example, key, text, check } of cases) {
        await page.selectOption('#examples', example);
        await settled(page);
        const before = await page.evaluate(() => ({ parsed: window.velmoraPlanner.parsed(),
          lines: window.velmoraPlanner.results().lines, map: Array.from(window.velmoraPlanner.map().gdop.slice(0, 2000)) }));
        await field(page, key).fill(text);
        await settled(page);
        assert.deepEqual(await pageErrors(page), [], `${example} ${key}`);
        const after = await page.evaluate(() => ({ parsed: window.velmoraPlanner.parsed(),
          lines: window.velmoraPlanner.results().lines, map: Array.from(window.velmoraPlanner.map().gdop.slice(0, 2000)) }));
        const path = key.split('.').map((part) => (/^\d+$/.test(part) ? Number(part) : part));
        const value = path.reduce((table, part) => table?.[part], await pageDocument(page));
        assert.equal(value, /^[\d.e+-]+$/.test(text) ? Number(text) : text, `${example} ${key} in the document`);
        if (check) assert.ok(check(after.parsed, before.parsed), `${example} ${key} as read`);
        else assert.notDeepEqual(after.map, before.map, `${example} ${key} changes the map`);
      }
    });
  });

  test('a general scenario\'s measurements change kind, are added and removed, and a bad one is named', async () => {
    await withPlanner(async (page) => {
      await page.selectOption('#examples', 'general-ground-tdoa');
      await settled(page);
      const count = (await pageDocument(page)).measurements.length;
      await page.click('#add-measurement');
      await settled(page);
      const added = (await pageDocument(page)).measurements;
      assert.equal(added.length, count + 1);
      assert.equal(added[count].kind, 'tdoa');
      assert.deepEqual(await pageErrors(page), []);
      await field(page, `measurements.${count}.between`).fill('Munich, nowhere');
      await settled(page);
      const [error] = await pageErrors(page);
      assert.equal(error.field, `measurements[${count}].between[1]`);
      assert.equal(await page.locator(`[data-field="measurements.${count}.between"]`).getAttribute('aria-invalid'), 'true');
      await page.selectOption(`#field-measurements-${count}-kind`, 'azimuth');
      await settled(page);
      assert.equal(await field(page, `measurements.${count}.at`).count(), 1, 'an angle is measured at a platform');
      await page.click(`#remove-measurement-${count}`);
      await settled(page);
      assert.equal((await pageDocument(page)).measurements.length, count);
      assert.deepEqual(await pageErrors(page), []);
      await page.screenshot({ path: path.join(settings.artifacts, 'panel-general.png'), fullPage: true });
    });
  });

  test('a general scenario on a DEM is refused at its field: the page reads no GeoTIFF', async () => {
    await withPlanner(async (page) => {
      await load(page, { ...exampleDocument('general-ground-tdoa'), surface: { dem: 'tibet-dem.tif' } });
      assert.deepEqual(await pageErrors(page), [{ field: 'surface.dem',
        message: 'surface.dem: the planner reads no DEM; map "tibet-dem.tif" with the velmora command line' }]);
    });
  });
});

describe('the state', () => {
  test('the address holds the scenario, compressed, and opens it again exactly', async () => {
    await withPlanner(async (page) => {
      await page.selectOption('#examples', 'general-aoa-tdoa');
      await settled(page);
      await field(page, 'emitters.0.latitude').fill('55.123456789');
      await page.selectOption('#metric', 'cep50');
      await page.uncheck('#layer-borders');
      await settled(page);
      await page.evaluate(() => window.velmoraPlanner.persisted());
      const address = page.url();
      const hash = new URL(address).hash;
      assert.match(hash, /^#s=[A-Za-z0-9_-]+$/);
      const [document, display] = [await pageDocument(page), await page.evaluate(() => window.velmoraPlanner.display())];
      assert.ok(hash.length < JSON.stringify(document).length, 'compressed');
      const other = await newPage();
      try {
        await other.goto(address);
        await other.waitForSelector('body[data-ready="true"]', { timeout: 60_000 });
        await settled(other);
        assert.deepEqual(await pageDocument(other), document);
        assert.deepEqual(await other.evaluate(() => window.velmoraPlanner.display()), display);
        assert.equal(await other.locator('#metric').inputValue(), 'cep50');
        assert.equal(await other.locator('#layer-borders').isChecked(), false);
        // A hash that does not decode is said, and the first example opens.
        await other.goto(`${address.split('#')[0]}#s=not-deflated`);
        await other.reload();
        await other.waitForSelector('body[data-ready="true"]', { timeout: 60_000 });
        assert.match(await other.locator('#problem').innerText(), /the scenario in the address does not decode/);
      } finally {
        await other.close();
      }
    });
  });

  test('local storage keeps the scenario across a reload', async () => {
    const page = await newPage();
    try {
      const index = pathToFileURL(path.join(settings.site, 'index.html')).href;
      await page.goto(index);
      await page.waitForSelector('body[data-ready="true"]', { timeout: 60_000 });
      await page.evaluate((d) => window.velmoraPlanner.load(d), exampleDocument('2dfo'));
      await field(page, 'errors.sigmaFreq').fill('0.25');
      await settled(page);
      await page.evaluate(() => window.velmoraPlanner.persisted());
      const document = await pageDocument(page);
      // The bare address: only local storage holds it.
      await page.goto(index);
      await page.waitForSelector('body[data-ready="true"]', { timeout: 60_000 });
      assert.deepEqual(await pageDocument(page), document);
      assert.equal(await field(page, 'errors.sigmaFreq').inputValue(), '0.25');
    } finally {
      await page.close();
    }
  });

  test('undo and redo go back and forth through the edits, by keys and buttons; typing in a field is one step', async () => {
    await withPlanner(async (page) => {
      await load(page, exampleDocument('dtfo'));
      const original = await pageDocument(page);
      assert.equal(await page.locator('#undo').isDisabled(), true);
      await field(page, 'errors.sigmaPos').focus();
      await page.keyboard.press('End');
      await page.keyboard.type('50', { delay: 10 });
      const typed = await pageDocument(page);
      assert.equal(typed.errors.sigmaPos, Number(`${original.errors.sigmaPos}50`));
      await page.click('#add-emitter');
      await page.selectOption('#metric', 'semimajor');
      await settled(page);
      const last = await pageDocument(page);
      await page.locator('#map').click({ position: { x: 5, y: 400 } });
      await page.keyboard.press('Control+z');
      await settled(page);
      assert.equal(await page.evaluate(() => window.velmoraPlanner.display().metric), 'gdop');
      await page.keyboard.press('Control+z');
      await settled(page);
      assert.deepEqual(await pageDocument(page), typed, 'the emitter added is undone');
      await page.click('#undo');
      await settled(page);
      assert.deepEqual(await pageDocument(page), original, 'the typing is one step');
      assert.equal(await page.locator('#undo').isDisabled(), true);
      assert.equal(await field(page, 'errors.sigmaPos').inputValue(), String(original.errors.sigmaPos));
      await page.keyboard.press('Control+Shift+z');
      await page.click('#redo');
      await page.keyboard.press('Control+Shift+Z');
      await settled(page);
      assert.deepEqual(await pageDocument(page), last);
      assert.equal(await page.locator('#metric').inputValue(), 'semimajor');
      assert.equal(await page.locator('#redo').isDisabled(), true);
      // A drag is one step.
      await drag(page, 'emitters.0', 60, 40);
      assert.notDeepEqual(await pageDocument(page), last);
      await page.click('#undo');
      await settled(page);
      assert.deepEqual(await pageDocument(page), last);
    });
  });

  test('leaving asks first while the document differs from the one opened or saved', async () => {
    const cases = [
      { change: async () => {}, asks: false },
      { change: (page) => field(page, 'title').fill('changed'), asks: true },
      { change: async (page) => {
        await field(page, 'title').fill('changed');
        await Promise.all([page.waitForEvent('download'), page.click('#save')]);
      }, asks: false },
      { change: async (page) => {
        await field(page, 'title').fill('changed');
        await field(page, 'title').fill(exampleDocument('dtfo').title);
      }, asks: false },
    ];
    // Headless chromium closes a page without showing the browser's own
    // dialog: the page's handler is asked, as the browser asks it.
    const asked = (page) => page.evaluate(() => {
      const event = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    });
    await withPlanner(async (page) => {
      for (const [k, { change, asks }] of cases.entries()) {
        await load(page, exampleDocument('dtfo'));
        await change(page);
        assert.equal(await asked(page), asks, `case ${k}`);
      }
      // A document opened from the address or local storage counts as opened.
      await field(page, 'title').fill('changed again');
      await page.evaluate(() => window.velmoraPlanner.persisted());
      await page.reload();
      await page.waitForSelector('body[data-ready="true"]', { timeout: 60_000 });
      assert.equal(await asked(page), false, 'reopened');
    });
  });
});

test('the new parts of the panel have no serious accessibility fault, on a wide screen and a phone', async () => {
  for (const viewport of [{ width: 1280, height: 800 }, { width: 390, height: 844 }]) {
    await withPlanner(async (page) => {
      await page.setViewportSize(viewport);
      await page.selectOption('#examples', 'general-geo-dtfo');
      await settled(page);
      assert.deepEqual(await accessibilityFindings(page), []);
      for (const name of ['metric', 'levels m', 'colour range low m', 'colour range high m', 'coloured field']) {
        assert.equal(await page.getByLabel(name, { exact: true }).count(), 1, name);
      }
      if (viewport.width < 600) await page.click('#drawer');
      await page.screenshot({ path: path.join(settings.artifacts, `panel-${viewport.width}.png`) });
    });
  }
});
