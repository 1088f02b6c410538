// The page's side of the compute worker (compute-worker.js): jobs go to
// it as they come and it drops those superseded; a refined map that a
// newer job supersedes is abandoned at once by ending its worker, and a
// spare worker, its wasm module already started, takes over.
import wasmScript from 'velmora-wasm-script';
import workerSource from 'velmora-compute-worker';

// The worker's script, the page's wasm module before its bundle, as a URL
// that a page opened from file:// may start a worker from.
const WORKER_URL = URL.createObjectURL(new Blob([wasmScript, '\n', workerSource], { type: 'text/javascript' }));

class ComputeWorker {
  constructor() {
    this.worker = new Worker(WORKER_URL);
    this.waiting = new Map();  // id -> {resolve, refined}
    this.worker.onmessage = ({ data }) => {
      const job = this.waiting.get(data.id);
      this.waiting.delete(data.id);
      job?.resolve(data);
    };
    // A worker that fails answers every job it had with the failure.
    this.worker.onerror = (event) => {
      console.error(`the compute worker failed: ${event.message}`);
      for (const [id, job] of this.waiting) job.resolve({ id, failure: { field: '', message: event.message } });
      this.waiting.clear();
    };
  }

  post(task, refined) {
    return new Promise((resolve) => {
      this.waiting.set(task.id, { resolve, refined });
      this.worker.postMessage(task);
    });
  }

  // Whether a refined map is being made or waits.
  refining() {
    return [...this.waiting.values()].some((job) => job.refined);
  }

  // Ended: every job still waiting is answered as superseded.
  end() {
    this.worker.terminate();
    for (const [id, job] of this.waiting) job.resolve({ id, superseded: true });
    this.waiting.clear();
  }
}

export class Compute {
  constructor() {
    this.active = new ComputeWorker();
    this.spare = new ComputeWorker();
    this.nextId = 1;
  }

  // The map of `job` ({document: JSON text, epoch, area, step, metric,
  // levels, range, scale or null}: compute-worker.js's mapJob),
  // refined or not: a promise of the worker's result, {superseded: true}
  // when a newer job came first, {failure} when the C++ API refused it.
  map(job, refined) {
    if (this.active.refining()) {
      this.active.end();
      this.active = this.spare;
      this.spare = new ComputeWorker();
    }
    return this.active.post({ ...job, type: 'map', id: this.nextId++ }, refined);
  }

  // The GeoJSON text of the last map's contour lines at `levels`
  // ('contours') or of the ellipses ('ellipses') of the scenario of
  // `document` (JSON text) at `epoch` (an index of its epochs, -1: its own).
  async features(what, document, epoch, levels = []) {
    const result = await this.active.post({ type: 'features', id: this.nextId++, what, document, epoch, levels },
      false);
    if (result.failure) throw new Error(result.failure.message);
    return result.text;
  }
}
