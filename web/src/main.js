// The playground page: two editors, the controls, the engine in a worker, the pictures, sound,
// downloads and the shared link, and the hook window.tovraPlayground for tests and outside checks.
import { EditorView, basicSetup } from 'codemirror';
import { EditorState, StateEffect, StateField } from '@codemirror/state';
import { Decoration, keymap } from '@codemirror/view';
import { syntaxHighlighting } from '@codemirror/language';
import { lintGutter, setDiagnostics } from '@codemirror/lint';
import { ruleLanguage, mapLanguage, tovraHighlight } from './languages.js';
import { drawRoll, drawPath, notesOf, noteSpan, pitchRange } from './pictures.js';
import * as audio from './audio.js';
import { MidiPlayer, midiFileEvents, midiOutputs } from './midi_out.js';

const kRerunDelay = 150;          // milliseconds after the last keystroke
const kStopAfterSeconds = 3;      // a run still busy then is stopped as Escape stops it
const kWorkerGrace = 3000;        // then the worker itself is ended if it does not answer
const kShareVersion = 'v1';

const $ = (id) => document.getElementById(id);

// ---------------------------------------------------------------------------------------------
// The engine in its worker. Runs go one at a time; a worker that does not answer in time is
// ended and a fresh one started.

class Engine {
  constructor() {
    this.queue = [];
    this.busy = null;
    this.nextId = 1;
    this.start();
  }

  start() {
    this.worker = new Worker('worker.js');
    this.worker.onmessage = (event) => this.answer(event.data);
    this.worker.onerror = (event) => {
      event.preventDefault();
      this.fail(`the engine's worker failed: ${event.message || 'unknown error'}`);
    };
  }

  run(request) {
    return new Promise((resolve) => {
      this.queue.push({ request, resolve });
      this.pump();
    });
  }

  pump() {
    if (this.busy || !this.queue.length) return;
    const job = this.queue.shift();
    job.id = this.nextId++;
    this.busy = job;
    job.watchdog = setTimeout(() => this.overdue(job), kStopAfterSeconds * 1000 + kWorkerGrace);
    this.worker.postMessage({ id: job.id, request: { ...job.request, stopAfterSeconds: kStopAfterSeconds } });
  }

  finish(result) {
    const job = this.busy;
    clearTimeout(job.watchdog);
    this.busy = null;
    job.resolve(result);
    this.pump();
  }

  answer(message) {
    if (!this.busy || message.id !== this.busy.id) return;
    if (message.error) {
      this.finish(failedRun(`the engine failed: ${message.error}`));
      return;
    }
    this.finish(message.result);
  }

  fail(text) {
    if (!this.busy) return;
    this.worker.terminate();
    this.start();
    this.finish(failedRun(text));
  }

  overdue(job) {
    if (this.busy !== job) return;
    const result = failedRun(`the run was still busy after ${kStopAfterSeconds} s and was stopped`);
    result.info.stoppedByTime = true;
    this.worker.terminate();
    this.start();
    this.finish(result);
  }

  // Escape in the page: the busy run is ended with its worker (the worker cannot be asked while it
  // runs), and the queue goes on. False when nothing was running.
  cancel() {
    if (!this.busy) return false;
    const result = failedRun('the run was stopped with Escape');
    result.info.stoppedByEscape = true;
    this.worker.terminate();
    this.start();
    this.finish(result);
    return true;
  }
}

function failedRun(text) {
  return {
    exitCode: 1, midi: new Uint8Array(0), screen: '', stderr: `tovra: ${text}\n`, mutatedRules: '',
    notes: new Uint32Array(0), moves: new Float32Array(0), info: { exitCode: 1, message: text, palette: [] },
  };
}

const engine = new Engine();

// ---------------------------------------------------------------------------------------------
// The editors.

const setPlayingSymbol = StateEffect.define();
const playingSymbolField = StateField.define({
  create: () => Decoration.none,
  update(value, transaction) {
    value = value.map(transaction.changes);
    for (const effect of transaction.effects) {
      if (effect.is(setPlayingSymbol)) value = effect.value;
    }
    return value;
  },
  provide: (field) => EditorView.decorations.from(field),
});

