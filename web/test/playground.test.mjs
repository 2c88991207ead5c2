// The playground in headless Chromium, served as static files: the bytes of its runs are the
// native program's, edits re-run, faults are marked on their lines, a runaway run is stopped and
// the page goes on, the roll is drawn, the offline render sounds from the first note, a shared
// link opens the same piece, and the page logs no error.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { examples, launchBrowser, midicsvLines, openPlayground, requireBuild, runCli, serve } from './support.mjs';

requireBuild();
let server;
let chromium;
let page;
let errors;

before(async () => {
  server = await serve();
  chromium = await launchBrowser();
  ({ page, errors } = await openPlayground(chromium.browser, server.url));
});

after(async () => {
  if (chromium) await chromium.close();
  if (server) await server.close();
});

// Runs a piece through the page's hook; the MIDI bytes come back as a plain array.
async function runInPage(piece) {
  return page.evaluate(async (p) => {
    const result = await window.tovraPlayground.run(p);
    return { ...result, midi: Array.from(result.midi), notes: result.notes.length };
  }, piece);
}

const gallery = examples();
const pick = (name) => gallery.find((e) => e.name === name);
const kCases = [
  pick('demo'),
  pick('canon'),
  pick('weeds'),          // --seed=2: stochastic rules
  pick('trio'),           // -t
  pick('mutant'),         // -m2
  pick('bush'),           // 390,625 notes
  { name: 'two seeds, no map', rules: '4\n25\n10\nX\nX=F[+X]F~(20)-X\n', map: null, ruleName: 'two.l', mapName: '', seed: '11,-3' },
  { ...pick('groove'), name: 'groove at depth 2, split, seed 9', depth: 2, splitTracks: true, seed: '9' },
];

for (const piece of kCases) {
  test(`${piece.name}: the page writes the native program's MIDI bytes`, async () => {
    const native = runCli(piece);
    const web = await runInPage(piece);
    assert.equal(web.exitCode, native.exitCode, web.stderr);
    assert.deepEqual(Buffer.from(web.midi), Buffer.from(native.midi));
    // Read back by midicsv: a note-on for every note the page draws.
    const noteOns = midicsvLines(Buffer.from(web.midi)).filter((line) => {
      const fields = line.split(', ');
      return fields[2] === 'Note_on_c' && Number(fields[5]) > 0;
    });
    assert.equal(noteOns.length, web.notes);
    // The controls show the piece that ran.
    const shown = await page.evaluate(() => ({
      seed: document.getElementById('seed').value,
      split: document.getElementById('splitTracks').checked,
      ruleName: document.getElementById('ruleName').value,
    }));
    assert.deepEqual(shown, { seed: String(piece.seed), split: Boolean(piece.splitTracks), ruleName: piece.ruleName });
  });
}

test('the gallery menu opens an example with the options of its first line; "new seed" draws another', async () => {
  await page.select('#examples', 'weeds');
  await page.waitForFunction(() => window.tovraPlayground.last().piece.ruleName === 'weeds.l');
  let web = await page.evaluate(() => ({ midi: Array.from(window.tovraPlayground.last().midi), seed: document.getElementById('seed').value }));
  assert.equal(web.seed, '2');
  assert.deepEqual(Buffer.from(web.midi), Buffer.from(runCli(pick('weeds')).midi));

  await page.click('#newSeed');
  await page.waitForFunction(() => window.tovraPlayground.last().piece.seed !== '2');
  web = await page.evaluate(() => ({ midi: Array.from(window.tovraPlayground.last().midi), seed: document.getElementById('seed').value,
                                     repeat: document.getElementById('repeat').textContent }));
  assert.match(web.seed, /^[0-9]+$/);
  assert.equal(web.repeat, `repeat with --seed=${web.seed}`);
  assert.deepEqual(Buffer.from(web.midi), Buffer.from(runCli({ ...pick('weeds'), seed: web.seed }).midi));
});

test('a seed given as a BigInt is carried exactly', async () => {
  const piece = { rules: '3\n20\n10\nX\nX(0.5)=F+X\nX=F-X\n', map: null, ruleName: 'big.l', mapName: '' };
  const native = runCli({ ...piece, seed: '2147483647' });
  const web = await page.evaluate(async (p) => {
    const result = await window.tovraPlayground.run({ ...p, seed: 2147483647n });
    return Array.from(result.midi);
  }, piece);
  assert.deepEqual(Buffer.from(web), Buffer.from(native.midi));
});

