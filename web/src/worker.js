// The playground's worker: the engine compiled to WebAssembly runs here, one run per message,
// so that a long run never holds up the page. Each reply carries the request's id.
'use strict';
importScripts('tovra_engine.js', 'engine_api.js');

const ready = createTovraEngine();

self.onmessage = async (event) => {
  const { id, request } = event.data;
  try {
    const module = await ready;
    if (request.kind === 'score') {
      self.postMessage({ id, result: self.tovraEngineApi.scoreEngine(module) });
      return;
    }
    const started = performance.now();
    const result = self.tovraEngineApi.runEngine(module, request);
    result.milliseconds = performance.now() - started;
    self.postMessage({ id, result }, [result.midi.buffer, result.notes.buffer, result.moves.buffer]);
  } catch (error) {
    self.postMessage({ id, error: String(error && error.stack ? error.stack : error) });
  }
};
