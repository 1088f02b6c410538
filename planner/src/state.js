// The planner's state beyond the page: the scenario and its display in
// the address (deflated, base64url, in the hash), in local storage, the
// undo history, and whether it differs from what was last saved or
// opened.

const HASH_KEY = 's';
const STORAGE_KEY = 'velmora-planner';
// The most steps undo goes back.
const MOST_UNDO_STEPS = 200;

async function streamed(bytes, transform) {
  const stream = new Blob([bytes]).stream().pipeThrough(transform);
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

function base64url(bytes) {
  let text = '';
  for (const byte of bytes) text += String.fromCharCode(byte);
  return btoa(text).replaceAll('+', '-').replaceAll('/', '_').replace(/=+$/, '');
}

function fromBase64url(text) {
  const binary = atob(text.replaceAll('-', '+').replaceAll('_', '/'));
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

// The state {document, display} as the text of the address's hash.
export async function encodeState(state) {
  const bytes = new TextEncoder().encode(JSON.stringify(state));
  return `${HASH_KEY}=${base64url(await streamed(bytes, new CompressionStream('deflate-raw')))}`;
}

// The state of a hash written by encodeState; null for a hash without
// one; an Error saying why for one that does not decode.
export async function decodeState(hash) {
  const text = new URLSearchParams(hash.replace(/^#/, '')).get(HASH_KEY);
  if (!text) return null;
  try {
    const bytes = await streamed(fromBase64url(text), new DecompressionStream('deflate-raw'));
    return JSON.parse(new TextDecoder().decode(bytes));
  } catch (error) {
    return new Error(`the scenario in the address does not decode (${error.message})`);
  }
}

// The state saved in local storage by storeState, or null.
export function storedState() {
  try {
    return JSON.parse(localStorage.getItem(STORAGE_KEY) ?? 'null');
  } catch {
    return null;
  }
}

export function storeState(state) {
  try {
    localStorage.setItem(STORAGE_KEY, JSON.stringify(state));
  } catch {
    // Storage full or refused (a private window): the address still holds it.
  }
}

// The states a document went through, as JSON text, for undo and redo.
// Successive changes of one field (typing in it) are one step.
export class History {
  constructor() {
    this.reset(null);
  }

  // A new history starting at `state` (a document opened).
  reset(state) {
    this.past = [];
    this.future = [];
    this.present = state === null ? null : JSON.stringify(state);
    this.lastKey = null;
  }

  // The state after a change; `key` names what changed (a field's path),
  // or is null for a change of its own step.
  record(state, key = null) {
    const text = JSON.stringify(state);
    if (text === this.present) return;
    if (key === null || key !== this.lastKey || this.past.length === 0) {
      this.past.push(this.present);
      if (this.past.length > MOST_UNDO_STEPS) this.past.shift();
    }
    this.present = text;
    this.future = [];
    this.lastKey = key;
  }

  canUndo() { return this.past.length > 0; }

  canRedo() { return this.future.length > 0; }

  // The state before the last change, or null.
  undo() {
    if (!this.canUndo()) return null;
    this.future.push(this.present);
    this.present = this.past.pop();
    this.lastKey = null;
    return JSON.parse(this.present);
  }

  redo() {
    if (!this.canRedo()) return null;
    this.past.push(this.present);
    this.present = this.future.pop();
    this.lastKey = null;
    return JSON.parse(this.present);
  }
}
