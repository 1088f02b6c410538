// The node images of a map, one pixel per node, north row on top: the
// cells in their colours (grey with alpha where no fix is possible with
// every platform seen) and the mask of the nodes where a platform is below
// the elevation mask. Made where the map is computed, off the page's thread.

// No fix with every platform seen: r, g, b, alpha of 255.
export const SINGULAR = [128, 128, 128, 90];

// map: {rows, columns, gdop, hidden} of the binding; colours: r, g, b of
// every node. Returns {cells, hiddenCells, anyHidden}, RGBA bytes each.
export function fieldPixels({ rows, columns, gdop, hidden }, colours) {
  const cells = new Uint8ClampedArray(4 * rows * columns);
  const hiddenCells = new Uint8ClampedArray(4 * rows * columns);
  let anyHidden = false;
  for (let i = 0; i < rows; i++) {
    const line = (rows - 1 - i) * columns;
    for (let j = 0; j < columns; j++) {
      const node = i * columns + j;
      const out = 4 * (line + j);
      if (hidden[node] !== 0) {
        hiddenCells[out + 3] = 255;
        anyHidden = true;
      } else if (Number.isNaN(gdop[node])) {
        cells.set(SINGULAR, out);
      } else {
        cells[out] = colours[3 * node];
        cells[out + 1] = colours[3 * node + 1];
        cells[out + 2] = colours[3 * node + 2];
        cells[out + 3] = 255;
      }
    }
  }
  return { cells, hiddenCells, anyHidden };
}
