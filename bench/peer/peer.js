// The npm peer: rewrites an L-system with lindenmayer, walks it with a 2D turtle (no measuring
// pass: pitch from the heading, a sixteenth per step) and writes a format-1 MIDI file with
// midi-file. Usage: node peer.js RULE DEPTH OUT.mid   (axiom F, angle 25.7)
const fs = require('fs');
const LSystem = require('lindenmayer');
const { writeMidi } = require('midi-file');

const [rule, depthText, out] = process.argv.slice(2);
const [pred, succ] = rule.split('=');
const start = process.hrtime.bigint();
const system = new LSystem({ axiom: 'F', productions: { [pred]: succ } });
system.iterate(Number(depthText));
const text = system.getString();

const angle = (25.7 * Math.PI) / 180;
let x = 0, y = 0, heading = Math.PI / 2, time = 0;
const stack = [];
const events = [];
for (const c of text) {
  if (c === 'F') {
    const pitch = 60 + Math.round(12 * Math.cos(heading));
    events.push({ t: time, on: true, pitch });
    events.push({ t: time + 24, on: false, pitch });
    x += Math.cos(heading); y += Math.sin(heading); time += 24;
  } else if (c === '+' || c === '&') heading += angle;
  else if (c === '-' || c === '^') heading -= angle;
  else if (c === '[') stack.push([x, y, heading]);
  else if (c === ']') [x, y, heading] = stack.pop();
}
let last = 0;
const track = [];
for (const e of events) {
  track.push({ deltaTime: e.t - last, channel: 0, type: e.on ? 'noteOn' : 'noteOff', noteNumber: e.pitch,
               velocity: e.on ? 64 : 0 });
  last = e.t;
}
track.push({ deltaTime: 0, meta: true, type: 'endOfTrack' });
const tempo = [{ deltaTime: 0, meta: true, type: 'setTempo', microsecondsPerBeat: 500000 },
               { deltaTime: 0, meta: true, type: 'endOfTrack' }];
const bytes = writeMidi({ header: { format: 1, numTracks: 2, ticksPerBeat: 96 }, tracks: [tempo, track] });
fs.writeFileSync(out, Buffer.from(bytes));
const ms = Number(process.hrtime.bigint() - start) / 1e6;
process.stderr.write(`${text.length} symbols, ${events.length / 2} notes, ${bytes.length} bytes, ${ms.toFixed(0)} ms\n`);
