// Headless Debian chromium through playwright-core, the planner page from
// file://, and the native side (native.py) of the comparisons.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '..', '..');

export const settings = {
  site: process.env.VELMORA_PLANNER_SITE ?? path.join(root, 'build', 'planner'),
  chromium: process.env.VELMORA_CHROMIUM ?? 'chromium',
  python: process.env.VELMORA_TEST_PYTHON ?? '/usr/bin/python3',
  artifacts: process.env.VELMORA_PLANNER_ARTIFACTS ?? path.join(root, 'build', 'planner-test'),
};

export function launch() {
  const executable = execFileSync('sh', ['-c', `command -v ${settings.chromium}`]).toString().trim();
  return chromium.launch({
    executablePath: executable,
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run'],
  });
}

// A page of the planner, ready, with every console error and uncaught
// exception it reports gathered in `problems`.
export async function openPlanner(browser) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') {
      problems.push(`${message.type()}: ${message.text()}`);
    }
  });
  page.on('pageerror', (error) => problems.push(`uncaught: ${error.message}`));
  await page.goto(pathToFileURL(path.join(settings.site, 'index.html')).href);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 60_000 });
  return { page, problems };
}

// Runs body(page) on a page of its own; at its end the console must hold
// no error.
export async function withPage(browser, body) {
  const { page, problems } = await openPlanner(browser);
  try {
    await body(page);
    if (problems.length > 0) throw new Error(`the console holds errors: ${problems.join('; ')}`);
  } finally {
    await page.close();
  }
}

// One browser for the tests of a file: launched (and the folder of the
// screenshots made) before them, closed after them. withPlanner(body) runs
// body(page) on a planner page of its own (withPage); newPage(options) is
// a bare page of the browser.
export function sharedBrowser() {
  let browser;
  before(async () => {
    browser = await launch();
    mkdirSync(settings.artifacts, { recursive: true });
  });
  after(async () => {
    await browser?.close();
  });
  return {
    withPlanner: (body) => withPage(browser, body),
    newPage: (options) => browser.newPage(options),
  };
}

// Bytes of the page's map values ('gdop') or node colours ('colours'), by
// way of base64.
async function pageBytes(page, which) {
  const text = await page.evaluate((what) => {
    const planner = window.velmoraPlanner;
    const array = what === 'gdop' ? planner.map().gdop : planner.colours();
    const bytes = new Uint8Array(array.buffer, array.byteOffset, array.byteLength);
    let binary = '';
    for (let n = 0; n < bytes.length; n += 0x8000) {
      binary += String.fromCharCode(...bytes.subarray(n, n + 0x8000));
    }
    return btoa(binary);
  }, which);
  return Buffer.from(text, 'base64');
}

// A scenario opened in the page: a promise of the end of its redraws.
export const load = (page, document) => page.evaluate((d) => window.velmoraPlanner.load(d), document);
// The end of the page's redraws.
export const settled = (page) => page.evaluate(() => window.velmoraPlanner.settled());
// The page's bad fields, {field, message}, and its scenario document.
export const pageErrors = (page) => page.evaluate(() => window.velmoraPlanner.errors());
export const pageDocument = (page) => page.evaluate(() => window.velmoraPlanner.document());

// The page's map with its values as a Float64Array on this side.
export async function pageMap(page) {
  const map = await page.evaluate(() => {
    const m = window.velmoraPlanner.map();
    return { rows: m.rows, columns: m.columns, latitudes: Array.from(m.latitudes),
      longitudes: Array.from(m.longitudes) };
  });
  const bytes = await pageBytes(page, 'gdop');
  map.gdop = new Float64Array(bytes.buffer, bytes.byteOffset, bytes.length / 8);
  return map;
}

// The colour of each node of the page's map: r, g, b bytes.
export function pageColours(page) {
  return pageBytes(page, 'colours');
}

