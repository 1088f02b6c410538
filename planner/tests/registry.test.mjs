// The model registry in the page: the same as `velmora models` prints,
// and every bad value of every model's quantities and platforms refused
// with the command line's message, at the field the registry names. The
// panel of each model is laid out from it.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { nativeMessages, python, settings, sharedBrowser } from './browser.mjs';
import { plannerExamples } from '../examples.mjs';

const examples = plannerExamples();

const { withPlanner } = sharedBrowser();

const pageModels = (page) => page.evaluate(() => window.velmoraPlanner.models());

// Sets the field a registry entry names ("errors.sigmaTime", "frequency").
function withField(document, field, value) {
  const changed = structuredClone(document);
  const keys = field.split('.');
  const last = keys.pop();
  let table = changed;
  for (const key of keys) table = table[key];
  table[last] = value;
  return changed;
}

// Below a quantity's range: its lowest value when that is excluded (a
// carrier of 0 Hz), and a wrong sign.
function badValues(quantity) {
  const values = [quantity.lowest - 1e9];
  if (quantity.lowestOpen) values.push(quantity.lowest);
  if (quantity.lowest === 0) values.push(-1e-3);
  return values;
}

test('the page\'s registry is the one velmora models prints', async () => {
  const printed = JSON.parse(python(['velmora', 'models'], undefined, '-m'));
  await withPlanner(async (page) => {
    assert.deepEqual(await pageModels(page), printed);
  });
});

test('every bad value of every model is refused at its field with the command line\'s message', async () => {
  await withPlanner(async (page) => {
    const registry = await pageModels(page);
    const cases = [];
    for (const model of registry.models) {
      const example = examples.find((e) => e.document.model === model.tag).document;
      for (const quantity of model.quantities) {
        for (const value of badValues(quantity)) {
          cases.push({ field: quantity.field, document: withField(example, quantity.field, value) });
        }
      }
      // The first platform's position in kilometres.
      const kilometres = structuredClone(example);
      kilometres.platforms[0] = { name: 'in km', position: [-7321.702, 41523.434, 0.0],
        ...(model.platforms.moving ? { velocity: [0, 0, 0] } : {}) };
      cases.push({ field: 'platforms[0].position', document: kilometres });
    }
    const messages = nativeMessages(cases.map((c) => c.document));
    for (const [k, { field, document }] of cases.entries()) {
      await page.evaluate((d) => window.velmoraPlanner.load(d), document);
      const errors = await page.evaluate(() => window.velmoraPlanner.errors());
      assert.equal(errors.length, 1, `${document.model} ${field}`);
      assert.equal(errors[0].field, field);
      assert.equal(errors[0].message, messages[k], `${document.model} ${field}`);
    }
  });
});

test('the panel of each model shows its quantities with the registry\'s units', async () => {
  await withPlanner(async (page) => {
    const registry = await pageModels(page);
    await page.evaluate((d) => window.velmoraPlanner.load(d),
      examples.find((e) => e.name === 'dtfo').document);
    for (const model of registry.models) {
      await page.selectOption('#model', model.tag);
      await page.evaluate(() => window.velmoraPlanner.settled());
      assert.deepEqual(await page.evaluate(() => window.velmoraPlanner.errors()), [], model.tag);
      for (const quantity of model.quantities) {
        const row = page.locator(`.row:has(input[data-field="${quantity.field}"])`);
        assert.equal(await row.locator('.unit').innerText(), quantity.unit, quantity.field);
      }
      const platforms = await page.locator('fieldset legend', { hasText: /^platforms\[/ }).count();
      assert.equal(platforms, model.platforms.count, model.tag);
      await page.screenshot({ path: path.join(settings.artifacts, `model-${model.tag}.png`) });
    }
  });
});
