// Play through a MIDI output port (Web MIDI) instead of the built-in synthesizer: the MIDI file's
// channel events in time order, each sent a little ahead with its timestamp so that the port
// plays them on time however busy the page is; Stop silences what sounds.

const kLookAheadMs = 300;   // events are handed to the port this far ahead of their time
const kTickMs = 25;         // how often the scheduler hands over the next events
const kLeadInMs = 100;      // the first event plays this long after Play
const kAccessWaitMs = 3000; // a browser that neither grants nor refuses MIDI by then has none to give

// The channel events of a Standard MIDI File, all tracks merged in time order (at the same tick
// in the order of the tracks, then of the file), with their times in milliseconds at the file's
// tempo changes: [{tick, ms, data: [status, ...]}]. Meta and system exclusive events are read
// past; returns {events, error} with error set for bytes that are no MIDI file.
export function midiFileEvents(bytes) {
  const fail = (error) => ({ events: [], error });
  const u8 = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const word = (at) => (u8[at] << 24 | u8[at + 1] << 16 | u8[at + 2] << 8 | u8[at + 3]) >>> 0;
  if (u8.length < 14 || String.fromCharCode(...u8.subarray(0, 4)) !== 'MThd') return fail('not a MIDI file');
  const headerLength = word(4);
  const tracks = (u8[10] << 8) | u8[11];
  const division = (u8[12] << 8) | u8[13];
  if (division & 0x8000 || division === 0) return fail('time code divisions are not played');
  const raw = [];   // {tick, track, order, data} channel events
  const tempos = [];  // {tick, microseconds}
  let at = 8 + headerLength;
  let order = 0;
  for (let track = 0; track < tracks && at + 8 <= u8.length; ++track) {
    const type = String.fromCharCode(...u8.subarray(at, at + 4));
    const length = word(at + 4);
    const end = Math.min(u8.length, at + 8 + length);
    let p = at + 8;
    at = end;
    if (type !== 'MTrk') continue;
    let tick = 0;
    let running = 0;
    const quantity = () => {
      let value = 0;
      for (let i = 0; i < 4 && p < end; ++i) {
        const byte = u8[p++];
        value = value * 128 + (byte & 0x7f);
        if (!(byte & 0x80)) break;
      }
      return value;
    };
    while (p < end) {
      tick += quantity();
      if (p >= end) break;
      let status = u8[p];
      if (status & 0x80) ++p;
      else if (running) status = running;
      else return fail('a data byte without a status');
      if (status === 0xff) {
        const kind = u8[p++];
        const size = quantity();
        if (kind === 0x51 && size === 3) tempos.push({ tick, microseconds: (u8[p] << 16) | (u8[p + 1] << 8) | u8[p + 2] });
        p += size;
        running = 0;
      } else if (status === 0xf0 || status === 0xf7) {
        p += quantity();
        running = 0;
      } else if (status >= 0x80 && status < 0xf0) {
        running = status;
        const size = (status & 0xf0) === 0xc0 || (status & 0xf0) === 0xd0 ? 1 : 2;
        const data = [status];
        for (let i = 0; i < size; ++i) data.push(u8[p++] & 0x7f);
        raw.push({ tick, track, order: order++, data });
      } else {
        return fail('an unknown status byte');
      }
    }
  }
  raw.sort((a, b) => a.tick - b.tick || a.track - b.track || a.order - b.order);
  tempos.sort((a, b) => a.tick - b.tick);
  // Ticks to milliseconds through the tempo changes (120 quarter notes a minute until the first).
  let tempoAt = 0;
  let microseconds = 500000;
  let fromTick = 0;
  let fromMs = 0;
  const events = raw.map(({ tick, data }) => {
    while (tempoAt < tempos.length && tempos[tempoAt].tick <= tick) {
      fromMs += ((tempos[tempoAt].tick - fromTick) * microseconds) / division / 1000;
      fromTick = tempos[tempoAt].tick;
      microseconds = tempos[tempoAt].microseconds;
      ++tempoAt;
    }
    return { tick, ms: fromMs + ((tick - fromTick) * microseconds) / division / 1000, data };
  });
  return { events, error: null };
}

