// The stations, the platforms' sub-points and the emitters as markers
// that can be dragged, and the emitters' ellipses.
import L from 'leaflet';

const SYMBOLS = {
  station: '▲', reference: '■', platform: '✦', emitter: '●',
};

function icon(kind) {
  return L.divIcon({
    className: `velmora-marker ${kind}`,
    html: `<span>${SYMBOLS[kind]}</span>`,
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
  }

  // Places every marker: sites, platforms and emitters {role, kind, name,
  // longitude, latitude} of the parsed scenario, by role ('reference',
  // 'platforms.1', 'emitters.0', ...).
  place(entries) {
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
      marker.getElement()?.setAttribute('title', `${name} (${role})`);
      if (!marker.held) marker.setLatLng([latitude, longitude]);
    }
  }

  create(role, kind) {
    const marker = L.marker([0, 0], { icon: icon(kind), draggable: true, autoPan: false,
      keyboard: false, zIndexOffset: kind === 'emitter' ? 1000 : 0 }).addTo(this.map);
    marker.getElement().dataset.role = role;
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

  // The ellipses of the binding: rings of [longitude, latitude].
  showEllipses(ellipses) {
    this.ellipses.clearLayers();
    // A red line on a white one, to show on every colour of the field.
    const strokes = [{ color: '#ffffff', weight: 2.4 }, { color: '#d62728', weight: 1.2 }];
    for (const ellipse of ellipses) {
      const rings = ellipse.rings.map((ring) => ring.map(([lon, lat]) => [lat, lon]));
      if (rings.length === 0) continue;
      for (const stroke of strokes) {
        L.polygon(rings, { renderer: this.renderer, fill: false, interactive: false, ...stroke })
          .addTo(this.ellipses);
      }
    }
  }
}
