// The planner as its user sees it, in headless chromium: the PNG export
// against the screen, views across the antimeridian, refused files, every
// bad field at once, the closest zoom, the keyboard and the phone.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, describe, test } from 'node:test';
import {
  accessibilityFindings, countPixels, load, pageDocument, pageErrors, pngPixels, settings, settled,
  sharedBrowser,
} from './browser.mjs';
import { plannerExamples } from '../examples.mjs';

const examples = plannerExamples();
const exampleDocument = (name) => structuredClone(examples.find((example) => example.name === name).document);

const { withPlanner, newPage } = sharedBrowser();

// The fraction of the pixels of two PNG pictures of one size (bytes or
// data URLs) whose colours differ by more than `tolerance` in a channel,
// within `box` ({x, y, width, height}, the whole picture without one).
async function differingFraction(page, first, second, box = null, tolerance = 40) {
  const pixels = [await pngPixels(page, first, box), await pngPixels(page, second, box)];
  if (pixels[0].size.join() !== pixels[1].size.join()) return { sizes: pixels.map((p) => p.size) };
  const [a, b] = [pixels[0].data, pixels[1].data];
  let differing = 0;
  for (let n = 0; n < a.length; n += 4) {
    if ([0, 1, 2].some((c) => Math.abs(a[n + c] - b[n + c]) > tolerance)) differing += 1;
  }
  return { fraction: differing / (a.length / 4) };
}

// The box of an element relative to the map's corner.
async function boxInMap(page, selector) {
  const [box, frame] = [await page.locator(selector).boundingBox(), await page.locator('#map').boundingBox()];
  return { x: Math.round(box.x - frame.x), y: Math.round(box.y - frame.y),
    width: Math.round(box.width), height: Math.round(box.height) };
}

describe('the PNG export', () => {
  // The land under the field (dtfo is all land), over land and sea, and a
  // mask's hatching.
  for (const name of ['east-asia-dtfo', 'dtfo', 'geo-pair-dtfo']) {
    test(`${name}: the export is the view, with its legend, colour bar and scale bar`, async () => {
      await withPlanner(async (page) => {
        await load(page, exampleDocument(name));
        const exported = await page.evaluate(() => window.velmoraPlanner.exportPng());
        assert.match(exported, /^data:image\/png;base64,/);
        writeFileSync(path.join(settings.artifacts, `export-${name}.png`),
          Buffer.from(exported.split(',')[1], 'base64'));
        // The zoom buttons are no part of the picture.
        await page.locator('.leaflet-control-zoom').evaluate((zoom) => { zoom.style.visibility = 'hidden'; });
        const screen = await page.locator('#map').screenshot();
        const whole = await differingFraction(page, exported, screen);
        assert.ok(whole.fraction < 0.01, `${name}: ${JSON.stringify(whole)} of the pixels differ`);
        // Text drawn on a canvas and by the page differ at the edges of
        // the glyphs: the small scale bar is mostly its label.
        for (const [part, most] of [['.velmora-legend', 0.05], ['.velmora-colour-bar', 0.05],
          ['.leaflet-control-scale-line', 0.25]]) {
          const box = await boxInMap(page, part);
          assert.ok(box.width > 20 && box.height > 10, `${part} is shown: ${JSON.stringify(box)}`);
          const within = await differingFraction(page, exported, screen, box);
          assert.ok(within.fraction < most, `${name}: ${part}: ${within.fraction} of its pixels differ`);
        }
        // The button writes the same picture.
        const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export-png')]);
        const written = readFileSync(await download.path());
        assert.equal(written.toString('base64'), exported.split(',')[1]);
      });
    });
  }
});

