// The colour bar's labels, without a browser.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { levelLabels } from '../src/colour.js';

test('each tick of the colour bar has a label of its own, with no more digits than that needs', () => {
  const cases = [
    // Levels that the shortest form already tells apart keep it.
    [[40800, 41000, 41200], ['40800 m', '41000 m', '41200 m']],
    [[0.5, 1, 1.5], ['0.5 m', '1 m', '1.5 m']],
    [[1e5, 2e5, 5e5], ['1.0e+5 m', '2.0e+5 m', '5.0e+5 m']],
    // A narrow linear scale of large values once read "6.2e+5 m" five times.
    [[615000, 620000, 625000, 630000], ['6.15e+5 m', '6.20e+5 m', '6.25e+5 m', '6.30e+5 m']],
    [[217.5, 218, 218.5], ['217.5 m', '218.0 m', '218.5 m']],
  ];
  for (const [levels, expected] of cases) assert.deepEqual(levelLabels(levels), expected);
});