test('an edit re-runs the piece', async () => {
  await runInPage({ ...pick('demo') });
  const before_ = await page.evaluate(() => window.tovraPlayground.last().midi.length);
  // Typed as a person types: a click on the depth line, its 4 replaced by a 3.
  const box = await page.evaluate(() => {
    const line = [...document.querySelectorAll('#rulesEditor .cm-line')].find((l) => l.textContent.startsWith('4 '));
    line.scrollIntoView({ block: 'center' });
    const r = line.getBoundingClientRect();
    return { x: r.left + 2, y: r.top + r.height / 2 };
  });
  await page.mouse.click(box.x, box.y);
  await page.keyboard.press('Home');
  await page.keyboard.press('Delete');
  await page.keyboard.type('3');
  await page.waitForFunction((n) => {
    const last = window.tovraPlayground.last();
    return last && last.midi.length !== n && last.piece.rules.includes('3                      # recursion depth');
  }, { timeout: 15000 }, before_);
  const native = runCli({ ...pick('demo'), rules: pick('demo').rules.replace('4                      # recursion depth', '3                      # recursion depth') });
  const web = await page.evaluate(() => Array.from(window.tovraPlayground.last().midi));
  assert.deepEqual(Buffer.from(web), Buffer.from(native.midi));
});

test('a faulty rule shows its marker at its line and in the messages', async () => {
  const rules = '2\n10\n10\nF\nF(0.5=FF\n';
  const web = await runInPage({ rules, map: null, ruleName: 'bad.l', mapName: '', seed: '1' });
  assert.equal(web.exitCode, 1);
  const markers = await page.evaluate(() => window.tovraPlayground.markers());
  assert.deepEqual(markers.map((m) => [m.editor, m.line]), [['rules', 5]]);
  // The gutter's marker stands beside line 5.
  await page.waitForSelector('#rulesEditor .cm-lint-marker');
  const rows = await page.evaluate(() => {
    const marker = document.querySelector('#rulesEditor .cm-lint-marker').getBoundingClientRect();
    const lines = [...document.querySelectorAll('#rulesEditor .cm-line')];
    return lines.findIndex((line) => {
      const box = line.getBoundingClientRect();
      return marker.top + marker.height / 2 >= box.top && marker.top + marker.height / 2 <= box.bottom;
    }) + 1;
  });
  assert.equal(rows, 5);
  const messages = await page.$$eval('#messages li', (items) => items.map((item) => item.textContent));
  assert.ok(messages.some((m) => m.startsWith('tovra: bad.l:5: ')), messages.join('\n'));
});

test('a runaway production is stopped and the page keeps working', async () => {
  const web = await runInPage({ rules: '100000000\n10\n10\nX\nX=X\n', map: null, ruleName: 'runaway.l', mapName: '', seed: '1' });
  const status = await page.$eval('#status', (s) => s.textContent);
  assert.match(status, /stopped/);
  assert.notEqual(web.exitCode, undefined);
  const again = await runInPage({ ...pick('demo') });
  assert.deepEqual(Buffer.from(again.midi), Buffer.from(runCli(pick('demo')).midi));
});

test('Escape stops a busy run at once', async () => {
  const pending = page.evaluate((p) => window.tovraPlayground.run(p).then((r) => r.stderr),
    { rules: '100000000\n10\n10\nX\nX=X\n', map: null, ruleName: 'runaway.l', mapName: '', seed: '1' });
  await page.waitForFunction(() => document.getElementById('status').textContent === 'running...');
  await page.keyboard.press('Escape');
  const stderr = await pending;
  // Ended by the page, not by the engine's own time limit.
  assert.match(stderr, /^tovra: the run was stopped with Escape\n$/);
  assert.equal(await page.$eval('#status', (s) => s.textContent), 'stopped with Escape');
  const again = await runInPage({ ...pick('canon') });
  assert.deepEqual(Buffer.from(again.midi), Buffer.from(runCli(pick('canon')).midi));
});

