// Bundles the planner page into one folder that opens from file://:
// index.html, planner.js (the page, Leaflet, the coastlines, the bundled
// examples, the wasm module with its wasm inside, as text, and the compute
// worker's bundle as text, which takes the module from the page) and
// planner.css.
//   node build.mjs WASM_MODULE OUTPUT_DIR
import { build } from 'esbuild';
import { copyFile, mkdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { plannerExamples } from './examples.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const [wasmModule, output] = process.argv.slice(2);
if (!wasmModule || !output) {
  console.error('usage: node build.mjs WASM_MODULE OUTPUT_DIR');
  process.exit(2);
}

// satellite.js's SGP4 modules by their files, which its package exports
// only through an index that brings its wasm runtimes.
const sgp4 = {
  name: 'velmora-sgp4',
  setup(builder) {
    builder.onResolve({ filter: /^satellite\.js\/dist\// }, ({ path: file }) => ({
      path: path.join(here, 'node_modules', file),
    }));
  },
};

// The wasm module is in the page once, as the text of its script
// ('velmora-wasm-script'): the page runs it for its own createVelmora
// ('velmora-wasm'), and puts it before the worker's bundle in the worker's
// script, where 'velmora-wasm' is the createVelmora it defined.
const wasmOnce = (inWorker) => ({
  name: 'velmora-wasm',
  setup(builder) {
    builder.onResolve({ filter: /^velmora-wasm(-script)?$/ }, ({ path: name }) => ({
      path: name, namespace: 'velmora-wasm',
    }));
    builder.onLoad({ filter: /^velmora-wasm-script$/, namespace: 'velmora-wasm' }, async () => ({
      contents: await readFile(path.resolve(wasmModule), 'utf8'), loader: 'text',
    }));
    builder.onLoad({ filter: /^velmora-wasm$/, namespace: 'velmora-wasm' }, () => ({
      contents: inWorker ? 'export default self.createVelmora;'
        : "import script from 'velmora-wasm-script';\n"
          + "export default new Function(`${script}\\nreturn createVelmora;`)();",
      loader: 'js',
    }));
  },
});

// The compute worker, its own bundle, to start from a blob URL: a page
// opened from file:// may not start one from a file.
const worker = await build({
  entryPoints: [path.join(here, 'src', 'compute-worker.js')],
  bundle: true,
  target: 'chrome100',
  minify: true,
  format: 'iife',
  write: false,
  plugins: [wasmOnce(true), sgp4],
});

const modules = {
  name: 'velmora-modules',
  setup(builder) {
    builder.onResolve({ filter: /^velmora-compute-worker$/ }, () => ({ path: 'worker', namespace: 'velmora-worker' }));
    builder.onLoad({ filter: /.*/, namespace: 'velmora-worker' }, () => ({
      contents: worker.outputFiles[0].text, loader: 'text',
    }));
    builder.onResolve({ filter: /^velmora-examples$/ }, () => ({ path: 'examples', namespace: 'velmora' }));
    builder.onLoad({ filter: /.*/, namespace: 'velmora' }, async () => ({
      contents: JSON.stringify(plannerExamples()), loader: 'json',
    }));
  },
};

await mkdir(output, { recursive: true });
await build({
  entryPoints: { planner: path.join(here, 'src', 'main.js') },
  bundle: true,
  target: 'chrome100',
  minify: true,
  outdir: output,
  plugins: [modules, wasmOnce(false), sgp4],
  // The pictures that Leaflet's stylesheet refers to, inside it.
  loader: { '.png': 'dataurl' },
});
await copyFile(path.join(here, 'src', 'index.html'), path.join(output, 'index.html'));