// The ports of the browser's Web MIDI: {outputs: [{id, name, port}], problem} where problem says
// plainly why there is nothing to choose.
export async function midiOutputs() {
  if (typeof navigator === 'undefined' || typeof navigator.requestMIDIAccess !== 'function') {
    return { outputs: [], problem: 'no MIDI output: this browser has no Web MIDI' };
  }
  let access;
  try {
    access = await Promise.race([
      navigator.requestMIDIAccess({ sysex: false }),
      new Promise((resolve, reject) => setTimeout(() => reject(new Error('no answer')), kAccessWaitMs)),
    ]);
  } catch (error) {
    return { outputs: [], problem: `no MIDI output: access to MIDI was refused (${error && error.message ? error.message : error})` };
  }
  const outputs = [];
  for (const port of access.outputs.values()) outputs.push({ id: port.id, name: port.name || port.id, port });
  return { outputs, problem: outputs.length ? null : 'no MIDI output: no MIDI output port is connected', access };
}

// Plays events to output (a MIDIOutput, or anything with send(data, timestamp)): each event is
// sent kLookAheadMs ahead of its time, stamped with it on the page's clock. stop() ends it with a
// note-off for every note still sounding and All Notes Off on every channel used; onEnd is called
// once the last event has played.
export class MidiPlayer {
  constructor(output, events, onEnd, clock = () => performance.now()) {
    this.output = output;
    this.events = events;
    this.onEnd = onEnd;
    this.clock = clock;
    this.start = clock() + kLeadInMs;
    this.next = 0;
    this.sounding = new Map();  // "channel pitch" -> [channel, pitch] of notes on and not yet off
    this.channels = new Set();
    this.timer = setInterval(() => this.pump(), kTickMs);
    this.pump();
  }

  // Seconds into the piece, for the roll's cursor.
  seconds() {
    return Math.max(0, (this.clock() - this.start) / 1000);
  }

  pump() {
    if (!this.timer) return;
    const horizon = this.clock() + kLookAheadMs;
    while (this.next < this.events.length && this.start + this.events[this.next].ms <= horizon) {
      const event = this.events[this.next++];
      const [status, pitch, velocity] = event.data;
      const kind = status & 0xf0;
      const channel = status & 0x0f;
      this.channels.add(channel);
      const key = `${channel} ${pitch}`;
      if (kind === 0x90 && velocity > 0) this.sounding.set(key, [channel, pitch]);
      else if (kind === 0x80 || kind === 0x90) this.sounding.delete(key);
      this.output.send(event.data, this.start + event.ms);
      this.handedUntil = this.start + event.ms;
    }
    if (this.next >= this.events.length) {
      const last = this.events.length ? this.events[this.events.length - 1].ms : 0;
      if (this.clock() >= this.start + last) {
        this.finish();
        if (this.onEnd) this.onEnd();
      }
    }
  }

  finish() {
    clearInterval(this.timer);
    this.timer = null;
  }

  // Silence now: what was handed ahead is withdrawn where the port can (clear), then note-offs for
  // the notes sounding and All Notes Off (controller 123) on every channel the piece used.
  stop() {
    if (!this.timer && this.stopped) return;
    this.finish();
    this.stopped = true;
    if (typeof this.output.clear === 'function') this.output.clear();
    const offs = [...this.sounding.values()];
    const channels = [...this.channels].sort((a, b) => a - b);
    const silence = (timestamp) => {
      for (const [channel, pitch] of offs) this.output.send([0x80 | channel, pitch, 0], timestamp);
      for (const channel of channels) this.output.send([0xb0 | channel, 123, 0], timestamp);
    };
    silence(undefined);
    // A port that cannot withdraw what it was handed plays it still: silence it again after that.
    if (typeof this.output.clear !== 'function' && this.handedUntil > this.clock()) silence(this.handedUntil + 1);
    this.sounding.clear();
  }
}
