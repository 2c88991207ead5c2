// Calls the engine's entry (tovra_run in entry.cpp) in an instantiated engine module and copies
// the run's outputs out of its memory. Used by the playground's worker and by the node check of
// the engine's bytes; a plain script, so that both can load it without a bundler.
(function (root) {
  'use strict';
  const kOutputs = { midi: 0, screen: 1, stderr: 2, mutatedRules: 3, notes: 4, moves: 5, info: 6, score: 7, scoreMessages: 8 };
  const kInt32Min = -2147483648;
  const kInt32Max = 2147483647;

  // The seed as the program's --seed=N[,M] reads it: one or two whole numbers within 32 bits.
  // Accepts a string ("7", "7,9"), a number, a BigInt or [N, M]; empty or null: no seed (the
  // clock's). Returns {given, rule, interpretation} or {error}.
  function parseSeed(seed) {
    if (seed === undefined || seed === null || seed === '') return { given: false };
    let parts;
    if (Array.isArray(seed)) parts = seed.map((part) => String(part));
    else if (typeof seed === 'bigint' || typeof seed === 'number') parts = [String(seed)];
    else parts = String(seed).split(',');
    if (parts.length > 2) parts = [parts[0], parts.slice(1).join(',')];
    const values = [];
    for (const part of parts) {
      if (!/^[+-]?[0-9]+$/.test(part)) return { error: `--seed=${String(seed)}: write --seed=N or --seed=N,M with whole numbers` };
      const value = BigInt(part);
      if (value < BigInt(kInt32Min) || value > BigInt(kInt32Max)) {
        return { error: `--seed=${String(seed)}: write --seed=N or --seed=N,M with whole numbers` };
      }
      values.push(Number(value));
    }
    return { given: true, rule: values[0], interpretation: values.length > 1 ? values[1] : values[0] };
  }

  function randomInt32() {
    const word = new Int32Array(1);
    (root.crypto || globalThis.crypto).getRandomValues(word);
    return word[0];
  }

  // One run. request: {rules, map, ruleName, mapName, seed, depth, mutations, splitTracks,
  // stopAfterSeconds}. Returns the outputs as copies: {exitCode, midi, screen, stderr,
  // mutatedRules, notes (Uint32Array, 12 words a note), moves (Float32Array, 8 a move), info}.
  function runEngine(module, request) {
    const encoder = new TextEncoder();
    const decoder = new TextDecoder();
    const seed = parseSeed(request.seed);
    if (seed.error) {
      return { exitCode: 2, midi: new Uint8Array(0), screen: '', stderr: `tovra: ${seed.error}\n`, mutatedRules: '',
               notes: new Uint32Array(0), moves: new Float32Array(0), info: { exitCode: 2, message: seed.error } };
    }
    const haveMap = request.map !== undefined && request.map !== null && request.mapName !== '';
    const rules = encoder.encode(request.rules || '');
    const map = encoder.encode(haveMap ? request.map : '');
    const ruleName = encoder.encode((request.ruleName || 'piece.l') + '\0');
    const mapName = encoder.encode((request.mapName || 'tovra.ini') + '\0');
    const pointers = [];
    const place = (bytes) => {
      const pointer = module._malloc(Math.max(bytes.length, 1));
      module.HEAPU8.set(bytes, pointer);
      pointers.push(pointer);
      return pointer;
    };
    const depth = request.depth === undefined || request.depth === null || request.depth === '' ? -1 : Number(request.depth);
    let exitCode;
    try {
      exitCode = module._tovra_run(place(rules), rules.length, place(ruleName), place(map), map.length, haveMap ? 1 : 0,
        place(mapName), seed.given ? 1 : 0, seed.rule | 0, seed.interpretation | 0, randomInt32(), randomInt32(),
        depth | 0, Number(request.mutations || 0) | 0, request.splitTracks ? 1 : 0, Number(request.stopAfterSeconds || 0));
    } finally {
      for (const pointer of pointers) module._free(pointer);
    }
    const bytes = (which) => {
      const size = module._tovra_output_size(which);
      const pointer = module._tovra_output(which);
      return module.HEAPU8.slice(pointer, pointer + size);
    };
    const midi = bytes(kOutputs.midi);
    const notesBytes = bytes(kOutputs.notes);
    const movesBytes = bytes(kOutputs.moves);
    const result = {
      exitCode,
      midi,
      screen: decoder.decode(bytes(kOutputs.screen)),
      stderr: decoder.decode(bytes(kOutputs.stderr)),
      mutatedRules: decoder.decode(bytes(kOutputs.mutatedRules)),
      notes: new Uint32Array(notesBytes.buffer, 0, notesBytes.length >> 2),
      moves: new Float32Array(movesBytes.buffer, 0, movesBytes.length >> 2),
      info: JSON.parse(decoder.decode(bytes(kOutputs.info))),
    };
    module._tovra_release();
    return result;
  }

  // The last run's score, as the program's --score writes it: {status (0 written, 1 none, 2 no
  // run), musicxml, messages}.
  function scoreEngine(module) {
    const decoder = new TextDecoder();
    const status = module._tovra_score();
    const text = (which) => {
      const size = module._tovra_output_size(which);
      const pointer = module._tovra_output(which);
      return decoder.decode(module.HEAPU8.subarray(pointer, pointer + size));
    };
    const result = { status, musicxml: text(kOutputs.score), messages: text(kOutputs.scoreMessages) };
    module._tovra_release();
    return result;
  }

  const api = { runEngine, scoreEngine, parseSeed, kOutputs };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.tovraEngineApi = api;
})(typeof self !== 'undefined' ? self : globalThis);
