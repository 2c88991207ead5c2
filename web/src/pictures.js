// The piano roll and the turtle's path of a run, drawn as the program's --picture draws them: one
// colour per channel from the engine's palette, a note's colour dimmed toward the background as
// its velocity falls, the path projected onto the plane in which it spreads most (the engine
// gives the plane), rests in grey.
const kRest = '#6a6e76';
const kOctaveLine = '#3a404a';
const kBarLine = '#252a32';
const kText = '#c8ced6';
const kPlaying = '#ffffff';

function rgb(hex) {
  return [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16));
}

// The colour of a note: the channel's colour mixed toward the background by its velocity.
export function noteColour(palette, background, channel, velocity) {
  const full = rgb(palette[channel & 15]);
  const back = rgb(background);
  const share = 0.3 + 0.7 * Math.min(127, Math.max(0, velocity)) / 127;
  const mix = (i) => Math.round(back[i] + (full[i] - back[i]) * share);
  return `rgb(${mix(0)},${mix(1)},${mix(2)})`;
}

// The notes of a run as objects, from the engine's twelve words a note.
export function notesOf(words) {
  const floats = new Float32Array(words.buffer, words.byteOffset, words.length);
  const notes = new Array(Math.floor(words.length / 12));
  for (let i = 0, at = 0; i < notes.length; ++i, at += 12) {
    const packed = words[at + 2];
    notes[i] = {
      startTick: words[at],
      durationTicks: words[at + 1],
      channel: packed & 0xff,
      program: (packed >>> 8) & 0xff,
      pitch: (packed >>> 16) & 0xff,
      velocity: packed >>> 24,
      map: words[at + 3],
      symbolIndex: words[at + 4] + words[at + 5] * 4294967296,
      symbol: String.fromCharCode(words[at + 6]),
      x: floats[at + 8],
      y: floats[at + 9],
      z: floats[at + 10],
    };
  }
  return notes;
}

// The time span of a run's notes, in ticks.
export function noteSpan(notes) {
  let end = 0;
  for (const note of notes) end = Math.max(end, note.startTick + note.durationTicks);
  return Math.max(end, 1);
}

// The lowest and highest pitch of the notes.
export function pitchRange(notes) {
  let low = 127;
  let high = 0;
  for (const note of notes) {
    low = Math.min(low, note.pitch);
    high = Math.max(high, note.pitch);
  }
  return [low, high];
}

// Draws the roll of the ticks [view.start, view.end). playing: the notes sounding now (indices)
// and the playhead's tick.
export function drawRoll(canvas, run, view, playing) {
  const context = canvas.getContext('2d');
  const { width, height } = canvas;
  const { info, notes } = run;
  context.fillStyle = info.background || '#14171c';
  context.fillRect(0, 0, width, height);
  if (!notes.length) {
    context.fillStyle = kText;
    context.font = '13px sans-serif';
    context.fillText('no notes', 12, 22);
    return;
  }
  if (!run.pitchRange) run.pitchRange = pitchRange(notes);
  let [low, high] = run.pitchRange;
  // Two octaves at least, centred on the notes.
  while (high - low + 1 < 24) {
    if (low > 0) low -= 1;
    if (high - low + 1 < 24 && high < 127) high += 1;
  }
  const left = 34;
  const rows = high - low + 1;
  const rowHeight = (height - 8) / rows;
  const span = Math.max(1, view.end - view.start);
  const x = (tick) => left + ((tick - view.start) * (width - left - 4)) / span;
  const rowTop = (pitch) => 4 + (high - pitch) * rowHeight;

  // Bars (4/4) and octaves.
  const bar = info.division * 4;
  const barStep = Math.max(1, Math.ceil(span / bar / 64)) * bar;
  context.fillStyle = kBarLine;
  for (let tick = Math.ceil(view.start / barStep) * barStep; tick < view.end; tick += barStep) {
    context.fillRect(Math.round(x(tick)), 4, 1, height - 8);
  }
  context.fillStyle = kOctaveLine;
  context.font = '10px sans-serif';
  for (let pitch = low; pitch <= high; ++pitch) {
    if (pitch % 12 !== 0) continue;
    const y = Math.round(rowTop(pitch) + rowHeight);
    context.fillRect(left, y, width - left - 4, 1);
    context.fillText(`C${pitch / 12 - 1}`, 4, y);
  }

  const inset = rowHeight >= 5 ? 1 : 0;
  const colours = new Map();
  for (const note of notes) {
    const end = note.startTick + note.durationTicks;
    if (end < view.start || note.startTick > view.end) continue;
    const key = note.channel * 128 + note.velocity;
    let colour = colours.get(key);
    if (!colour) {
      colour = noteColour(info.palette, info.background, note.channel, note.velocity);
      colours.set(key, colour);
    }
    context.fillStyle = colour;
    const x0 = x(note.startTick);
    const x1 = Math.max(x0 + 1, x(end));
    context.fillRect(x0, rowTop(note.pitch) + inset, x1 - x0, Math.max(1, rowHeight - 2 * inset));
  }
  if (playing) {
    context.strokeStyle = kPlaying;
    context.lineWidth = 1.5;
    for (const index of playing.notes) {
      const note = notes[index];
      const x0 = x(note.startTick);
      const x1 = Math.max(x0 + 2, x(note.startTick + note.durationTicks));
      context.strokeRect(x0, rowTop(note.pitch), x1 - x0, Math.max(2, rowHeight));
    }
    context.fillStyle = kPlaying;
    context.fillRect(Math.round(x(playing.tick)), 4, 1, height - 8);
  }
}

