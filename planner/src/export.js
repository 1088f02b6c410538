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