let quiet = false;  // set while the page itself fills the editors
function editor(parent, language) {
  return new EditorView({
    parent,
    state: EditorState.create({
      doc: '',
      extensions: [
        basicSetup,
        EditorView.lineWrapping,
        language,
        syntaxHighlighting(tovraHighlight),
        lintGutter(),
        playingSymbolField,
        EditorView.theme({ '&': { backgroundColor: '#1c2027', color: '#c8ced6' },
                           '.cm-gutters': { backgroundColor: '#181b21', color: '#5c6470', border: 'none' },
                           '.cm-activeLine': { backgroundColor: '#222730' },
                           '.cm-activeLineGutter': { backgroundColor: '#222730' },
                           '.cm-content': { caretColor: '#ffffff', fontFamily: 'ui-monospace, monospace' } },
                         { dark: true }),
        keymap.of([{ key: 'Mod-Enter', run: () => { rerunNow(); return true; } }]),
        EditorView.updateListener.of((update) => {
          if (update.docChanged && !quiet) scheduleRun();
        }),
      ],
    }),
  });
}

const rulesView = editor($('rulesEditor'), ruleLanguage);
const mapView = editor($('mapEditor'), mapLanguage);

function setText(view, text) {
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
}

// ---------------------------------------------------------------------------------------------
// The current piece: the editors and the controls.

function currentPiece() {
  return {
    rules: rulesView.state.doc.toString(),
    map: mapView.state.doc.toString(),
    ruleName: $('ruleName').value.trim() || 'piece.l',
    mapName: $('mapName').value.trim(),
    seed: $('seed').value.trim(),
    depth: $('depth').value.trim() === '' ? -1 : Number($('depth').value),
    mutations: Number($('mutations').value || 0),
    splitTracks: $('splitTracks').checked,
  };
}

function showPiece(piece) {
  quiet = true;
  try {
    if (piece.rules !== undefined) setText(rulesView, String(piece.rules));
    if (piece.map !== undefined) setText(mapView, piece.map === null ? '' : String(piece.map));
  } finally {
    quiet = false;
  }
  if (piece.ruleName !== undefined) $('ruleName').value = piece.ruleName;
  if (piece.mapName !== undefined) $('mapName').value = piece.map === null ? '' : piece.mapName;
  if (piece.seed !== undefined) $('seed').value = piece.seed === null ? '' : String(piece.seed);
  if (piece.depth !== undefined) $('depth').value = piece.depth === null || piece.depth < 0 ? '' : String(piece.depth);
  if (piece.mutations !== undefined) $('mutations').value = String(piece.mutations || 0);
  if (piece.splitTracks !== undefined) $('splitTracks').checked = Boolean(piece.splitTracks);
}

// ---------------------------------------------------------------------------------------------
// Runs and what they show.

let last = null;      // the last finished run, with its piece and notes as objects
let view = { start: 0, end: 1 };
let timer = null;
let generation = 0;   // runs started; a run's result is shown only if no later one was started

function scheduleRun() {
  clearTimeout(timer);
  timer = setTimeout(rerunNow, kRerunDelay);
}

function rerunNow() {
  clearTimeout(timer);
  timer = null;
  return runPiece(currentPiece());
}

async function runPiece(piece) {
  const mine = ++generation;
  setStatus('running...');
  const result = await engine.run(piece);
  const run = { ...result, piece, notesObjects: notesOf(result.notes) };
  if (mine === generation) show(run);
  return run;
}

function setStatus(text, kind) {
  const status = $('status');
  status.textContent = text;
  status.className = `status ${kind || ''}`;
}

// The diagnostics "tovra: NAME:LINE: text" of the editors' files, as line markers.
function diagnosticsFor(view_, name, lines, severity) {
  const out = [];
  if (!name) return out;
  for (const line of lines) {
    const match = /^tovra: (.*?):(\d+): (.*)$/.exec(line);
    if (!match || match[1] !== name) continue;
    const number = Math.min(Math.max(1, Number(match[2])), view_.state.doc.lines);
    const docLine = view_.state.doc.line(number);
    out.push({ from: docLine.from, to: docLine.to, severity, message: match[3], source: `${name}:${match[2]}` });
  }
  return out;
}

