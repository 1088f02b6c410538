// The planner's redraws as a user meets them, in headless chromium: at
// 1280 × 800 and 1920 × 1080, the East Asia example at its own step and
// at 4 M nodes, the refined and the coarse redraw of the [map] area and of
// the whole world in view (computed in the worker, drawn on the page), and
// the longest task on the page's thread (PerformanceObserver 'longtask':
// those over 50 ms) while the scenario loads and its maps are timed, while
// the view zooms out, and during a drag of the map (40 moves with pauses
// that let refines begin).
//   node views.mjs SITE
import { launch, openPlanner, settings } from '../tests/browser.mjs';
import { plannerExamples } from '../examples.mjs';

const VIEWS = [[1280, 800], [1920, 1080]];
const REPEATS = 5;
const example = plannerExamples().find(({ name }) => name === 'east-asia-dtfo').document;
const SCENARIOS = [
  { name: 'default', document: example },
  // 1751 × 2501 nodes, shown at the page's largest map, 4 M.
  { name: '4 M nodes', document: { ...example, map: { ...example.map, step: 0.02 } } },
];
settings.site = process.argv[2] ?? settings.site;

const browser = await launch();
const ms = (value) => `${value.toFixed(1)} ms`;
console.log('view        scenario    shown        refined: compute, all      coarse: compute, all, nodes');
for (const [width, height] of VIEWS) {
  for (const { name, document } of SCENARIOS) {
    const { page } = await openPlanner(browser);
    await page.setViewportSize({ width, height });
    await page.evaluate(() => {
      window.longestTask = 0;
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) window.longestTask = Math.max(window.longestTask, entry.duration);
      }).observe({ type: 'longtask' });
    });
    const longestTask = () => page.evaluate(() => {
      const longest = window.longestTask;
      window.longestTask = 0;
      return longest;
    });
    await page.evaluate((d) => window.velmoraPlanner.load(d), document);
    const time = (quality) => page.evaluate(([r, q]) => window.velmoraPlanner.timeRedraw(r, q), [REPEATS, quality]);
    const row = async (shown) => {
      const [fine, coarse] = [await time('fine'), await time('coarse')];
      console.log(`${`${width}×${height}`.padEnd(12)}${name.padEnd(12)}${shown.padEnd(13)}`
        + `${ms(fine.compute).padStart(9)}, ${ms(fine.total).padStart(9)} (${fine.nodes} nodes)`
        + `   ${ms(coarse.compute)}, ${ms(coarse.total)}, ${coarse.nodes}`);
    };
    const longest = async (what) => {
      const task = await longestTask();
      console.log(`${''.padEnd(36)}longest task ${what}: ${task ? ms(task) : 'none over 50 ms'}`);
    };
    await row('[map] area');
    await longest('loading and timing the [map] area');
    // Zoomed out to the world, the map follows the view.
    const map = await page.locator('#map').boundingBox();
    await page.mouse.move(map.x + map.width / 2, map.y + map.height / 2);
    for (let n = 0; n < 6; n++) await page.mouse.wheel(0, 400);
    await page.evaluate(() => window.velmoraPlanner.settled());
    await longest('zooming out in 6 steps');
    await row('the world');
    await longest('timing the world');
    const [x, y] = [map.x + map.width / 2, map.y + map.height / 2];
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let n = 1; n <= 40; n++) {
      await page.mouse.move(x + 6 * n, y + 2 * n);
      if (n % 8 === 0) await page.waitForTimeout(200);
    }
    await page.mouse.up();
    await page.evaluate(() => window.velmoraPlanner.settled());
    await longest('during a drag');
    await page.close();
  }
}
await browser.close();
