// The stations, the platforms' sub-points and the emitters as markers
// that can be dragged, and the emitters' ellipses.
import L from 'leaflet';

// Each kind of point's symbol, its colour and its size in pixels.
export const MARKER_STYLES = {
  station: { glyph: '▲', colour: '#0b4f9c', size: 16 },
  reference: { glyph: '■', colour: '#0b4f9c', size: 14 },
  platform: { glyph: '✦', colour: '#6a1b9a', size: 18 },
  emitter: { glyph: '●', colour: '#d62728', size: 13 },
};

// Pixels a marker moves for a press of an arrow key.
const KEY_STEP = 10;
const ARROW_KEYS = {
  ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1],
};

function icon(kind) {
  const { glyph, colour, size } = MARKER_STYLES[kind];
  return L.divIcon({
    className: `velmora-marker ${kind}`,
    html: `<span style="color: ${colour}; font-size: ${size}px">${glyph}</span>`,
    iconSize: [18, 18],
    iconAnchor: [9, 9],
  });
}

// The marker's position after a drag by `offset` pixels from where it
// started, unrounded.
function draggedTo(map, start, offset) {
  const zoom = map.getZoom();
  return map.unproject(map.project(start, zoom).add(offset), zoom);
}

export class Markers {
  // drag(role, latlng, phase): phase 'start', 'move' while dragging, 'end'
  // at the end; it returns the latlng the marker should show. The ellipses are
  // drawn by `renderer`.
  constructor(map, renderer, drag) {
    this.map = map;
    this.drag = drag;
    this.markers = new Map();  // role -> marker
    this.renderer = renderer;
    this.ellipses = L.layerGroup().addTo(map);
    this.entries = [];
    this.ellipseList = [];
    // Across the antimeridian the view may show any copy of the world:
    // every marker and ellipse is drawn on the copy nearest its centre.
    map.on('moveend', () => {
      this.place(this.entries);
      this.showEllipses(this.ellipseList);
    });
  }

  // The longitude, degrees, moved by whole turns to the copy of the world
  // nearest the view's centre.
  nearView(longitude) {
    return longitude + 360 * Math.round((this.map.getCenter().lng - longitude) / 360);
  }

  // Places every marker: sites, platforms and emitters {role, kind, name,
  // longitude, latitude} of the parsed scenario, by role ('reference',
  // 'platforms.1', 'emitters.0', ...).
  place(entries) {
    this.entries = entries;
    const wanted = new Set(entries.map((entry) => entry.role));
    for (const [role, marker] of this.markers) {
      if (!wanted.has(role)) {
        marker.remove();
        this.markers.delete(role);
      }
    }
    for (const { role, kind, name, longitude, latitude } of entries) {
      let marker = this.markers.get(role);
      if (!marker) {
        marker = this.create(role, kind);
        this.markers.set(role, marker);
      }
      const label = `${name} (${role})`;
      marker.getElement()?.setAttribute('title', label);
      marker.getElement()?.setAttribute('aria-label', `${label}: arrow keys move it`);
      if (!marker.held) marker.setLatLng([latitude, this.nearView(longitude)]);
    }
  }

  // Where the markers of a kind ('emitter', ...) are shown.
  pointsOf(kind) {
    return this.entries.filter((entry) => entry.kind === kind)
      .map((entry) => this.markers.get(entry.role).getLatLng());
  }

  create(role, kind) {
    const marker = L.marker([0, 0], { icon: icon(kind), draggable: true, autoPan: false,
      keyboard: false, zIndexOffset: kind === 'emitter' ? 1000 : 0 }).addTo(this.map);
    const element = marker.getElement();
    element.dataset.role = role;
    element.tabIndex = 0;
    element.setAttribute('role', 'button');
    // An arrow key moves the marker by KEY_STEP pixels, as a drag would;
    // the map does not pan.
    element.addEventListener('keydown', (event) => {
      const direction = ARROW_KEYS[event.key];
      if (!direction) return;
      event.preventDefault();
      event.stopPropagation();
      const from = marker.getLatLng();
      this.drag(role, from, 'start');
      const shown = this.drag(role, draggedTo(this.map, from, L.point(direction).multiplyBy(KEY_STEP)), 'end');
      if (shown) marker.setLatLng(shown);
    });
    let start = null;
    let startPixel = null;
    marker.on('dragstart', () => {
      marker.held = true;
      start = marker.getLatLng();
      startPixel = L.DomUtil.getPosition(marker.getElement());
      this.drag(role, start, 'start');
    });
    const moved = (phase) => {
      const offset = L.DomUtil.getPosition(marker.getElement()).subtract(startPixel);
      const shown = this.drag(role, draggedTo(this.map, start, offset), phase);
      if (shown) marker.setLatLng(shown);
    };
    marker.on('drag', () => moved('move'));
    marker.on('dragend', () => {
      moved('end');
      marker.held = false;
    });
    return marker;
  }

  // The ellipses of the binding: outlines of [longitude, latitude].
  showEllipses(ellipses) {
    this.ellipseList = ellipses;
    this.ellipses.clearLayers();
    // A red line on a white one, to show on every colour of the field.
    const strokes = [{ color: '#ffffff', weight: 2.4 }, { color: '#d62728', weight: 1.2 }];
    for (const ellipse of ellipses) {
      // The outline made continuous in longitude, on the copy of the world
      // nearest the view: whole across the antimeridian.
      if (ellipse.outline.length === 0) continue;
      let shift = this.nearView(ellipse.outline[0][0]) - ellipse.outline[0][0];
      const ring = ellipse.outline.map(([lon, lat], n) => {
        if (n > 0) shift -= 360 * Math.round((lon - ellipse.outline[n - 1][0]) / 360);
        return [lat, lon + shift];
      });
      for (const stroke of strokes) {
        L.polygon(ring, { renderer: this.renderer, fill: false, interactive: false, ...stroke })
          .addTo(this.ellipses);
      }
    }
  }
}