let markers = [];
function show(run) {
  last = run;
  const lines = run.stderr.split('\n').filter((line) => line !== '');
  const severity = run.exitCode === 0 ? 'warning' : 'error';
  const ruleMarks = diagnosticsFor(rulesView, run.piece.ruleName, lines, severity);
  const mapMarks = diagnosticsFor(mapView, run.piece.mapName, lines, 'warning');
  rulesView.dispatch(setDiagnostics(rulesView.state, ruleMarks));
  mapView.dispatch(setDiagnostics(mapView.state, mapMarks));
  markers = [
    ...ruleMarks.map((m) => ({ editor: 'rules', line: rulesView.state.doc.lineAt(m.from).number, message: m.message, severity })),
    ...mapMarks.map((m) => ({ editor: 'map', line: mapView.state.doc.lineAt(m.from).number, message: m.message, severity: 'warning' })),
  ];

  const list = $('messages');
  list.replaceChildren();
  const summaryLine = run.info && run.info.summary ? `tovra: ${run.info.summary}` : null;
  for (const line of lines) {
    if (line === summaryLine) continue;  // shown beside the messages
    const item = document.createElement('li');
    item.textContent = line;
    const match = /^tovra: (.*?):(\d+): /.exec(line);
    item.className = match ? (match[1] === run.piece.mapName ? 'warning' : severity) : '';
    if (match) {
      item.onclick = () => {
        const target = match[1] === run.piece.mapName ? mapView : rulesView;
        const number = Math.min(Number(match[2]), target.state.doc.lines);
        target.dispatch({ selection: { anchor: target.state.doc.line(number).from }, scrollIntoView: true });
        target.focus();
      };
    }
    list.appendChild(item);
  }

  $('screen').textContent = run.screen;
  const info = run.info || {};
  $('summary').textContent = info.summary ? `tovra: ${info.summary}` : '';
  $('repeat').textContent = info.repeat ? `repeat with ${info.repeat}` : '';
  $('downloadMx').disabled = !run.mutatedRules;
  if (info.stoppedByEscape) {
    setStatus('stopped with Escape', 'stopped');
  } else if (info.stoppedByTime) {
    setStatus(`stopped: the run was still busy after ${kStopAfterSeconds} s (as Escape stops it)`, 'stopped');
  } else if (run.exitCode !== 0) {
    setStatus(`the run failed (exit code ${run.exitCode}): ${info.message || ''}`, 'failed');
  } else {
    setStatus(`done in ${Math.round(run.milliseconds || 0)} ms: ${info.message || ''}`);
  }
  view = { start: 0, end: noteSpan(run.notesObjects) };
  $('zoom').value = '0';
  redraw();
  if ($('scoreView').open) showScore();
}

function redraw(playing) {
  if (!last) return;
  if (!last.pitchRange) last.pitchRange = pitchRange(last.notesObjects);
  const run = { info: last.info, notes: last.notesObjects, moves: last.moves, pitchRange: last.pitchRange };
  const roll = $('roll');
  const width = Math.max(320, Math.round(roll.getBoundingClientRect().width || 960));
  if (roll.width !== width) roll.width = width;
  drawRoll(roll, run, view, playing);
  drawPath($('path'), run, playing);
}

// Zoom in time: the slider gives 2^value of magnification about the view's centre; the wheel
// zooms about the pointer; dragging moves the view.
function setZoom(factor, anchorShare) {
  if (!last) return;
  const whole = noteSpan(last.notesObjects);
  const span = Math.max(8, whole / factor);
  const anchor = view.start + (view.end - view.start) * anchorShare;
  let start = anchor - span * anchorShare;
  start = Math.max(0, Math.min(start, whole - span));
  view = { start, end: start + span };
  redraw(currentPlaying);
}

