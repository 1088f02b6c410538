// The results of every emitter: its GDOP and each ellipse's numbers, or
// why there is no fix; as a table in the panel and as the lines
// `velmora ellipse` prints.

// Python's format of a number with `digits` significant digits ('g').
function general(value, digits = 6) {
  if (Number.isNaN(value)) return 'nan';
  if (!Number.isFinite(value)) return value > 0 ? 'inf' : '-inf';
  if (value === 0) return Object.is(value, -0) ? '-0' : '0';
  const [mantissa, exponentText] = value.toExponential(digits - 1).split('e');
  const exponent = Number(exponentText);
  const trimmed = (text) => (text.includes('.') ? text.replace(/0+$/, '').replace(/\.$/, '') : text);
  if (exponent < -4 || exponent >= digits) {
    const sign = exponent < 0 ? '-' : '+';
    return `${trimmed(mantissa)}e${sign}${String(Math.abs(exponent)).padStart(2, '0')}`;
  }
  return trimmed(value.toFixed(digits - 1 - exponent));
}

// A distance as the command line prints it: four digits, or whole
// kilometres from 10,000 km.
export function distance(metres) {
  if (Math.abs(metres) >= 1e7) {
    return `${Math.round(metres / 1000).toLocaleString('en-US')} km`;
  }
  return Math.abs(metres) >= 1000 ? `${general(metres / 1000, 4)} km` : `${general(metres, 4)} m`;
}

// The results of the emitters of a scenario as parsed, from its ellipses
// (one per emitter and probability, in order): [{emitter, longitude,
// latitude, gdop, noFix, ellipses: [{probability, semiMajor, semiMinor,
// orientation, cep50, problem}]}]; the numbers are NaN without a fix.
export function emitterResults(parsed, ellipses) {
  let next = 0;
  return parsed.emitters.map((emitter) => {
    const own = ellipses.slice(next, next + emitter.probabilities.length);
    next += emitter.probabilities.length;
    return {
      emitter: emitter.name, longitude: emitter.longitude, latitude: emitter.latitude,
      gdop: own[0]?.gdop ?? Number.NaN, noFix: own[0]?.noFix ?? '',
      ellipses: own.map((e) => ({ probability: e.probability, semiMajor: e.semiMajor,
        semiMinor: e.semiMinor, orientation: e.orientation, cep50: e.cep50, problem: e.problem })),
    };
  });
}

// One ellipse's line as the command line prints it.
function ellipseLine(ellipse) {
  const minor = Number.isFinite(ellipse.semiMinor) ? distance(ellipse.semiMinor) : 'unresolved';
  const numbers = `semi-major ${distance(ellipse.semiMajor)}, semi-minor ${minor}, major axis `
    + `${ellipse.orientation.toFixed(1)} deg from north, CEP50 ${distance(ellipse.cep50)}`;
  const percent = `${(ellipse.probability * 100).toFixed(0)}%`;
  return ellipse.problem ? `${percent} ellipse: ${numbers}; no outline: ${ellipse.problem}`
    : `${percent} ellipse: ${numbers}`;
}

// The lines `velmora ellipse` prints for the results.
export function resultLines(results) {
  const lines = [];
  for (const result of results) {
    lines.push(`${result.emitter} at (${general(result.longitude)}, ${general(result.latitude)}): `
      + (result.noFix ? `no fix: ${result.noFix}` : `GDOP ${general(result.gdop)} m`));
    if (!result.noFix) lines.push(...result.ellipses.map((e) => `  ${ellipseLine(e)}`));
  }
  return lines;
}

function cell(tag, text, attributes = {}) {
  const node = document.createElement(tag);
  node.textContent = text;
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  return node;
}

// The table of the results in `container`: per emitter a row with its
// name and GDOP, then a row per ellipse; or the reason there is no fix.
export function showResults(container, results) {
  if (results.length === 0) {
    container.replaceChildren();
    return;
  }
  const head = document.createElement('tr');
  for (const title of ['p', 'CEP50', 'semi-axes', 'major axis']) head.append(cell('th', title, { scope: 'col' }));
  const headRows = document.createElement('thead');
  headRows.append(head);
  const table = document.createElement('table');
  table.append(headRows);
  for (const result of results) {
    const body = document.createElement('tbody');
    const title = document.createElement('tr');
    title.append(cell('th', `${result.emitter}: ${result.noFix ? `no fix: ${result.noFix}`
      : `GDOP ${distance(result.gdop)}`}`, { colspan: '4', scope: 'rowgroup' }));
    if (result.noFix) title.className = 'no-fix';
    body.append(title);
    for (const ellipse of result.noFix ? [] : result.ellipses) {
      const row = document.createElement('tr');
      row.append(cell('td', `${(ellipse.probability * 100).toFixed(0)}%`),
        cell('td', distance(ellipse.cep50)),
        cell('td', `${distance(ellipse.semiMajor)} × ${Number.isFinite(ellipse.semiMinor)
          ? distance(ellipse.semiMinor) : 'unresolved'}`),
        cell('td', `${ellipse.orientation.toFixed(1)}°`));
      if (ellipse.problem) row.title = `no outline: ${ellipse.problem}`;
      body.append(row);
    }
    table.append(body);
  }
  const details = document.createElement('details');
  details.open = container.querySelector('details')?.open ?? true;
  details.append(cell('summary', 'Results at the emitters'), table);
  container.replaceChildren(details);
}
