// The bundled scenarios the page can compute, for the build and the tests:
// every file of examples/ but those that name other files (a file of
// element sets, a DEM), which the page cannot read beside them.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parse as parseToml } from 'smol-toml';

export const examplesFolder = path.join(path.dirname(fileURLToPath(import.meta.url)), '..',
  'examples');

// [{ name, file, document }], by file name; documents as plain objects (the
// TOML parser makes tables without a prototype).
export function plannerExamples() {
  return readdirSync(examplesFolder).filter((file) => /\.(toml|json)$/.test(file)).sort()
    .map((file) => {
      const text = readFileSync(path.join(examplesFolder, file), 'utf8');
      const document = JSON.parse(JSON.stringify(
        file.endsWith('.toml') ? parseToml(text) : JSON.parse(text)));
      return { name: file.replace(/\.(toml|json)$/, ''), file, document };
    })
    .filter(({ document }) => !namesFiles(document));
}

// Whether a scenario names a file: a platform's tleFile or tle.file, or
// its surface's DEM.
function namesFiles(document) {
  return (document.platforms ?? []).some((platform) => 'tleFile' in platform || platform.tle?.file !== undefined)
    || document.surface?.dem !== undefined;
}