$('zoom').addEventListener('input', () => setZoom(2 ** Number($('zoom').value), 0.5));
$('zoomReset').addEventListener('click', () => {
  $('zoom').value = '0';
  setZoom(1, 0.5);
});
$('roll').addEventListener('wheel', (event) => {
  event.preventDefault();
  const slider = $('zoom');
  const value = Math.min(Number(slider.max), Math.max(0, Number(slider.value) - Math.sign(event.deltaY) * 0.25));
  slider.value = String(value);
  const box = $('roll').getBoundingClientRect();
  setZoom(2 ** value, Math.min(1, Math.max(0, (event.clientX - box.left) / box.width)));
}, { passive: false });
let drag = null;
$('roll').addEventListener('pointerdown', (event) => { drag = { x: event.clientX, view: { ...view } }; });
window.addEventListener('pointerup', () => { drag = null; });
window.addEventListener('pointermove', (event) => {
  if (!drag || !last) return;
  const box = $('roll').getBoundingClientRect();
  const span = drag.view.end - drag.view.start;
  const whole = noteSpan(last.notesObjects);
  let start = drag.view.start - ((event.clientX - drag.x) / box.width) * span;
  start = Math.max(0, Math.min(start, Math.max(0, whole - span)));
  view = { start, end: start + span };
  redraw(currentPlaying);
});

// ---------------------------------------------------------------------------------------------
// Sound: Play / Stop, the note being played and the symbol that made it.

let player = null;
let currentPlaying = null;
let firstSoundAt = null;  // milliseconds from the page's start to its first sound

function ticksAt(seconds, info) {
  return (seconds * 1e6 * info.division) / (info.tempoMicroseconds || 500000);
}

function noteName(pitch) {
  return `${['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'][pitch % 12]}${Math.floor(pitch / 12) - 1}`;
}