test('the layers ticked are what the map, its legend and the PNG export show', async () => {
  // Each layer with the legend's entries that go with it.
  const cases = [
    { off: ['field'], entries: ['no fix'] },
    { off: ['contours', 'hatching'], entries: ['contour line', 'a platform below the mask'] },
    { off: ['borders'], entries: ['coast', 'border'] },
    { off: ['ellipses'], entries: ['error ellipse'] },
  ];
  await withPlanner(async (page) => {
    await load(page, exampleDocument('geo-pair-dtfo'));
    await page.locator('.leaflet-control-zoom').evaluate((zoom) => { zoom.style.visibility = 'hidden'; });
    const legend = () => page.locator('.velmora-legend').getAttribute('aria-label');
    const everything = await page.evaluate(() => window.velmoraPlanner.exportPng());
    const allEntries = await legend();
    // The contour lines carry their levels' labels, none over another.
    const labelsShown = () => page.evaluate(() => window.velmoraPlanner.contourLabels());
    const labels = await labelsShown();
    const levelLabels = (await page.evaluate(() => window.velmoraPlanner.levels())).labels;
    assert.ok(labels.length >= 2, `labels: ${JSON.stringify(labels)}`);
    for (const [k, label] of labels.entries()) {
      assert.ok(levelLabels.includes(label.text), label.text);
      assert.ok(labels.slice(0, k).every((other) => Math.abs(other.x - label.x) > 20
        || Math.abs(other.y - label.y) > 12), `${label.text} over another`);
    }
    for (const { off, entries } of cases) {
      for (const layer of off) await page.uncheck(`#layer-${layer}`);
      await settled(page);
      const exported = await page.evaluate(() => window.velmoraPlanner.exportPng());
      const screen = await page.locator('#map').screenshot();
      const whole = await differingFraction(page, exported, screen);
      assert.ok(whole.fraction < 0.01, `${off}: ${JSON.stringify(whole)} of the pixels differ from the view`);
      assert.ok((await differingFraction(page, exported, everything)).fraction > 0, `${off} leaves the picture`);
      const shown = (await legend()).split('; ');
      for (const entry of entries) {
        assert.ok(allEntries.split('; ').includes(entry), `${entry} is in the whole legend`);
        assert.ok(!shown.includes(entry), `${off}: the legend has no ${entry}`);
      }
      writeFileSync(path.join(settings.artifacts, `layers-without-${off.join('-')}.png`),
        Buffer.from(exported.split(',')[1], 'base64'));
      if (off.includes('contours')) assert.deepEqual(await labelsShown(), []);
      for (const layer of off) await page.check(`#layer-${layer}`);
      await settled(page);
    }
    assert.equal(await legend(), allEntries);
    assert.deepEqual(await labelsShown(), labels);
  });
});

// Relays at 175 E and 175 W, a reference on Fiji and emitters either side
// of the antimeridian, mapped from 170 E to 170 W; errors large enough
// for the ellipses to show at the whole area.
function acrossTheAntimeridian() {
  const source = exampleDocument('geo-pair-dtfo');
  delete source.time;
  return {
    ...source,
    errors: { sigmaTime: 1e-4, sigmaFreq: 1, sigmaPos: 1e5, sigmaVel: 1 },
    platforms: [{ name: 'relay 175E', geostationary: { longitude: 175 } },
      { name: 'relay 175W', geostationary: { longitude: -175, inclination: 2, drift: 0.02 } }],
    reference: { name: 'Suva', longitude: 178.44, latitude: -18.14, height: 10 },
    emitters: [{ name: 'west', longitude: 176, latitude: -12, probabilities: [0.5] },
      { name: 'east', longitude: -179.5, latitude: -24, probabilities: [0.5] }],
    map: { latStart: -35, latEnd: 5, lonStart: 170, lonEnd: -170, step: 0.1 },
  };
}

