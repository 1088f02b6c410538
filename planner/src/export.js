// The current view as a PNG picture and as GeoJSON.
import { drawnLevels } from './colour.js';
import { contourLines } from './contours.js';

export function download(name, blob) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

// Every canvas of the map (land, field, lines, colour bar) where it is on
// the screen, then the markers' symbols and the title.
export function viewPicture(container, title) {
  const frame = container.getBoundingClientRect();
  const ratio = window.devicePixelRatio || 1;
  const picture = document.createElement('canvas');
  picture.width = Math.round(frame.width * ratio);
  picture.height = Math.round(frame.height * ratio);
  const context = picture.getContext('2d');
  context.scale(ratio, ratio);
  context.fillStyle = getComputedStyle(container).backgroundColor;
  context.fillRect(0, 0, frame.width, frame.height);
  for (const canvas of container.querySelectorAll('canvas')) {
    const box = canvas.getBoundingClientRect();
    context.drawImage(canvas, box.left - frame.left, box.top - frame.top, box.width, box.height);
  }
  context.textAlign = 'center';
  context.textBaseline = 'middle';
  for (const marker of container.querySelectorAll('.velmora-marker')) {
    const box = marker.getBoundingClientRect();
    const style = getComputedStyle(marker);
    context.font = `${style.fontSize} sans-serif`;
    context.lineWidth = 3;
    context.strokeStyle = '#ffffff';
    const [x, y] = [box.left - frame.left + box.width / 2, box.top - frame.top + box.height / 2];
    context.strokeText(marker.textContent, x, y);
    context.fillStyle = style.color;
    context.fillText(marker.textContent, x, y);
  }
  context.textAlign = 'left';
  context.textBaseline = 'top';
  context.font = '14px sans-serif';
  context.fillStyle = 'rgba(255, 255, 255, 0.85)';
  context.fillRect(0, 0, context.measureText(title).width + 16, 24);
  context.fillStyle = '#111';
  context.fillText(title, 8, 5);
  return picture;
}

// A line of [longitude, latitude] points, the longitudes continuous
// (increasing eastwards past 180), as pieces in [-180, 180]: cut where it
// crosses the antimeridian, as RFC 7946 asks, the cut point on both sides.
function piecesWithinTheWorld(line) {
  const turnOf = (longitude) => Math.floor((longitude + 180) / 360);
  const wrapped = ([longitude, latitude], turn) => [longitude - 360 * turn, latitude];
  const pieces = [];
  let piece = [wrapped(line[0], turnOf(line[0][0]))];
  for (let n = 1; n < line.length; n++) {
    const [from, to] = [line[n - 1], line[n]];
    const [turnFrom, turnTo] = [turnOf(from[0]), turnOf(to[0])];
    if (turnFrom !== turnTo) {
      // The meridian of 180 crossed, eastwards or westwards.
      const edge = 180 + 360 * Math.min(turnFrom, turnTo);
      const t = (edge - from[0]) / (to[0] - from[0]);
      const latitude = from[1] + t * (to[1] - from[1]);
      const east = turnTo > turnFrom;
      piece.push([east ? 180 : -180, latitude]);
      pieces.push(piece);
      piece = [[east ? -180 : 180, latitude]];
    }
    piece.push(wrapped(to, turnTo));
  }
  pieces.push(piece);
  // A point on the cut itself adds a point repeated, or a piece of one.
  return pieces
    .map((points) => points.filter((point, n) => n === 0 || point[0] !== points[n - 1][0]
      || point[1] !== points[n - 1][1]))
    .filter((points) => points.length > 1);
}

// Contour lines of the drawn levels (one MultiLineString each, the pieces
// of neighbouring cells joined, cut at the antimeridian), the ellipses'
// polygons and the points of the scenario.
export function viewFeatures(field, scale, ellipses, points) {
  const features = [];
  if (field && scale) {
    const longitudeAt = (column) => field.continuousLongitudes[0] + column * field.step
      + field.longitudeShift;
    const latitudeAt = (row) => field.latitudes[0] + row * field.step;
    const levels = drawnLevels(scale);
    const linesOfLevels = contourLines(field.gdop, field.rows, field.columns, levels);
    levels.forEach((level, n) => {
      const lines = linesOfLevels[n].flatMap((line) => piecesWithinTheWorld(
        line.map(([row, column]) => [longitudeAt(column), latitudeAt(row)])));
      if (lines.length > 0) {
        features.push({ type: 'Feature', properties: { kind: 'contour', gdop: level, unit: 'm' },
          geometry: { type: 'MultiLineString', coordinates: lines } });
      }
    });
  }
  for (const ellipse of ellipses) {
    if (ellipse.rings.length === 0) continue;
    features.push({ type: 'Feature',
      properties: { kind: 'ellipse', name: ellipse.name, probability: ellipse.probability,
        semiMajor: ellipse.semiMajor, semiMinor: ellipse.semiMinor,
        orientation: ellipse.orientation, cep50: ellipse.cep50, gdop: ellipse.gdop },
      geometry: ellipse.rings.length === 1
        ? { type: 'Polygon', coordinates: ellipse.rings }
        : { type: 'MultiPolygon', coordinates: ellipse.rings.map((ring) => [ring]) } });
  }
  for (const point of points) {
    features.push({ type: 'Feature', properties: { kind: point.kind, name: point.name, role: point.role },
      geometry: { type: 'Point', coordinates: [point.longitude, point.latitude] } });
  }
  return { type: 'FeatureCollection', features };
}