// Marks, in the rule editor, the symbol in the rules' right sides (and the axiom) that made the
// note being played.
function markSymbol(symbol) {
  const ranges = [];
  if (symbol) {
    const doc = rulesView.state.doc;
    for (let n = 1; n <= doc.lines; ++n) {
      const line = doc.line(n);
      const text = line.text.replace(/#.*/, '');
      if (/^\s*([0-9]|[+\-.]\s*[0-9])/.test(text) || /^\s*@/.test(text)) continue;
      const equals = text.indexOf('=');
      for (let i = equals + 1; i < text.length; ++i) {
        if (text[i] === symbol) ranges.push(Decoration.mark({ class: 'cm-playingSymbol' }).range(line.from + i, line.from + i + 1));
      }
    }
  }
  rulesView.dispatch({ effects: setPlayingSymbol.of(Decoration.set(ranges, true)) });
}

function follow() {
  if (!player || !last) return;
  const tick = ticksAt(player.seconds(), last.info);
  const sounding = [];
  const notes = last.notesObjects;
  for (let i = 0; i < notes.length && sounding.length < 64; ++i) {
    const note = notes[i];
    if (note.startTick <= tick && tick < note.startTick + note.durationTicks) sounding.push(i);
  }
  currentPlaying = { tick, notes: sounding, points: sounding.map((i) => [notes[i].x, notes[i].y, notes[i].z]) };
  if (tick > view.end || tick < view.start) {
    const span = view.end - view.start;
    view = { start: Math.max(0, tick - span * 0.1), end: Math.max(0, tick - span * 0.1) + span };
  }
  redraw(currentPlaying);
  const first = sounding.length ? notes[sounding[0]] : null;
  $('playing').textContent = first
    ? `playing ${noteName(first.pitch)} on channel ${first.channel + 1} (program ${first.program}), from symbol ${first.symbol} at ${first.symbolIndex} of the production`
    : '';
  const symbol = first ? first.symbol : '';
  if (symbol !== follow.symbol) {
    markSymbol(symbol);
    follow.symbol = symbol;
  }
  requestAnimationFrame(follow);
}

function stopPlaying() {
  if (player) player.stop();
  player = null;
  currentPlaying = null;
  $('play').disabled = false;
  $('stop').disabled = true;
  $('playing').textContent = '';
  markSymbol('');
  follow.symbol = '';
  redraw();
}

async function startPlaying() {
  if (!last || !last.midi.length) return;
  stopPlaying();
  $('play').disabled = true;
  try {
    const port = chosenMidiOutput();
    if (port) {
      const { events, error } = midiFileEvents(last.midi);
      if (error) throw new Error(error);
      player = new MidiPlayer(port, events, stopPlaying);
    } else {
      player = await audio.play(last.midi, stopPlaying, (at) => {
        if (firstSoundAt === null) firstSoundAt = at;
      });
    }
    $('stop').disabled = false;
    requestAnimationFrame(follow);
  } catch (error) {
    $('play').disabled = false;
    setStatus(`could not play: ${error.message}`, 'failed');
  }
}

$('play').addEventListener('click', startPlaying);

// ---------------------------------------------------------------------------------------------
// The MIDI output ports Play can send to beside the built-in synthesizer.

let midiPorts = [];  // [{id, name, port}] as the chooser lists them after its first entry
let midiAsked = false;  // the browser was asked for its ports
async function listMidiPorts(extra) {
  midiAsked = true;
  const found = await midiOutputs();
  midiPorts = [...found.outputs, ...(extra || [])];
  const select = $('midiPort');
  const chosen = select.value;
  select.replaceChildren(new Option('built-in synthesizer', ''));
  for (const entry of midiPorts) select.appendChild(new Option(entry.name, entry.id));
  select.value = midiPorts.some((entry) => entry.id === chosen) ? chosen : '';
  $('midiStatus').textContent = midiPorts.length ? '' : found.problem;
  if (found.access && !found.access.onstatechange) found.access.onstatechange = () => listMidiPorts(extra);
  return found;
}

function chosenMidiOutput() {
  const id = $('midiPort').value;
  const entry = id && midiPorts.find((e) => e.id === id);
  return entry ? entry.port : null;
}
for (const kind of ['focus', 'pointerdown']) {
  $('midiPort').addEventListener(kind, () => {
    if (midiAsked) return;
    midiAsked = true;
    listMidiPorts(midiPorts.filter((e) => e.added));
  });
}
$('midiPort').addEventListener('change', () => { if (player) stopPlaying(); });

// ---------------------------------------------------------------------------------------------
// The score: the engine writes the piece's MusicXML as the program's --score does; verovio, loaded
// the first time the view opens, engraves it as SVG pages.

const kScorePages = 40;  // pages engraved at most; the download holds the whole score
let verovio = null;
let scoreShown = null;  // {run, musicxml, pages, notes} of the score on view

function loadVerovio() {
  if (!verovio) {
    verovio = new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = 'vendor/verovio-toolkit-wasm.js';
      script.onerror = () => reject(new Error('the score engraver (verovio) could not be loaded'));
      script.onload = () => {
        const library = window.verovio;
        const made = () => resolve(new library.toolkit());
        if (library.module.calledRun) made();
        else library.module.onRuntimeInitialized = made;
      };
      document.head.appendChild(script);
    });
    verovio.catch(() => { verovio = null; });
  }
  return verovio;
}

// The MusicXML of the last run ('' with the reason in messages when it has none).
async function scoreText() {
  const answer = await engine.run({ kind: 'score' });
  if (answer.status === 0) return { musicxml: answer.musicxml, messages: answer.messages || '' };
  const messages = answer.messages || answer.stderr || 'no score';
  return { musicxml: '', messages };
}

