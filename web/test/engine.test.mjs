// The engine compiled to WebAssembly, run under node: for every example of the gallery (and a
// few pieces that end otherwise) the bytes, the mutated rules and the exit code are the native
// program's for the same texts, names and seeds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { examples, requireBuild, runCli, webDir } from './support.mjs';

requireBuild();
const require = createRequire(import.meta.url);
const createTovraEngine = require(join(webDir, 'tovra_engine.js'));
const { runEngine, scoreEngine } = require(join(webDir, 'engine_api.js'));
// The wasm bytes are handed over, so that the module never tries node's fetch on a file name.
const engine = await createTovraEngine({ wasmBinary: readFileSync(join(webDir, 'tovra_engine.wasm')) });

const kOthers = [
  { name: 'no map, two seeds', rules: '3\n30\n10\nX\nX=F[+X]F(20)-X\n', map: null, ruleName: 'plain.l', mapName: '', seed: '5,-7' },
  { name: 'a badly formed rule', rules: '2\n10\n10\nF\nF(0.5=FF\n', map: null, ruleName: 'bad.l', mapName: '', seed: '1' },
  { name: 'no objects', rules: '2\n10\n10\ngg\n', map: 'tempo = 90\n', ruleName: 'rest.l', mapName: 'rest.ini', seed: '3' },
  { name: 'a map with faults', rules: '1\n10\n10\nFF\n', map: 'bogus = 3\npitch = nope\n', ruleName: 'm.l', mapName: 'm.ini', seed: '2147483647,-2147483648' },
  { name: 'depth from the page', rules: '9\n45\n10\nF\nF=F+F\n', map: null, ruleName: 'deep.l', mapName: '', seed: '4', depth: 3 },
];

for (const piece of [...examples(), ...kOthers]) {
  test(`${piece.name}: the wasm engine writes the native program's bytes`, () => {
    const native = runCli(piece);
    const web = runEngine(engine, piece);
    assert.equal(web.exitCode, native.exitCode, web.stderr);
    // No file from the program: nothing to download from the page either.
    assert.deepEqual(Buffer.from(web.midi), Buffer.from(native.midi || []));
    assert.equal(web.screen, native.stdout);
    if (piece.mutations) assert.equal(web.mutatedRules, native.mx);
    // The diagnostics and the summary line are the program's too.
    assert.equal(web.stderr, native.stderr);
  });
}

// The score of every piece above, and of the split groove, is the program's --score document.
for (const piece of [...examples(), ...kOthers, { ...examples().find((e) => e.name === 'groove'), name: 'groove split, seed 9', depth: 2, splitTracks: true, seed: '9' }]) {
  test(`${piece.name}: the wasm engine writes the native program's score`, () => {
    const native = runCli(piece, { score: 'score.musicxml' });
    runEngine(engine, piece);
    const web = scoreEngine(engine);
    if (native.score === null) {
      assert.equal(web.musicxml, '');
      assert.equal(web.status, 1, web.messages);
      assert.match(web.messages, /^tovra: .*no score written\n$/m);
    } else {
      assert.equal(web.status, 0, web.messages);
      assert.equal(web.musicxml, native.score);
    }
  });
}

test('a seed outside 32 bits is refused as the program refuses it', () => {
  const piece = { rules: '1\n10\n10\nF\n', map: null, ruleName: 'f.l', mapName: '', seed: '2147483648' };
  const native = runCli(piece);
  const web = runEngine(engine, piece);
  assert.equal(web.exitCode, 2);
  assert.equal(native.exitCode, 2);
  assert.ok(native.stderr.includes(web.stderr.trim()), `${web.stderr} / ${native.stderr}`);
});

test('the notes carry the symbol that made them', () => {
  const web = runEngine(engine, { rules: '1\n10\n10\nFgZ\n', map: null, ruleName: 's.l', mapName: '', seed: '1' });
  const words = web.notes;
  assert.equal(words.length, 2 * 12);
  assert.deepEqual([String.fromCharCode(words[6]), String.fromCharCode(words[12 + 6])], ['F', 'Z']);
  assert.deepEqual([words[4], words[12 + 4]], [0, 2]);
});