// Draws the path of the moves (eight floats a move) projected onto the engine's plane.
export function drawPath(canvas, run, playing) {
  const context = canvas.getContext('2d');
  const { width, height } = canvas;
  const { info, moves } = run;
  context.fillStyle = info.background || '#14171c';
  context.fillRect(0, 0, width, height);
  const count = moves.length >> 3;
  if (!count || !info.plane) return;
  const { centre, across, up } = info.plane;
  const project = (at) => {
    const dx = moves[at] - centre[0];
    const dy = moves[at + 1] - centre[1];
    const dz = moves[at + 2] - centre[2];
    return [dx * across[0] + dy * across[1] + dz * across[2], dx * up[0] + dy * up[1] + dz * up[2]];
  };
  let minU = Infinity;
  let maxU = -Infinity;
  let minV = Infinity;
  let maxV = -Infinity;
  const points = new Float64Array(count * 4);
  for (let i = 0; i < count; ++i) {
    const [u0, v0] = project(i * 8);
    const [u1, v1] = project(i * 8 + 3);
    points.set([u0, v0, u1, v1], i * 4);
    minU = Math.min(minU, u0, u1);
    maxU = Math.max(maxU, u0, u1);
    minV = Math.min(minV, v0, v1);
    maxV = Math.max(maxV, v0, v1);
  }
  const margin = 10;
  const scale = Math.min((width - 2 * margin) / Math.max(maxU - minU, 1e-9), (height - 2 * margin) / Math.max(maxV - minV, 1e-9));
  const cu = (minU + maxU) / 2;
  const cv = (minV + maxV) / 2;
  const px = (u) => width / 2 + (u - cu) * scale;
  const py = (v) => height / 2 - (v - cv) * scale;
  // As the picture draws it: rests thin and grey under the voices, each voice in its channel's
  // colour as wide as its thickness against the thickest (round ends); a dense path in thin lines.
  const unit = Math.max(0.5, height / 600);
  const dense = count > 8 * width;
  let thickest = 0;
  for (let i = 0; i < count; ++i) {
    const thickness = moves[i * 8 + 6];
    if (moves[i * 8 + 7] >= 0 && Number.isFinite(thickness)) thickest = Math.max(thickest, thickness);
  }
  context.lineCap = 'round';
  context.lineJoin = 'round';
  for (const rests of [true, false]) {
    let colour = null;
    let lineWidth = -1;
    context.beginPath();
    for (let i = 0; i < count; ++i) {
      const channel = moves[i * 8 + 7];
      if ((channel < 0) !== rests) continue;
      let w = 0.6 * unit;
      if (!rests && !dense) {
        const thickness = moves[i * 8 + 6];
        const share = thickest > 0 && Number.isFinite(thickness) ? Math.max(0, thickness) / thickest : 1;
        w = (0.75 + 3.25 * share) * unit;
      }
      const c = rests ? kRest : info.palette[channel & 15];
      if (c !== colour || w !== lineWidth) {
        if (colour) context.stroke();
        context.strokeStyle = c;
        context.lineWidth = w;
        colour = c;
        lineWidth = w;
        context.beginPath();
      }
      context.moveTo(px(points[i * 4]), py(points[i * 4 + 1]));
      context.lineTo(px(points[i * 4 + 2]), py(points[i * 4 + 3]));
    }
    if (colour) context.stroke();
  }
  if (playing && playing.points) {
    context.fillStyle = kPlaying;
    for (const point of playing.points) {
      const [u, v] = [
        (point[0] - centre[0]) * across[0] + (point[1] - centre[1]) * across[1] + (point[2] - centre[2]) * across[2],
        (point[0] - centre[0]) * up[0] + (point[1] - centre[1]) * up[1] + (point[2] - centre[2]) * up[2],
      ];
      context.beginPath();
      context.arc(px(u), py(v), 4, 0, 2 * Math.PI);
      context.fill();
    }
  }
}
