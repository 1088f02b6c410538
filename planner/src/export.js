// The current view as a PNG picture and as GeoJSON.

export function download(name, blob) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

// The z-indices of the boxes that hold an element, from the container
// down, those of 'auto' left out: what shows above what, as CSS stacks
// them.
function stacking(element, container) {
  const path = [];
  for (let node = element; node && node !== container; node = node.parentElement) {
    const z = Number.parseInt(getComputedStyle(node).zIndex, 10);
    if (!Number.isNaN(z)) path.unshift(z);
  }
  return path;
}

function below(a, b) {
  for (let n = 0; n < Math.min(a.length, b.length); n++) {
    if (a[n] !== b[n]) return a[n] - b[n];
  }
  return 0;
}

// A marker's symbol with its white halo, as the page shows it.
function drawMarker(context, marker, x, y) {
  const symbol = marker.firstElementChild ?? marker;
  const style = getComputedStyle(symbol);
  context.font = `${style.fontSize} sans-serif`;
  context.textAlign = 'center';
  context.textBaseline = 'middle';
  context.lineWidth = 3;
  context.strokeStyle = '#ffffff';
  context.strokeText(symbol.textContent, x, y);
  context.fillStyle = style.color;
  context.fillText(symbol.textContent, x, y);
}

// Leaflet's scale bar: its box, its three borders and its label.
function drawScaleLine(context, line, box) {
  const style = getComputedStyle(line);
  context.fillStyle = style.backgroundColor;
  context.fillRect(box.x, box.y, box.width, box.height);
  context.strokeStyle = style.borderLeftColor;
  context.lineWidth = Number.parseFloat(style.borderLeftWidth);
  const inset = context.lineWidth / 2;
  context.beginPath();
  context.moveTo(box.x + inset, box.y);
  context.lineTo(box.x + inset, box.y + box.height - inset);
  context.lineTo(box.x + box.width - inset, box.y + box.height - inset);
  context.lineTo(box.x + box.width - inset, box.y);
  context.stroke();
  context.fillStyle = style.color;
  context.font = `${style.fontSize} ${style.fontFamily}`;
  context.textAlign = 'left';
  context.textBaseline = 'middle';
  context.fillText(line.textContent, box.x + Number.parseFloat(style.paddingLeft) + inset,
    box.y + box.height / 2);
}

// The map as it is on the screen: every canvas (land, field, lines, the
// colour bar and the legend), the markers' symbols and the scale bar, each
// where it is and in the order the page stacks them.
export function viewPicture(container) {
  const frame = container.getBoundingClientRect();
  const ratio = window.devicePixelRatio || 1;
  const picture = document.createElement('canvas');
  picture.width = Math.round(frame.width * ratio);
  picture.height = Math.round(frame.height * ratio);
  const context = picture.getContext('2d');
  context.scale(ratio, ratio);
  context.fillStyle = getComputedStyle(container).backgroundColor;
  context.fillRect(0, 0, frame.width, frame.height);
  const shown = [...container.querySelectorAll('canvas, .velmora-marker, .leaflet-control-scale-line')]
    .map((element) => ({ element, order: stacking(element, container) }))
    .sort((a, b) => below(a.order, b.order));
  for (const { element } of shown) {
    const box = element.getBoundingClientRect();
    const at = { x: box.left - frame.left, y: box.top - frame.top, width: box.width, height: box.height };
    if (element.tagName === 'CANVAS') {
      if (element.width > 0 && element.height > 0) {
        context.drawImage(element, at.x, at.y, at.width, at.height);
      }
    } else if (element.classList.contains('velmora-marker')) {
      drawMarker(context, element, at.x + at.width / 2, at.y + at.height / 2);
    } else {
      drawScaleLine(context, element, at);
    }
  }
  return picture;
}

// The contour and ellipse features (the command line's, from the C++ API)
// and the points of the scenario.
export function viewFeatures(contours, ellipses, points) {
  const features = [...contours, ...ellipses];
  for (const point of points) {
    features.push({ type: 'Feature', properties: { kind: point.kind, name: point.name, role: point.role },
      geometry: { type: 'Point', coordinates: [point.longitude, point.latitude] } });
  }
  return { type: 'FeatureCollection', features };
}
