// Contour lines of a map by marching squares: for each level, the segments
// where the linear interpolation of the nodes crosses it, as fractional
// (row, column) positions. A cell with a NaN corner has no line.

// Corner order round a cell: (i, j), (i, j+1), (i+1, j+1), (i+1, j); edge
// k joins corner k and corner k+1. For each case of corners above the
// level (bit k for corner k), the pairs of edges joined.
const CASES = [
  [], [[3, 0]], [[0, 1]], [[3, 1]], [[1, 2]], null, [[0, 2]], [[3, 2]],
  [[2, 3]], [[0, 2]], null, [[1, 2]], [[1, 3]], [[0, 1]], [[3, 0]], [],
];
// The saddles, by whether the centre is above the level.
const SADDLES = {
  5: { above: [[3, 2], [1, 0]], below: [[3, 0], [1, 2]] },
  10: { above: [[0, 3], [2, 1]], below: [[0, 1], [2, 3]] },
};

// Every piece of a level's line in a cell: visit(level index, from edge,
// from row, from column, to edge, to row, to column). An edge is named by a
// number that the two cells sharing it agree on: 2 (r columns + c) for the
// one along row r from column c, and that plus 1 for the one down column c
// from row r.
function eachPiece(values, rows, columns, levels, visit) {
  const corner = [0, 0, 0, 0];
  const cornerRow = [0, 0, 1, 1];
  const cornerColumn = [0, 1, 1, 0];
  const edgeName = [0, 0, 0, 0];
  const crossing = [0, 0, 0, 0];
  const cross = (level, i, j, edge, at) => {
    const b = (edge + 1) % 4;
    const t = (level - corner[edge]) / (corner[b] - corner[edge]);
    crossing[at] = i + cornerRow[edge] + t * (cornerRow[b] - cornerRow[edge]);
    crossing[at + 1] = j + cornerColumn[edge] + t * (cornerColumn[b] - cornerColumn[edge]);
  };
  for (let i = 0; i + 1 < rows; i++) {
    for (let j = 0; j + 1 < columns; j++) {
      corner[0] = values[i * columns + j];
      corner[1] = values[i * columns + j + 1];
      corner[2] = values[(i + 1) * columns + j + 1];
      corner[3] = values[(i + 1) * columns + j];
      // A NaN corner makes both NaN, which leaves the cell out.
      const low = Math.min(corner[0], corner[1], corner[2], corner[3]);
      const high = Math.max(corner[0], corner[1], corner[2], corner[3]);
      edgeName[0] = 2 * (i * columns + j);
      edgeName[1] = 2 * (i * columns + j + 1) + 1;
      edgeName[2] = 2 * ((i + 1) * columns + j);
      edgeName[3] = 2 * (i * columns + j) + 1;
      for (let n = 0; n < levels.length; n++) {
        const level = levels[n];
        if (!(low <= level && level < high)) continue;
        let above = 0;
        for (let k = 0; k < 4; k++) {
          if (corner[k] > level) above |= 1 << k;
        }
        let pairs = CASES[above];
        if (pairs === null) {
          const centre = (corner[0] + corner[1] + corner[2] + corner[3]) / 4;
          pairs = centre > level ? SADDLES[above].above : SADDLES[above].below;
        }
        for (const [from, to] of pairs) {
          cross(level, i, j, from, 0);
          cross(level, i, j, to, 2);
          visit(n, edgeName[from], crossing[0], crossing[1], edgeName[to], crossing[2], crossing[3]);
        }
      }
    }
  }
}

// For each level, its segments as a flat array: row, column of one end,
// then of the other.
export function contourSegments(values, rows, columns, levels) {
  const segments = levels.map(() => []);
  eachPiece(values, rows, columns, levels, (n, fromEdge, r0, c0, toEdge, r1, c1) => {
    segments[n].push(r0, c0, r1, c1);
  });
  return segments;
}

// For each level, its lines, the pieces of neighbouring cells joined where
// they meet on an edge: arrays of [row, column] points. A closed line ends
// on its first point.
export function contourLines(values, rows, columns, levels) {
  const pieces = levels.map(() => ({ edges: [], points: [] }));
  eachPiece(values, rows, columns, levels, (n, fromEdge, r0, c0, toEdge, r1, c1) => {
    pieces[n].edges.push(fromEdge, toEdge);
    pieces[n].points.push([r0, c0], [r1, c1]);
  });
  return pieces.map(({ edges, points }) => {
    // End e of piece e >> 1 meets the ends that share its edge (at most
    // one other: an edge borders two cells).
    const endsOn = new Map();
    edges.forEach((edge, end) => {
      const ends = endsOn.get(edge);
      if (ends) ends.push(end); else endsOn.set(edge, [end]);
    });
    const used = new Uint8Array(edges.length / 2);
    const partner = (end) => endsOn.get(edges[end]).find((other) => other !== end);
    // The points after `end`, piece by piece, until the line ends or
    // comes back to the piece it started from.
    const follow = (end, first) => {
      const after = [];
      for (let other = partner(end); other !== undefined && !used[other >> 1];
        other = partner(end)) {
        used[other >> 1] = 1;
        end = other ^ 1;
        after.push(points[end]);
      }
      const other = partner(end);
      return { after, closed: other !== undefined && other >> 1 === first };
    };
    const lines = [];
    for (let piece = 0; piece < used.length; piece++) {
      if (used[piece]) continue;
      used[piece] = 1;
      const forward = follow(2 * piece + 1, piece);
      if (forward.closed) {
        lines.push([points[2 * piece], points[2 * piece + 1], ...forward.after.slice(0, -1),
          points[2 * piece]]);
        continue;
      }
      const backward = follow(2 * piece, piece);
      lines.push([...backward.after.reverse(), points[2 * piece], points[2 * piece + 1],
        ...forward.after]);
    }
    return lines;
  });
}