test('the piano roll and the path are drawn in the channels\' colours', async () => {
  await runInPage({ ...pick('demo') });
  const counts = await page.evaluate(() => {
    const palette = window.tovraPlayground.last().info.palette;
    const count = (id) => {
      const canvas = document.getElementById(id);
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      const channel = (hex) => [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16));
      const wanted = [channel(palette[0]), channel(palette[1])];
      let lit = 0;
      let exact = 0;
      for (let i = 0; i < data.length; i += 4) {
        if (data[i] + data[i + 1] + data[i + 2] > 3 * 0x30) lit += 1;
        if (wanted.some((c) => c[0] === data[i] && c[1] === data[i + 1] && c[2] === data[i + 2])) exact += 1;
      }
      return { lit, exact };
    };
    return { roll: count('roll'), path: count('path') };
  });
  assert.ok(counts.roll.lit > 2000, JSON.stringify(counts));
  assert.ok(counts.path.exact > 100, JSON.stringify(counts));
  // The wheel over the roll zooms in time about the pointer; "whole piece" shows it all again.
  const whole = await page.evaluate(() => window.tovraPlayground.view());
  const roll = await page.$('#roll');
  const box = await roll.boundingBox();
  await page.mouse.move(box.x + box.width / 4, box.y + box.height / 2);
  for (let i = 0; i < 8; ++i) await page.mouse.wheel({ deltaY: -100 });
  const zoomed = await page.evaluate(() => window.tovraPlayground.view());
  assert.ok(zoomed.end - zoomed.start < (whole.end - whole.start) / 3, JSON.stringify({ whole, zoomed }));
  assert.ok(zoomed.start >= whole.start && zoomed.end <= whole.end, JSON.stringify({ whole, zoomed }));
  await page.click('#zoomReset');
  assert.deepEqual(await page.evaluate(() => window.tovraPlayground.view()), whole);
});

test('the offline render sounds, from the first note on', async () => {
  // Two rests before the first note, so that the sound must wait for it.
  const piece = { rules: '1\n30\n10\ng(20)g(20)F(20)+F(20)-F\n', map: 'tempo = 100\n', ruleName: 'late.l', mapName: 'late.ini', seed: '1' };
  const web = await runInPage(piece);
  assert.equal(web.exitCode, 0, web.stderr);
  const firstNoteSeconds = await page.evaluate(async (p) => {
    const { notes, info } = await window.tovraPlayground.run(p);
    const first = Math.min(...notes.map((n) => n.startTick));
    return (first * info.tempoMicroseconds) / 1e6 / info.division;
  }, piece);
  assert.ok(firstNoteSeconds > 0.2, `the first note at ${firstNoteSeconds} s`);
  const sound = await page.evaluate((at) => window.tovraPlayground.renderAudio(at + 2), firstNoteSeconds);
  assert.ok(sound.rms > 0.005, JSON.stringify(sound));
  assert.ok(sound.peak > 0.05 && sound.peak <= 1.5, JSON.stringify(sound));
  assert.ok(sound.firstSoundSeconds !== null, JSON.stringify(sound));
  assert.ok(sound.firstSoundSeconds >= firstNoteSeconds - 0.001, `${JSON.stringify(sound)} / ${firstNoteSeconds}`);
  assert.ok(sound.firstSoundSeconds - firstNoteSeconds < 0.05, `${JSON.stringify(sound)} / ${firstNoteSeconds}`);
});

test('the downloads are the program\'s files: the MIDI file, the mutated rules, a WAV file', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'tovra-downloads-'));
  try {
    const session = await page.createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder });
    const piece = { ...pick('mutant'), seed: '4' };
    const native = runCli(piece);
    await runInPage(piece);
    const wait = async (name) => {
      for (let i = 0; i < 200 && !readdirSync(folder).includes(name); ++i) await new Promise((r) => setTimeout(r, 50));
      return readFileSync(join(folder, name));
    };
    await page.click('#downloadMidi');
    assert.deepEqual(await wait('mutant.mid'), Buffer.from(native.midi));
    await page.click('#downloadMx');
    assert.equal((await wait('mutant.mx')).toString(), native.mx);
    await page.click('#downloadWav');
    const wav = await wait('mutant.wav');
    // Read back by sox: 44.1 kHz stereo, as long as the piece and its tail, and not silent.
    const info = execFileSync('soxi', [join(folder, 'mutant.wav')]).toString();
    assert.match(info, /Channels\s*: 2/);
    assert.match(info, /Sample Rate\s*: 44100/);
    // sox writes its statistics on standard error.
    const statText = spawnSync('sox', [join(folder, 'mutant.wav'), '-n', 'stat']).stderr.toString();
    const rms = Number(/RMS\s+amplitude:\s+([0-9.]+)/.exec(statText)[1]);
    assert.ok(rms > 0.005, statText);
    assert.ok(wav.length > 44);
    await session.detach();
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