// Runs native.py, or another script, on the Python package.
export function python(args, input, script = path.join(here, 'native.py')) {
  return execFileSync(settings.python, [script, ...args], {
    input, cwd: root, env: { ...process.env, PYTHONPATH: path.join(root, 'python') },
    maxBuffer: 1 << 28,
  }).toString();
}

export function nativeMap(folder, name) {
  const meta = JSON.parse(readFileSync(path.join(folder, `${name}.json`), 'utf8'),
    (key, value) => (value === null ? NaN : value));
  const bytes = readFileSync(path.join(folder, `${name}.gdop`));
  meta.gdop = new Float64Array(bytes.buffer, bytes.byteOffset, bytes.length / 8);
  const colours = path.join(folder, `${name}.rgb`);
  meta.colours = existsSync(colours) ? readFileSync(colours) : null;
  return meta;
}

// The command line's message for each document (null where it has none).
export function nativeMessages(documents) {
  return JSON.parse(python(['messages'], JSON.stringify(documents)));
}

export function samples(values) {
  return Buffer.from(values.buffer, values.byteOffset, values.byteLength);
}

// The RGBA bytes of a PNG picture (bytes or a data URL) within `box` ({x,
// y, width, height}, cut to the picture; the whole picture without one),
// decoded by the page: {size: [width, height] of the picture, data}.
export async function pngPixels(page, picture, box = null) {
  const source = typeof picture === 'string' ? picture : `data:image/png;base64,${picture.toString('base64')}`;
  const { size, text } = await page.evaluate(async ({ source, box }) => {
    const image = new Image();
    image.src = source;
    await image.decode();
    const canvas = document.createElement('canvas');
    [canvas.width, canvas.height] = [image.width, image.height];
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const { x, y, width, height } = box ?? { x: 0, y: 0, width: image.width, height: image.height };
    const [left, top] = [Math.max(0, Math.round(x)), Math.max(0, Math.round(y))];
    const across = Math.min(image.width - left, Math.round(width));
    const down = Math.min(image.height - top, Math.round(height));
    const bytes = across > 0 && down > 0 ? context.getImageData(left, top, across, down).data : new Uint8ClampedArray();
    let binary = '';
    for (let n = 0; n < bytes.length; n += 0x8000) binary += String.fromCharCode(...bytes.subarray(n, n + 0x8000));
    return { size: [image.width, image.height], text: btoa(binary) };
  }, { source, box });
  return { size, data: Buffer.from(text, 'base64') };
}

// The number of pixels of a screenshot for which `kind` holds: 'ellipse'
// (the ellipses' red), 'land' (redder than blue: land, under the hatching
// too), 'tinted' (any red over the sea's blue: land however faint),
// 'track' (the ground tracks' purple), in a box.
export async function countPixels(page, png, kind, box) {
  const { data } = await pngPixels(page, png, box);
  let count = 0;
  for (let n = 0; n < data.length; n += 4) {
    const [r, g, b] = [data[n], data[n + 1], data[n + 2]];
    const holds = { ellipse: r > 170 && g < 90 && b < 90, land: r - b > 6 && r > 200, tinted: r > b,
      track: Math.abs(r - 106) < 30 && g < 70 && Math.abs(b - 154) < 30 }[kind];
    if (holds) count += 1;
  }
  return count;
}

// The serious and critical findings of axe-core (npm) on the page, one
// line each.
export async function accessibilityFindings(page) {
  await page.addScriptTag({ path: path.join(here, '..', 'node_modules', 'axe-core', 'axe.min.js') });
  return page.evaluate(async () => (await window.axe.run(document, { preload: false }))
    .violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`));
}

// A drag of the marker of `role` by dx, dy pixels in steps, as a hand
// does; `during` runs before the button is let go.
export async function drag(page, role, dx, dy, during = async () => {}) {
  const box = await page.locator(`[data-role="${role}"]`).boundingBox();
  const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y + dy, { steps: 8 });
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await during();
  await page.mouse.up();
  await page.evaluate(() => window.velmoraPlanner.settled());
}