async function showScore() {
  const run = last;
  if (!run) return null;
  $('scoreStatus').textContent = 'writing the score...';
  const { musicxml, messages } = await scoreText();
  if (run !== last) return scoreShown;
  const box = $('scoreSvg');
  if (!musicxml) {
    box.replaceChildren();
    $('scoreStatus').textContent = messages.trim();
    scoreShown = { run, musicxml, pages: 0, notes: 0 };
    return scoreShown;
  }
  $('scoreStatus').textContent = 'engraving the score...';
  let toolkit;
  try {
    toolkit = await loadVerovio();
  } catch (error) {
    $('scoreStatus').textContent = error.message;
    return null;
  }
  if (run !== last) return scoreShown;
  const width = Math.max(600, Math.round(box.getBoundingClientRect().width || 1200));
  toolkit.setOptions({ xmlIdSeed: 1, scale: 40, pageWidth: Math.round(width * 100 / 40), adjustPageHeight: true,
                       pageMarginLeft: 50, pageMarginRight: 50, pageMarginTop: 50, pageMarginBottom: 50 });
  if (!toolkit.loadData(musicxml)) {
    box.replaceChildren();
    $('scoreStatus').textContent = 'the engraver could not read the score';
    scoreShown = { run, musicxml, pages: 0, notes: 0 };
    return scoreShown;
  }
  const pages = toolkit.getPageCount();
  const shown = Math.min(pages, kScorePages);
  let svg = '';
  for (let page = 1; page <= shown; ++page) svg += toolkit.renderToSVG(page);
  box.innerHTML = svg;
  const notes = box.querySelectorAll('g.note').length;
  $('scoreStatus').textContent = `${messages.trim() ? `${messages.trim()} ` : ''}the score: ${pages} ${pages === 1 ? 'page' : 'pages'}` +
    (shown < pages ? `, the first ${shown} shown (the .musicxml download holds them all)` : '');
  scoreShown = { run, musicxml, pages, shownPages: shown, notes };
  return scoreShown;
}

$('scoreView').addEventListener('toggle', () => { if ($('scoreView').open) showScore(); });
window.addEventListener('keydown', (event) => {
  if (event.key !== 'Escape') return;
  if (!engine.cancel() && player) stopPlaying();
});
$('stop').addEventListener('click', stopPlaying);

// ---------------------------------------------------------------------------------------------
// Downloads, files and the shared link.

