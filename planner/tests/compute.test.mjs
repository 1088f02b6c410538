// The compute worker as the page uses it, in headless chromium: the page's
// thread draws frames while a large map is computed, and a refine that a
// newer change supersedes is never drawn.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load, sharedBrowser } from './browser.mjs';
import { plannerExamples } from '../examples.mjs';

const examples = plannerExamples();
const exampleDocument = (name) => structuredClone(examples.find((example) => example.name === name).document);
// A [map] step of 0.02 degrees, 4.4 M nodes: shown at the largest map the
// page computes, 4 M.
const largeMap = () => {
  const document = exampleDocument('east-asia-dtfo');
  return { ...document, map: { ...document.map, step: 0.02 } };
};

const { withPlanner } = sharedBrowser();

test('the page draws frames while the largest map is refined', async () => {
  await withPlanner(async (page) => {
    await load(page, largeMap());
    const { frames, nodes } = await page.evaluate(async () => {
      let count = 0;
      let counting = true;
      const frame = () => {
        if (!counting) return;
        count += 1;
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      const timed = await window.velmoraPlanner.timeRedraw(1, 'fine');
      counting = false;
      return { frames: count, nodes: timed.nodes };
    });
    assert.ok(nodes > 3_900_000, `${nodes} nodes`);
    // Computed on the page's thread the refine was one task, without a
    // frame until its end.
    assert.ok(frames >= 3, `${frames} frames during the refine`);
  });
});

test('a refine that a newer scenario supersedes is never drawn, and the newer one is', async () => {
  await withPlanner(async (page) => {
    await load(page, largeMap());
    const small = exampleDocument('east-asia-dtfo');
    const shown = await page.evaluate(async (document) => {
      const status = window.document.getElementById('status');
      const lines = [];
      const observer = new MutationObserver(() => lines.push(status.textContent));
      observer.observe(status, { childList: true, characterData: true, subtree: true });
      const refine = window.velmoraPlanner.timeRedraw(1, 'fine');
      // The refine under way, then the scenario replaced.
      await new Promise((resolve) => setTimeout(resolve, 30));
      await window.velmoraPlanner.load(document);
      await refine;
      await window.velmoraPlanner.settled();
      observer.disconnect();
      const map = window.velmoraPlanner.map();
      return { lines, rows: map.rows, columns: map.columns };
    }, small);
    assert.deepEqual([shown.rows, shown.columns], [701, 1001]);
    // Every map drawn since is the newer scenario's.
    const drawn = shown.lines.filter((line) => /^\d+ × \d+ nodes/.test(line));
    assert.ok(drawn.length > 0 && drawn.every((line) => line.startsWith('701 × 1001 nodes')), drawn.join('\n'));
  });
});
