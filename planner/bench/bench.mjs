// The planner's redraw in headless chromium against the native library:
// compute, and compute plus draw, per refined redraw of the DTFO example's
// 1 degree square at 128², 256² and 512² nodes; and the wasm ns per node
// with and without -msimd128.
//   node bench.mjs SITE_WITH_SIMD SITE_WITHOUT_SIMD
import path from 'node:path';
import { launch, openPlanner, python, root, settings } from '../tests/browser.mjs';
import { plannerExamples } from '../examples.mjs';

const SIDES = [128, 256, 512];
const REPEATS = 15;
const [simdSite, scalarSite] = process.argv.slice(2);

const example = plannerExamples().find(({ name }) => name === 'dtfo').document;
const scenarioAt = (side) => ({ ...example, map: { ...example.map, step: 1 / (side - 1) } });

async function browserTimes(browser, site) {
  settings.site = site;
  const { page } = await openPlanner(browser);
  const times = {};
  for (const side of SIDES) {
    await page.evaluate((scenario) => window.velmoraPlanner.load(scenario), scenarioAt(side));
    times[side] = await page.evaluate((repeats) => window.velmoraPlanner.timeRedraw(repeats), REPEATS);
  }
  await page.close();
  return times;
}

const browser = await launch();
const simd = await browserTimes(browser, simdSite);
const scalar = await browserTimes(browser, scalarSite);
await browser.close();
const native = JSON.parse(python(SIDES.map(String), undefined,
  path.join(root, 'planner', 'bench', 'native_times.py')));

const ms = (value) => value.toFixed(2).padStart(7);
console.log('nodes      wasm compute  compute+draw  native  wasm/native  wasm ns/node  (no SIMD: compute, ns/node)');
for (const side of SIDES) {
  const [s, n, nodes] = [simd[side], scalar[side], side * side];
  console.log(`${`${side}²`.padEnd(9)} ${ms(s.compute)} ms  ${ms(s.total)} ms  ${ms(native[side])} ms`
    + `  ${(s.compute / native[side]).toFixed(2).padStart(8)}x  ${((s.compute * 1e6) / nodes).toFixed(1).padStart(9)}`
    + `     (${ms(n.compute)} ms, ${((n.compute * 1e6) / nodes).toFixed(1)})`);
}