function download(bytes, name, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

function baseName(name) {
  return name.replace(/^.*\//, '').replace(/\.[^.]*$/, '') || 'piece';
}

$('downloadMidi').addEventListener('click', () => {
  if (last && last.midi.length) download(last.midi, last.info.midiFileName || `${baseName(last.piece.ruleName)}.mid`, 'audio/midi');
});
$('downloadScore').addEventListener('click', async () => {
  if (!last) return;
  const { musicxml, messages } = await scoreText();
  if (!musicxml) {
    setStatus(messages.trim(), 'failed');
    return;
  }
  download(new TextEncoder().encode(musicxml), `${baseName(last.piece.ruleName)}.musicxml`, 'application/vnd.recordare.musicxml+xml');
});
$('downloadMx').addEventListener('click', () => {
  if (last && last.mutatedRules) download(new TextEncoder().encode(last.mutatedRules), last.info.mutatedFileName || `${baseName(last.piece.ruleName)}.mx`, 'text/plain');
});
$('downloadWav').addEventListener('click', async () => {
  if (!last || !last.midi.length) return;
  setStatus('bouncing the WAV file...');
  const seconds = Math.min((last.info.seconds || 0) + 2, 20 * 60);
  const wav = audio.encodeWav(await audio.bounce(last.midi, seconds));
  download(wav, `${baseName(last.piece.ruleName)}.wav`, 'audio/wav');
  setStatus('wrote the WAV file');
});

let opening = null;
function openFile(which) {
  opening = which;
  $('fileInput').value = '';
  $('fileInput').click();
}
$('fileInput').addEventListener('change', async () => {
  const file = $('fileInput').files[0];
  if (!file) return;
  const text = await file.text();
  if (opening === 'rules') showPiece({ rules: text, ruleName: file.name });
  else showPiece({ map: text, mapName: file.name });
  rerunNow();
});
$('openRules').addEventListener('click', () => openFile('rules'));
$('openMap').addEventListener('click', () => openFile('map'));
$('saveRules').addEventListener('click', () => download(new TextEncoder().encode(rulesView.state.doc.toString()), $('ruleName').value || 'piece.l', 'text/plain'));
$('saveMap').addEventListener('click', () => download(new TextEncoder().encode(mapView.state.doc.toString()), $('mapName').value || 'piece.ini', 'text/plain'));

for (const id of ['seed', 'depth', 'mutations', 'ruleName', 'mapName']) $(id).addEventListener('input', scheduleRun);
$('splitTracks').addEventListener('change', rerunNow);
$('newSeed').addEventListener('click', () => {
  const word = new Uint32Array(1);
  const current = $('seed').value.trim();
  let seed;
  do {
    crypto.getRandomValues(word);
    seed = String(word[0] % 100000);
  } while (seed === current);
  $('seed').value = seed;
  rerunNow();
});

function toBase64Url(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64Url(text) {
  const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

async function transform(bytes, stream) {
  return new Uint8Array(await new Response(new Blob([bytes]).stream().pipeThrough(stream)).arrayBuffer());
}

// The piece as the fragment of a link: its texts, names and controls, deflated.
async function shareFragment(piece) {
  const json = JSON.stringify({ r: piece.rules, m: piece.map, rn: piece.ruleName, mn: piece.mapName, s: piece.seed,
                                d: piece.depth, u: piece.mutations, t: piece.splitTracks });
  const packed = await transform(new TextEncoder().encode(json), new CompressionStream('deflate-raw'));
  return `#${kShareVersion}.${toBase64Url(packed)}`;
}

async function pieceFromFragment(fragment) {
  const match = /^#v1\.([A-Za-z0-9_-]+)$/.exec(fragment);
  if (!match) return null;
  const json = new TextDecoder().decode(await transform(fromBase64Url(match[1]), new DecompressionStream('deflate-raw')));
  const p = JSON.parse(json);
  return { rules: p.r, map: p.m, ruleName: p.rn, mapName: p.mn, seed: p.s, depth: p.d, mutations: p.u, splitTracks: p.t };
}

$('share').addEventListener('click', async () => {
  const link = `${location.origin}${location.pathname}${await shareFragment(currentPiece())}`;
  history.replaceState(null, '', link);
  try {
    await navigator.clipboard.writeText(link);
    setStatus('the link to this piece is in the clipboard and the address bar');
  } catch {
    setStatus('the link to this piece is in the address bar');
  }
});

// ---------------------------------------------------------------------------------------------
// The gallery's examples.

// The options of an example's first line, "# tovra -m2 -t --seed=2 -iNAME.ini NAME.l".
function exampleOptions(rules) {
  const first = rules.split('\n', 1)[0];
  const options = { seed: '1', depth: -1, mutations: 0, splitTracks: false };
  if (!/^#\s*tovra\b/.test(first)) return options;
  for (const word of first.split(/\s+/)) {
    let match;
    if ((match = /^--seed=(.+)$/.exec(word))) options.seed = match[1];
    else if ((match = /^-r(\d+)$/.exec(word))) options.depth = Number(match[1]);
    else if ((match = /^-m(\d+)$/.exec(word))) options.mutations = Number(match[1]);
    else if (word === '-t') options.splitTracks = true;
  }
  return options;
}

let examples = [];
async function loadExamples() {
  const response = await fetch('examples/index.json');
  examples = await response.json();
  const select = $('examples');
  for (const example of examples) {
    const option = document.createElement('option');
    option.value = example.name;
    option.textContent = example.name;
    select.appendChild(option);
  }
}

async function openExample(name) {
  const example = examples.find((e) => e.name === name);
  if (!example) return null;
  const [rules, map] = await Promise.all([
    fetch(`examples/${example.rules}`).then((r) => r.text()),
    example.map ? fetch(`examples/${example.map}`).then((r) => r.text()) : Promise.resolve(null),
  ]);
  const piece = { rules, map, ruleName: example.rules, mapName: example.map || '', ...exampleOptions(rules) };
  showPiece(piece);
  $('examples').value = name;
  return rerunNow();
}

$('examples').addEventListener('change', () => openExample($('examples').value));

// ---------------------------------------------------------------------------------------------
// The hook for tests and outside checks.

window.tovraPlayground = {
  // Makes the inputs the current piece, runs it at once and resolves to what the program would
  // write for them.
  async run(inputs) {
    const piece = { rules: '', map: null, ruleName: 'piece.l', mapName: 'tovra.ini', seed: '', depth: -1, mutations: 0,
                    splitTracks: false, ...inputs };
    if (typeof piece.seed === 'bigint' || typeof piece.seed === 'number') piece.seed = piece.seed.toString();
    if (Array.isArray(piece.seed)) piece.seed = piece.seed.join(',');
    if (piece.seed === null) piece.seed = '';
    if (piece.map === null || piece.map === undefined) {
      piece.map = null;
      piece.mapName = '';
    }
    showPiece(piece);
    $('examples').value = '';
    clearTimeout(timer);
    const run = await runPiece(currentPiece());
    return {
      exitCode: run.exitCode,
      midi: run.midi,
      screen: run.screen,
      stderr: run.stderr,
      notes: run.notesObjects,
      info: run.info,
      milliseconds: run.milliseconds,
    };
  },
  // An offline render of the current piece through Play's path.
  async renderAudio(seconds) {
    if (!last || !last.midi.length) return { rms: 0, peak: 0, firstSoundSeconds: null };
    return audio.measure(await audio.bounce(last.midi, Number(seconds)));
  },
  // The line markers the editors show: [{editor, line, message, severity}].
  markers: () => markers.map((m) => ({ ...m })),
  view: () => ({ ...view }),
  shareLink: async () => `${location.origin}${location.pathname}${await shareFragment(currentPiece())}`,
  last: () => last && { exitCode: last.exitCode, midi: last.midi, stderr: last.stderr, info: last.info, piece: last.piece },
  openExample,
  play: startPlaying,
  stop: stopPlaying,
  firstSoundAt: () => firstSoundAt,
  // The current piece's MusicXML, as the program's --score=NAME.musicxml writes it ('' when the
  // piece gets no score).
  score: async () => (await scoreText()).musicxml,
  // Opens the Score view and resolves to what it shows: {pages, shownPages, notes (the SVG's
  // note elements), status}.
  async showScore() {
    $('scoreView').open = true;
    const shown = await showScore();
    return { pages: shown ? shown.pages : 0, shownPages: shown ? shown.shownPages || 0 : 0, notes: shown ? shown.notes : 0,
             status: $('scoreStatus').textContent };
  },
  // The MIDI file's events as Play sends them to a MIDI port: [{tick, ms, data}].
  midiEvents: () => (last && last.midi.length ? midiFileEvents(last.midi).events : []),
  // Adds an output (anything with send(data, timestamp)) to the port chooser and chooses it.
  async addMidiOutput(port, name = 'added output') {
    const id = `added-${midiPorts.length}`;
    const added = [...midiPorts.filter((e) => e.added), { id, name, port, added: true }];
    await listMidiPorts(added);
    $('midiPort').value = id;
    return id;
  },
  midiPorts: async () => {
    const found = await listMidiPorts(midiPorts.filter((e) => e.added));
    return { ports: midiPorts.map((e) => e.name), status: $('midiStatus').textContent, problem: found.problem };
  },
  playing: () => currentPlaying && { ...currentPlaying, symbol: follow.symbol || '' },
  ready: null,
};

// ---------------------------------------------------------------------------------------------
// Start: the piece of the link, else the first example.

window.tovraPlayground.ready = (async () => {
  await loadExamples();
  const shared = location.hash ? await pieceFromFragment(location.hash).catch(() => null) : null;
  if (shared) {
    showPiece(shared);
    await rerunNow();
  } else if (examples.length) {
    await openExample(examples.find((e) => e.name === 'demo') ? 'demo' : examples[0].name);
  }
  audio.preload().catch(() => {});
  // The ports are asked for when the chooser is first opened (the browser may ask the user's leave).
  if (typeof navigator.requestMIDIAccess !== 'function') $('midiStatus').textContent = 'no MIDI output: this browser has no Web MIDI';
  // A link pasted into this tab changes only the fragment: open its piece.
  window.addEventListener('hashchange', async () => {
    const piece = await pieceFromFragment(location.hash).catch(() => null);
    if (piece) {
      showPiece(piece);
      $('examples').value = '';
      rerunNow();
    }
  });
})();
