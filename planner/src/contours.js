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

// For each level, its segments as a flat array: row, column of one end,
// then of the other.
export function contourSegments(values, rows, columns, levels) {
  const segments = levels.map(() => []);
  const corner = [0, 0, 0, 0];
  const cornerRow = [0, 0, 1, 1];
  const cornerColumn = [0, 1, 1, 0];
  const pushCrossing = (out, level, i, j, edge) => {
    const b = (edge + 1) % 4;
    const t = (level - corner[edge]) / (corner[b] - corner[edge]);
    out.push(i + cornerRow[edge] + t * (cornerRow[b] - cornerRow[edge]),
      j + cornerColumn[edge] + t * (cornerColumn[b] - cornerColumn[edge]));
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
          pushCrossing(segments[n], level, i, j, from);
          pushCrossing(segments[n], level, i, j, to);
        }
      }
    }
  }
  return segments;
}
