// Sound for the playground: the MIDI bytes played by FluidSynth compiled to WebAssembly
// (js-synthesizer) with the General MIDI SoundFont served beside the page. Play and the offline
// bounce go through one path: a synthesizer made by makeSynth renders blocks of frames; Play
// hands the blocks to the sound card, the bounce keeps them.
const kSoundFont = 'soundfont/TimGM6mb.sf2';
const kGain = 0.8;
const kBlock = 4096;

let libraryLoading = null;
let soundFontLoading = null;

function loadScript(src) {
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = src;
    script.onload = resolve;
    script.onerror = () => reject(new Error(`could not load ${src}`));
    document.head.appendChild(script);
  });
}

function library() {
  if (!libraryLoading) {
    libraryLoading = loadScript('vendor/libfluidsynth-2.4.6.js')
      .then(() => loadScript('vendor/js-synthesizer.min.js'))
      .then(() => window.JSSynth.waitForReady())
      .then(() => {
        // FluidSynth reports the file functions the WebAssembly build stubs out (it reads the
        // SoundFont from memory) as errors; failures that matter reject the calls below.
        window.JSSynth.disableLogging(window.JSSynth.LogLevel.Error);
        return window.JSSynth;
      });
  }
  return libraryLoading;
}

function soundFont() {
  if (!soundFontLoading) {
    soundFontLoading = fetch(kSoundFont).then((response) => {
      if (!response.ok) throw new Error(`the SoundFont ${kSoundFont} was not served (${response.status})`);
      return response.arrayBuffer();
    });
  }
  return soundFontLoading;
}

// Starts loading the synthesizer and the SoundFont, so that the first Play starts quickly.
export function preload() {
  return Promise.all([library(), soundFont()]);
}

// A synthesizer with the SoundFont loaded and the piece queued in its player, at sampleRate.
async function makeSynth(midi, sampleRate) {
  const [JSSynth, font] = await Promise.all([library(), soundFont()]);
  const synth = new JSSynth.Synthesizer();
  synth.init(sampleRate);
  synth.setGain(kGain);
  await synth.loadSFont(font.slice(0));
  await synth.addSMFDataToPlayer(midi.slice().buffer);
  await synth.playPlayer();
  return synth;
}

// Renders the piece offline: frames for `seconds` (the whole piece and a tail when seconds is
// not given), as two Float32Arrays at 44.1 kHz.
export async function bounce(midi, seconds) {
  const sampleRate = 44100;
  const synth = await makeSynth(midi, sampleRate);
  const frames = Math.max(0, Math.round(seconds * sampleRate));
  const left = new Float32Array(frames);
  const right = new Float32Array(frames);
  const blockLeft = new Float32Array(kBlock);
  const blockRight = new Float32Array(kBlock);
  for (let at = 0; at < frames; at += kBlock) {
    synth.render([blockLeft, blockRight]);
    const count = Math.min(kBlock, frames - at);
    left.set(count === kBlock ? blockLeft : blockLeft.subarray(0, count), at);
    right.set(count === kBlock ? blockRight : blockRight.subarray(0, count), at);
  }
  synth.close();
  return { left, right, sampleRate };
}

// RMS, peak and the time of the first frame above the floor of hearing, of a bounce.
export function measure({ left, right, sampleRate }) {
  let sum = 0;
  let peak = 0;
  let first = -1;
  for (let i = 0; i < left.length; ++i) {
    const a = left[i];
    const b = right[i];
    sum += a * a + b * b;
    const m = Math.max(Math.abs(a), Math.abs(b));
    if (m > peak) peak = m;
    if (first < 0 && m > 1e-3) first = i;
  }
  return {
    rms: left.length ? Math.sqrt(sum / (2 * left.length)) : 0,
    peak,
    firstSoundSeconds: first < 0 ? null : first / sampleRate,
  };
}

// A 16-bit stereo WAV file of a bounce.
export function encodeWav({ left, right, sampleRate }) {
  const frames = left.length;
  const buffer = new ArrayBuffer(44 + frames * 4);
  const view = new DataView(buffer);
  const text = (at, s) => { for (let i = 0; i < s.length; ++i) view.setUint8(at + i, s.charCodeAt(i)); };
  text(0, 'RIFF');
  view.setUint32(4, 36 + frames * 4, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 2, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * 4, true);
  view.setUint16(32, 4, true);
  view.setUint16(34, 16, true);
  text(36, 'data');
  view.setUint32(40, frames * 4, true);
  const sample = (x) => Math.max(-32768, Math.min(32767, Math.round(x * 32767)));
  for (let i = 0, at = 44; i < frames; ++i, at += 4) {
    view.setInt16(at, sample(left[i]), true);
    view.setInt16(at + 2, sample(right[i]), true);
  }
  return new Uint8Array(buffer);
}

// Plays the piece on the sound card. Returns {stop(), seconds()}: seconds() is the time into the
// piece that is sounding now.
// onFirstSound is called with performance.now() when the first block that is not silent has
// been rendered.
export async function play(midi, onEnd, onFirstSound) {
  const context = new AudioContext();
  const synth = await makeSynth(midi, context.sampleRate);
  const node = context.createScriptProcessor(kBlock, 0, 2);
  let rendered = 0;
  let stopped = false;
  const blockLeft = new Float32Array(kBlock);
  const blockRight = new Float32Array(kBlock);
  node.onaudioprocess = (event) => {
    const out = event.outputBuffer;
    if (stopped) {
      out.getChannelData(0).fill(0);
      out.getChannelData(1).fill(0);
      return;
    }
    synth.render([blockLeft, blockRight]);
    out.getChannelData(0).set(blockLeft.subarray(0, out.length));
    out.getChannelData(1).set(blockRight.subarray(0, out.length));
    rendered += out.length;
    if (onFirstSound && blockLeft.some((x) => x !== 0)) {
      onFirstSound(performance.now());
      onFirstSound = null;
    }
  };
  node.connect(context.destination);
  if (context.state === 'suspended') await context.resume();
  const started = context.currentTime + kBlock / context.sampleRate;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    node.disconnect();
    synth.close();
    context.close();
  };
  synth.waitForPlayerStopped().then(() => synth.waitForVoicesStopped()).then(() => {
    if (!stopped) {
      stop();
      if (onEnd) onEnd();
    }
  }, () => {});
  return { stop, seconds: () => Math.max(0, context.currentTime - started), rendered: () => rendered };
}