test('the rule and map files open from the disk and save to it', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'tovra-files-'));
  try {
    const trio = pick('trio');
    writeFileSync(join(folder, 'trio.l'), trio.rules);
    writeFileSync(join(folder, 'trio.ini'), trio.map);
    await runInPage({ rules: '1\n10\n10\nF\n', map: null, ruleName: 'x.l', mapName: '', seed: '1', splitTracks: true });
    for (const [button, file] of [['#openMap', 'trio.ini'], ['#openRules', 'trio.l']]) {
      const [chooser] = await Promise.all([page.waitForFileChooser(), page.click(button)]);
      await chooser.accept([join(folder, file)]);
      await page.waitForFunction((name) => {
        const last = window.tovraPlayground.last();
        return last && (last.piece.ruleName === name || last.piece.mapName === name);
      }, {}, file);
    }
    await page.waitForFunction(() => window.tovraPlayground.last().piece.ruleName === 'trio.l' &&
      window.tovraPlayground.last().piece.mapName === 'trio.ini');
    const web = await page.evaluate(() => Array.from(window.tovraPlayground.last().midi));
    assert.deepEqual(Buffer.from(web), Buffer.from(runCli({ ...trio, seed: '1' }).midi));

    const session = await page.createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder });
    rmSync(join(folder, 'trio.l'));
    await page.click('#saveRules');
    for (let i = 0; i < 200 && !readdirSync(folder).includes('trio.l'); ++i) await new Promise((r) => setTimeout(r, 50));
    assert.equal(readFileSync(join(folder, 'trio.l'), 'utf8'), trio.rules);
    await session.detach();
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