// The centre of a marker relative to the map's corner.
async function markerCentre(page, role) {
  const box = await boxInMap(page, `[data-role="${role}"]`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

test('across the antimeridian every marker, ellipse and coastline shows where it is', async () => {
  await withPlanner(async (page) => {
    await load(page, acrossTheAntimeridian());
    assert.deepEqual(await pageErrors(page), []);
    const frame = await page.locator('#map').boundingBox();
    const centres = {};
    for (const role of ['reference', 'platforms.0', 'platforms.1', 'emitters.0', 'emitters.1']) {
      centres[role] = await markerCentre(page, role);
      const { x, y } = centres[role];
      assert.ok(x > 0 && x < frame.width && y > 0 && y < frame.height, `${role} at ${x}, ${y}`);
    }
    // East of 180 is east on the screen.
    assert.ok(centres['platforms.1'].x > centres['platforms.0'].x + 50, JSON.stringify(centres));
    assert.ok(centres['emitters.1'].x > centres['emitters.0'].x + 20, JSON.stringify(centres));
    const screen = await page.locator('#map').screenshot();
    // No band of land round the world at Fiji's latitude (its ring across
    // the antimeridian at 16.5 S filled the long way round): the Coral Sea
    // from 155 E to 165 E, 16 S to 17 S, shows the sea and a few reefs,
    // no line ten degrees long.
    const perDegree = (centres['platforms.1'].x - centres['platforms.0'].x) / 10;
    const suva = centres.reference;
    const westOf = (longitude) => centres['platforms.0'].x - (175 - longitude) * perDegree;
    const band = await countPixels(page, screen, 'tinted', { x: westOf(155), y: suva.y - 2.3 * perDegree,
      width: 10 * perDegree, height: 1.2 * perDegree });
    assert.ok(band < 2 * perDegree, `${band} pixels of land in the Coral Sea`);
    await page.screenshot({ path: path.join(settings.artifacts, 'antimeridian.png') });
    for (const role of ['emitters.0', 'emitters.1']) {
      const { x, y } = centres[role];
      const red = await countPixels(page, screen, 'ellipse', { x: x - 60, y: y - 60, width: 120, height: 120 })
        - await countPixels(page, screen, 'ellipse', { x: x - 9, y: y - 9, width: 18, height: 18 });
      assert.ok(red > 40, `${role}: ${red} pixels of its ellipse`);
    }

    // Zoomed out: the Americas east of the relays, and no band of land
    // round the world along the rings that cross the antimeridian.
    const { x, y } = centres['platforms.1'];
    await page.mouse.move(frame.x + x, frame.y + y);
    for (let n = 0; n < 4; n++) await page.mouse.wheel(0, 400);
    await settled(page);
    const world = await page.locator('#map').screenshot();
    await page.screenshot({ path: path.join(settings.artifacts, 'antimeridian-world.png') });
    const relay = await markerCentre(page, 'platforms.1');
    assert.ok(relay.x > 0 && relay.x < frame.width, `the relay at 175 W at x ${relay.x}`);
    const east = await countPixels(page, world, 'land',
      { x: relay.x + 100, y: 0, width: frame.width - relay.x - 100, height: frame.height });
    assert.ok(east > 1000, `${east} pixels of land east of 175 W`);
  });
});

test('an emitter added at the view\'s centre across the antimeridian shows there, the next beside it', async () => {
  await withPlanner(async (page) => {
    await load(page, acrossTheAntimeridian());
    const frame = await page.locator('#map').boundingBox();
    const count = (await pageDocument(page)).emitters.length;
    const shown = [];
    for (let n = 0; n < 2; n++) {
      await page.click('#add-emitter');
      await settled(page);
      const added = (await pageDocument(page)).emitters.at(-1);
      assert.ok(added.longitude >= -180 && added.longitude < 180, `longitude ${added.longitude}`);
      shown.push(await markerCentre(page, `emitters.${count + n}`));
    }
    assert.ok(Math.abs(shown[0].x - frame.width / 2) <= 2 && Math.abs(shown[0].y - frame.height / 2) <= 2,
      `the first at ${JSON.stringify(shown[0])}, the centre ${frame.width / 2}, ${frame.height / 2}`);
    assert.ok(Math.hypot(shown[1].x - shown[0].x, shown[1].y - shown[0].y) >= 15,
      `the second at ${JSON.stringify(shown[1])}, not on the first`);
  });
});

test('every bad field is marked at its input, tied to its message, and the map says it is out of date', async () => {
  await withPlanner(async (page) => {
    await load(page, exampleDocument('east-asia-dtfo'));
    const bad = [
      { input: 'errors.sigmaTime', text: 'fast' },
      { input: 'reference.latitude', text: '91' },
      { input: 'emitters.1.longitude', text: '' },
      { input: 'map.step', text: '-0.5' },
    ];
    const originals = [];
    for (const { input, text } of bad) {
      const box = page.locator(`input[data-field="${input}"]`);
      originals.push(await box.inputValue());
      await box.fill(text);
    }
    await settled(page);
    const errors = await pageErrors(page);
    assert.equal(errors.length, bad.length, JSON.stringify(errors));
    const shown = [];
    for (const { input } of bad) {
      const box = page.locator(`input[data-field="${input}"]`);
      assert.equal(await box.getAttribute('aria-invalid'), 'true', input);
      const described = await box.getAttribute('aria-describedby');
      shown.push(await page.locator(`[id="${described}"]`).innerText());
    }
    assert.deepEqual(shown.sort(), errors.map((error) => error.message).sort());
    const stale = page.locator('#stale');
    assert.ok(await stale.isVisible());
    // The fields named by their paths in the scenario.
    const notice = await stale.innerText();
    assert.match(notice, /^Out of date/);
    for (const name of ['errors.sigmaTime', 'reference.latitude', 'emitters[1].longitude', 'map.step']) {
      assert.ok(notice.includes(name), `${name} in "${notice}"`);
    }
    await page.screenshot({ path: path.join(settings.artifacts, 'bad-fields.png') });
    // Mended one by one, the marks go with their fields.
    for (const [k, { input }] of bad.entries()) {
      await page.locator(`input[data-field="${input}"]`).fill(originals[k]);
      await settled(page);
      assert.equal((await pageErrors(page)).length, bad.length - k - 1, input);
    }
    assert.equal(await page.locator('[aria-invalid="true"]').count(), 0);
    assert.ok(!(await stale.isVisible()));
    assert.deepEqual(await pageDocument(page), exampleDocument('east-asia-dtfo'));
  });
});

test('zooming in stops at a view the map is still drawn for', async () => {
  await withPlanner(async (page) => {
    await load(page, exampleDocument('dtfo'));
    const zoomIn = page.locator('.leaflet-control-zoom-in');
    let clicks = 0;
    while (!(await zoomIn.getAttribute('class')).includes('leaflet-disabled') && clicks < 40) {
      await zoomIn.click();
      clicks += 1;
    }
    await settled(page);
    assert.ok(clicks < 40, 'the button is disabled at the closest zoom');
    assert.doesNotMatch(await page.locator('#status').innerText(), /^map:/);
    const map = await page.evaluate(() => {
      const m = window.velmoraPlanner.map();
      return { rows: m.rows, columns: m.columns, step: m.step, finite: Array.from(m.gdop).filter(Number.isFinite).length };
    });
    assert.ok(map.rows > 100 && map.columns > 100 && map.finite === map.rows * map.columns, JSON.stringify(map));
  });
});

describe('the keyboard', () => {
  test('arrow keys go through the examples menu without opening one; Enter opens it', async () => {
    await withPlanner(async (page) => {
      const first = await pageDocument(page);
      const menu = page.locator('#examples');
      assert.equal(await menu.inputValue(), 'east-asia-dtfo', 'the menu shows the example open');
      await menu.focus();
      for (let n = 0; n < 3; n++) await page.keyboard.press('ArrowDown');
      await settled(page);
      assert.deepEqual(await pageDocument(page), first, 'no example opened');
      const chosen = await menu.inputValue();
      assert.notEqual(chosen, 'east-asia-dtfo');
      await page.keyboard.press('Enter');
      await settled(page);
      assert.deepEqual(await pageDocument(page), exampleDocument(chosen));
      assert.equal(await menu.inputValue(), chosen);
    });
  });

  test('a marker takes the focus and moves by arrow keys, and back again', async () => {
    await withPlanner(async (page) => {
      await load(page, exampleDocument('dtfo'));
      const document0 = await pageDocument(page);
      const marker = page.locator('[data-role="emitters.1"]');
      await marker.focus();
      assert.equal(await page.evaluate(() => document.activeElement.dataset.role), 'emitters.1');
      const box0 = await marker.boundingBox();
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('ArrowUp');
      await settled(page);
      const moved = (await pageDocument(page)).emitters[1];
      assert.ok(moved.longitude > document0.emitters[1].longitude, 'east');
      assert.ok(moved.latitude > document0.emitters[1].latitude, 'north');
      const box1 = await marker.boundingBox();
      assert.deepEqual([Math.round(box1.x - box0.x), Math.round(box1.y - box0.y)], [10, -10]);
      await page.keyboard.press('ArrowLeft');
      await page.keyboard.press('ArrowDown');
      await settled(page);
      assert.deepEqual(await pageDocument(page), document0);
    });
  });
});

test('controls are named by their label and unit, and the page has no serious accessibility fault', async () => {
  await withPlanner(async (page) => {
    await load(page, exampleDocument('east-asia-dtfo'));
    assert.equal(await page.getByRole('textbox', { name: 'sigmaTime s', exact: true }).count(), 1);
    assert.ok(await page.getByRole('textbox', { name: 'latitude °', exact: true }).count() > 1);
    const removes = await page.locator('[id^="remove-emitter-"]').evaluateAll((buttons) =>
      buttons.map((button) => button.getAttribute('aria-label')));
    assert.equal(new Set(removes).size, removes.length, `named apart: ${removes}`);
    assert.ok(removes.every((name) => /^Remove emitter \d+ \(.+\)$/.test(name)), removes.join('; '));
    for (const live of ['#readout', '#messages']) {
      assert.equal(await page.locator(live).getAttribute('aria-live'), 'polite', live);
    }
    assert.deepEqual(await accessibilityFindings(page), []);
  });
});

test('on a phone the map is the screen and the panel a drawer over it', async () => {
  const page = await newPage({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  try {
    await page.goto(pathToFileURL(path.join(settings.site, 'index.html')).href);
    await page.waitForSelector('body[data-ready="true"]', { timeout: 60_000 });
    await settled(page);
    const map = await page.locator('#map').boundingBox();
    assert.deepEqual([map.x, map.y, map.width, map.height], [0, 0, 390, 844]);
    const panel = page.locator('#panel');
    assert.ok((await panel.boundingBox()).x + (await panel.boundingBox()).width <= 0, 'the drawer is closed');
    assert.ok(!(await page.locator('#model').isVisible()) || (await page.locator('#model').boundingBox()).x < 0);
    await page.screenshot({ path: path.join(settings.artifacts, 'phone.png') });
    const drawer = page.locator('#drawer');
    await drawer.click();
    assert.equal(await drawer.getAttribute('aria-expanded'), 'true');
    const open = await panel.boundingBox();
    assert.ok(open.x === 0 && open.width <= 390 && open.width >= 300, JSON.stringify(open));
    await page.locator('input[data-field="errors.sigmaTime"]').fill('1e-6');
    await settled(page);
    assert.deepEqual(await pageErrors(page), []);
    await page.screenshot({ path: path.join(settings.artifacts, 'phone-drawer.png') });
    await drawer.click();
    assert.ok((await panel.boundingBox()).x < 0, 'closed again');
    assert.deepEqual(await page.locator('#map').boundingBox(), map);
  } finally {
    await page.close();
  }
});

test('served over HTTP the page asks for nothing it lacks, and the readout keeps its size', async (t) => {
  const server = createServer(async (request, response) => {
    const file = path.join(settings.site, decodeURIComponent(new URL(request.url, 'http://x').pathname));
    try {
      const body = await readFile(file.endsWith('/') ? path.join(file, 'index.html') : file);
      response.writeHead(200).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  const page = await newPage({ viewport: { width: 1280, height: 800 } });
  const missing = [];
  page.on('response', (response) => {
    if (response.status() >= 400) missing.push(`${response.status()} ${response.url()}`);
  });
  try {
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.waitForSelector('body[data-ready="true"]', { timeout: 60_000 });
    await load(page, { ...exampleDocument('east-asia-dtfo'), elevationMask: 35 });
    await settled(page);
    const fieldsTop = async () => (await page.locator('.fields').boundingBox()).y;
    const top = await fieldsTop();
    // Over an emitter with a fix (five lines), one without (two), and one
    // with a fix again, each in a single jump across the map, round after
    // round: a jump that came within 32 ms of the move before it once left
    // the readout where the pointer had been (a third of the jumps here).
    for (let round = 0; round < 4; round++) {
      for (const role of ['emitters.1', 'emitters.2', 'emitters.3']) {
        const box = await page.locator(`[data-role="${role}"]`).boundingBox();
        const before = await page.locator('#readout').innerText();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height + 3);
        await page.waitForFunction((text) => document.getElementById('readout').innerText !== text, before,
          { timeout: 2000 });
        assert.equal(await fieldsTop(), top, `the fields stay put over ${role}`);
      }
    }
    assert.deepEqual(missing, []);
  } finally {
    await page.close();
  }
});

test('the [map] area is fitted clear of the legend, the colour bar and the zoom buttons', async () => {
  // An emitter at each corner of the area.
  const source = exampleDocument('east-asia-dtfo');
  const { latStart, latEnd, lonStart, lonEnd } = source.map;
  const corners = [[lonStart, latStart], [lonStart, latEnd], [lonEnd, latStart], [lonEnd, latEnd]];
  const document = { ...source, emitters: corners.map(([longitude, latitude], n) => ({
    name: `corner ${n + 1}`, longitude, latitude, probabilities: [0.5] })) };
  for (const [width, height] of [[1280, 800], [1024, 640]]) {
    await withPlanner(async (page) => {
      await page.setViewportSize({ width, height });
      await load(page, document);
      await page.click('#fit');
      await settled(page);
      const controls = await Promise.all(['.velmora-legend', '.velmora-colour-bar', '.leaflet-control-zoom']
        .map(async (selector) => ({ selector, box: await page.locator(selector).boundingBox() })));
      for (let n = 0; n < corners.length; n++) {
        const marker = await page.locator(`[data-role="emitters.${n}"]`).boundingBox();
        const [x, y] = [marker.x + marker.width / 2, marker.y + marker.height / 2];
        for (const { selector, box } of controls) {
          const under = x >= box.x && x <= box.x + box.width && y >= box.y && y <= box.y + box.height;
          assert.ok(!under, `${width}×${height}: corner ${n + 1} at ${x}, ${y} is under ${selector}`);
        }
      }
    });
  }
});

test('on a large window zoomed out the preview during a drag keeps a node per 8 pixels', async () => {
  await withPlanner(async (page) => {
    await page.setViewportSize({ width: 1920, height: 1080 });
    await load(page, exampleDocument('east-asia-dtfo'));
    const frame = await page.locator('#map').boundingBox();
    const [x, y] = [frame.x + frame.width / 2, frame.y + frame.height / 2];
    await page.mouse.move(x, y);
    for (let n = 0; n < 6; n++) await page.mouse.wheel(0, 400);
    await settled(page);
    await page.mouse.down();
    const nodes = [];
    for (let n = 1; n <= 24; n++) {
      await page.mouse.move(x + 5 * n, y + 2 * n);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      nodes.push(await page.evaluate(() => window.velmoraPlanner.map().rows * window.velmoraPlanner.map().columns));
    }
    await page.mouse.up();
    await settled(page);
    // Of the view's map: the world's latitudes fill the view, its
    // longitudes part of it.
    const fewest = Math.min(...nodes);
    assert.ok(fewest >= 0.3 * (frame.width / 8) * (frame.height / 8), `${fewest} nodes of ${nodes}`);
  });
});