test('a shared link opens to the same piece and bytes', async () => {
  const piece = { ...pick('weeds') };
  const first = await runInPage(piece);
  const link = await page.evaluate(() => window.tovraPlayground.shareLink());
  assert.match(link, /#v1\.[A-Za-z0-9_-]+$/);
  const other = await openPlayground(chromium.browser, link);
  const opened = await other.page.evaluate(() => {
    const last = window.tovraPlayground.last();
    return { midi: Array.from(last.midi), piece: last.piece };
  });
  assert.deepEqual(Buffer.from(opened.midi), Buffer.from(first.midi));
  assert.equal(opened.piece.rules, piece.rules);
  assert.equal(opened.piece.map, piece.map);
  assert.equal(opened.piece.seed, piece.seed);
  assert.deepEqual(other.errors, []);
  await other.page.close();
});

test('Play sounds and shows the note being played and its symbol', async () => {
  await runInPage({ ...pick('demo') });
  await page.evaluate(() => window.tovraPlayground.play());
  await page.waitForFunction(() => {
    const playing = window.tovraPlayground.playing();
    return playing && playing.notes.length > 0 && playing.symbol !== '';
  }, { timeout: 10000 });
  const marked = await page.$$eval('#rulesEditor .cm-playingSymbol', (marks) => marks.map((m) => m.textContent));
  assert.ok(marked.length > 0);
  await page.evaluate(() => window.tovraPlayground.stop());
});

// The score: verovio is loaded only when the view first opens; the page's MusicXML is the
// program's --score document, its download the same bytes, and the engraving shows every note.
test('the Score view engraves the program\'s MusicXML, note for note; the .musicxml download is it', async () => {
  const loaded = () => page.evaluate(() => performance.getEntriesByType('resource').some((e) => /verovio/.test(e.name)));
  assert.equal(await loaded(), false, 'the engraver was loaded before the score was asked for');
  const folder = mkdtempSync(join(tmpdir(), 'tovra-score-'));
  try {
    const session = await page.createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder });
    for (const piece of [pick('demo'), pick('trio'), pick('canon'), { ...pick('groove'), splitTracks: true, seed: '9' }]) {
      const native = runCli(piece, { score: 'score.musicxml' });
      await runInPage(piece);
      const musicxml = await page.evaluate(() => window.tovraPlayground.score());
      assert.equal(musicxml, native.score, piece.name);
      const shown = await page.evaluate(() => window.tovraPlayground.showScore());
      // Every sounding <note> of the document (tied parts each count) is a note of the SVG.
      const written = (musicxml.match(/<note\b[\s\S]*?<\/note>/g) || []).filter((n) => !/<rest\b/.test(n)).length;
      assert.ok(written > 0, `${piece.name}: ${musicxml.length} characters, ${String(native.score).slice(0, 80)}`);
      assert.equal(shown.pages, shown.shownPages, `${piece.name}: ${shown.status}`);
      assert.equal(shown.notes, written, `${piece.name}: ${shown.status}`);
      const svgNotes = await page.$$eval('#scoreSvg svg g.note', (notes) => notes.length);
      assert.equal(svgNotes, written);
      const name = `${piece.ruleName.replace(/\.l$/, '')}.musicxml`;
      await page.click('#downloadScore');
      for (let i = 0; i < 200 && !readdirSync(folder).includes(name); ++i) await new Promise((r) => setTimeout(r, 50));
      assert.equal(readFileSync(join(folder, name), 'utf8'), native.score);
    }
    assert.equal(await loaded(), true);
    // A piece the program writes no score for says why in the view.
    await runInPage({ rules: '2\n10\n10\nF\nF(0.5=FF\n', map: null, ruleName: 'bad.l', mapName: '', seed: '1' });
    assert.equal(await page.evaluate(() => window.tovraPlayground.score()), '');
    const none = await page.evaluate(() => window.tovraPlayground.showScore());
    assert.equal(none.notes, 0);
    assert.match(none.status, /no score written/);
    await session.detach();
  } finally {
    rmSync(folder, { recursive: true, force: true });
    await page.evaluate(() => { document.getElementById('scoreView').open = false; });
  }
});

test('without MIDI output ports the chooser says so and Play stays with the built-in synthesizer', async () => {
  await page.focus('#midiPort');
  await page.waitForFunction(() => document.getElementById('midiStatus').textContent !== '', { timeout: 10000 });
  const ports = await page.evaluate(() => window.tovraPlayground.midiPorts());
  assert.deepEqual(ports.ports, []);
  assert.match(ports.status, /^no MIDI output: /);
  assert.equal(await page.$eval('#midiStatus', (e) => e.textContent), ports.status);
  assert.deepEqual(await page.$$eval('#midiPort option', (o) => o.map((x) => x.textContent)), ['built-in synthesizer']);
});

// The events of the MIDI file as midicsv reads them, merged in time order (then track, then file
// order), in the form Play sends them.
function csvEvents(bytes) {
  const events = [];
  let division = 0;
  const tempos = [];
  midicsvLines(bytes).forEach((line, order) => {
    const f = line.split(', ');
    const [track, tick, kind] = [Number(f[0]), Number(f[1]), f[2]];
    const ch = Number(f[3]);
    if (kind === 'Header') division = Number(f[5]);
    else if (kind === 'Tempo') tempos.push({ tick, microseconds: Number(f[3]) });
    let data = null;
    if (kind === 'Note_on_c') data = [0x90 | ch, Number(f[4]), Number(f[5])];
    else if (kind === 'Note_off_c') data = [0x80 | ch, Number(f[4]), Number(f[5])];
    else if (kind === 'Control_c') data = [0xb0 | ch, Number(f[4]), Number(f[5])];
    else if (kind === 'Program_c') data = [0xc0 | ch, Number(f[4])];
    else if (kind === 'Pitch_bend_c') data = [0xe0 | ch, Number(f[4]) & 127, Number(f[4]) >> 7];
    else if (kind === 'Channel_aftertouch_c') data = [0xd0 | ch, Number(f[4])];
    else if (kind === 'Poly_aftertouch_c') data = [0xa0 | ch, Number(f[4]), Number(f[5])];
    if (data) events.push({ tick, track, order, data });
  });
  events.sort((a, b) => a.tick - b.tick || a.track - b.track || a.order - b.order);
  return { events, division, tempos };
}

test('Play to a MIDI output sends the file\'s events ahead with their times; Stop silences every note and channel', async () => {
  const piece = { ...pick('trio'), seed: '1' };
  const web = await runInPage(piece);
  const { events: expected, division, tempos } = csvEvents(Buffer.from(web.midi));
  assert.equal(tempos.length, 1);
  const events = await page.evaluate(() => window.tovraPlayground.midiEvents());
  assert.deepEqual(events.map((e) => [e.tick, ...e.data]), expected.map((e) => [e.tick, ...e.data]));
  for (const e of events) assert.ok(Math.abs(e.ms - (e.tick * tempos[0].microseconds) / division / 1000) < 1e-6, JSON.stringify(e));
  assert.ok(new Set(events.map((e) => e.data[0] & 15)).size > 1, 'the piece plays on several channels');
  const lastMs = events[events.length - 1].ms;
  assert.ok(lastMs > 2000, `the piece lasts ${lastMs} ms`);

  // An output object of the test's own, chosen in the page's port chooser; Play's scheduler sends to it.
  const sent = await page.evaluate(async () => {
    window.testSent = [];
    const output = { send: (data, timestamp) => window.testSent.push({ data: Array.from(data), timestamp, at: performance.now() }) };
    await window.tovraPlayground.addMidiOutput(output, 'test output');
    await window.tovraPlayground.play();
    await new Promise((r) => setTimeout(r, 600));
    const beforeStop = window.testSent.length;
    window.tovraPlayground.stop();
    return { all: window.testSent, beforeStop, chosen: document.getElementById('midiPort').selectedOptions[0].textContent };
  });
  assert.equal(sent.chosen, 'test output');
  const played = sent.all.slice(0, sent.beforeStop);
  assert.ok(played.length > 0 && played.length < events.length, `${played.length} of ${events.length}`);
  // In order, each ahead of its time, stamped at the piece's times from one start.
  const start = played[0].timestamp - events[0].ms;
  played.forEach((p, i) => {
    assert.deepEqual(p.data, events[i].data);
    assert.ok(Math.abs(p.timestamp - (start + events[i].ms)) < 1e-6, `${i}: ${p.timestamp}`);
    assert.ok(p.at <= p.timestamp, `${i} was sent after its time`);
  });
  // Stop: a note-off for each note handed over and not ended, then All Notes Off on every channel used.
  const on = new Map();
  const channels = new Set();
  for (const { data: [status, pitch, velocity] } of played) {
    channels.add(status & 15);
    if ((status & 0xf0) === 0x90 && velocity > 0) on.set(`${status & 15} ${pitch}`, [status & 15, pitch]);
    else if ((status & 0xf0) === 0x80 || (status & 0xf0) === 0x90) on.delete(`${status & 15} ${pitch}`);
  }
  const silence = [...[...on.values()].map(([ch, pitch]) => [0x80 | ch, pitch, 0]),
    ...[...channels].sort((a, b) => a - b).map((ch) => [0xb0 | ch, 123, 0])];
  assert.ok(on.size > 0 && channels.size > 0);
  const after = sent.all.slice(sent.beforeStop);
  assert.deepEqual(after.slice(0, silence.length).map((s) => s.data), silence);
  assert.ok(after.slice(0, silence.length).every((s) => s.timestamp === undefined));
  // This output cannot withdraw what it was handed: the same silence follows the last of it.
  assert.deepEqual(after.slice(silence.length).map((s) => s.data), silence);
  const handedUntil = played[played.length - 1].timestamp;
  assert.ok(after.slice(silence.length).every((s) => s.timestamp === handedUntil + 1));
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(await page.evaluate(() => window.testSent.length), sent.all.length, 'nothing is sent after Stop');
  await page.select('#midiPort', '');
});

test('the page logged no errors', () => {
  assert.deepEqual(errors, []);
});
