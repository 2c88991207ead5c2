"""The gallery sounds like music: every example, rendered with the command on its first line, is
measured from its MIDI file and must reach the figures below, unless its opening comment calls it
a study ("# study: ..."). tools/gallery_figures.py prints the same figures as the README's table.

The figures of one MIDI file (see figures()):
- pitches: distinct note numbers, percussion channel (channel 10) left out;
- durations: distinct note lengths in ticks (note-on to its note-off), all channels;
- repeat %: of the notes off channel 10, the share whose note number equals the previous note's
  on the same channel (notes of a channel in order of their start, then of the file);
- max |r|: the largest |Pearson correlation| of note number with start time over the channels
  other than 10 that hold at least 3 notes; a channel whose notes all share one pitch or one
  start time has r = 0 (no ramp);
- polyphony: the most notes sounding at one moment, all channels together (a note that ends
  when another starts does not overlap it);
- restrikes: note-ons on a key of a channel while that key is still sounding there;
- length: seconds, as mido measures the file (tempo included);
- dropouts: in a piece of several voices (a voice is a channel of a track), the voices whose last
  note ends before the last third of the piece (before two thirds of the last note's end);
- figure repeats: the most times in a row that the whole texture plays a figure of one to eight
  4/4 bars unchanged (every note, with its channel, key and length, again one figure later, for
  the whole stretch), counted wherever the stretch begins.
"""

import math
import os
import shutil
import subprocess
import unittest

import mido

import tovra_e2e
from tovra_e2e import TovraTestCase
from test_examples import NAMES, first_lines, run_example

PERCUSSION = 9
LIMITS = {"pitches": 8, "durations": 3, "repeat %": 40, "max |r|": 0.6, "polyphony": 6,
          "restrikes": 0, "length": (20, 120), "dropouts": 0, "figure repeats": 4}


def is_study(name):
    """An example whose opening comment (its second line) begins with "study:"."""
    return first_lines(name)[1].lstrip("# ").lower().startswith("study:")


def pearson(xs, ys):
    n = len(xs)
    mx, my = sum(xs) / n, sum(ys) / n
    sxx = sum((x - mx) ** 2 for x in xs)
    syy = sum((y - my) ** 2 for y in ys)
    if sxx == 0 or syy == 0:
        return 0.0
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / math.sqrt(sxx * syy)


def dropouts(notes):
    """The voices (track, channel) of a piece of several that fall silent before its last third."""
    ends = {}
    for start, end, channel, _, order in notes:
        voice = (order[0], channel)
        ends[voice] = max(ends.get(voice, 0), end if end is not None else start)
    if len(ends) < 2:
        return 0
    last = max(ends.values())
    return sum(1 for end in ends.values() if 3 * end < 2 * last)


def figure_repeats(notes, ticks_per_beat):
    """The most times in a row one figure of 1 to 8 bars (4/4) sounds unchanged in the texture.

    For a figure of P ticks, a note is out of step where the same note (start + P, channel, key,
    length) does not follow it, and so is the time P before a note that the same note does not
    precede; between two such times the texture repeats itself, ceil(gap / P) times."""
    keys = {(start, end - start, channel, key) for start, end, channel, key, _ in notes if end is not None}
    best = 1
    for bars in range(1, 9):
        period = bars * 4 * ticks_per_beat
        marks = sorted({s for s, d, c, k in keys if (s + period, d, c, k) not in keys} |
                       {s - period for s, d, c, k in keys if (s - period, d, c, k) not in keys})
        for a, b in zip(marks, marks[1:]):
            if b - a > period:
                best = max(best, math.ceil((b - a) / period))
    return best


def figures(path):
    """The gallery figures of the MIDI file at path, as a dict (see the module's text)."""
    midi = mido.MidiFile(path)
    notes = []  # (start, end, channel, key, order in the file)
    events = []
    for number, track in enumerate(midi.tracks):
        t = 0
        for index, m in enumerate(track):
            t += m.time
            if m.type in ("note_on", "note_off"):
                events.append((t, m.type == "note_on" and m.velocity > 0, m.channel, m.note, number, index))
    # In time order; at one moment the note-offs come first, then the file's order.
    events.sort(key=lambda e: (e[0], e[1], e[4], e[5]))
    open_notes = {}
    sounding = polyphony = restrikes = 0
    for t, on, channel, key, number, index in events:
        starts = open_notes.setdefault((channel, key), [])
        if on:
            if starts:
                restrikes += 1
            starts.append(len(notes))
            notes.append([t, None, channel, key, (number, index)])
            sounding += 1
            polyphony = max(polyphony, sounding)
        elif starts:
            notes[starts.pop(0)][1] = t
            sounding -= 1
    channels = {}
    for start, _, channel, key, order in sorted(notes, key=lambda n: (n[0], n[4])):
        if channel != PERCUSSION:
            channels.setdefault(channel, []).append((start, key))
    pitched = sum(len(c) for c in channels.values())
    repeats = sum(1 for c in channels.values() for a, b in zip(c, c[1:]) if a[1] == b[1])
    correlations = [abs(pearson([s for s, _ in c], [k for _, k in c])) for c in channels.values() if len(c) >= 3]
    return {
        "notes": len(notes),
        "pitches": len({k for c in channels.values() for _, k in c}),
        "durations": len({n[1] - n[0] for n in notes if n[1] is not None}),
        "repeat %": 100.0 * repeats / pitched if pitched else 0.0,
        "max |r|": max(correlations, default=0.0),
        "polyphony": polyphony,
        "restrikes": restrikes,
        "length": midi.length,
        "dropouts": dropouts(notes),
        "figure repeats": figure_repeats(notes, midi.ticks_per_beat),
    }


def misses(name, got):
    """The figures of the example that miss the gallery's limits, as messages."""
    out = []
    low, high = LIMITS["length"]
    if got["pitches"] < LIMITS["pitches"]:
        out.append("%s: %d distinct pitches, wants at least %d" % (name, got["pitches"], LIMITS["pitches"]))
    if got["durations"] < LIMITS["durations"]:
        out.append("%s: %d distinct durations, wants at least %d" % (name, got["durations"], LIMITS["durations"]))
    if got["repeat %"] > LIMITS["repeat %"]:
        out.append("%s: %.1f %% repeated pitches, wants at most %d %%" % (name, got["repeat %"], LIMITS["repeat %"]))
    if got["max |r|"] > LIMITS["max |r|"]:
        out.append("%s: pitch follows time with |r| = %.2f, wants at most %.1f" % (name, got["max |r|"], LIMITS["max |r|"]))
    if got["polyphony"] > LIMITS["polyphony"]:
        out.append("%s: %d notes at once, wants at most %d" % (name, got["polyphony"], LIMITS["polyphony"]))
    if got["restrikes"] > LIMITS["restrikes"]:
        out.append("%s: %d notes struck on a key still sounding" % (name, got["restrikes"]))
    if not low <= got["length"] <= high:
        out.append("%s: %.1f s long, wants %d to %d s" % (name, got["length"], low, high))
    if got["dropouts"] > LIMITS["dropouts"]:
        out.append("%s: %d voices fall silent before the last third" % (name, got["dropouts"]))
    if got["figure repeats"] > LIMITS["figure repeats"]:
        out.append("%s: a figure plays %d times in a row unchanged, wants at most %d" %
                   (name, got["figure repeats"], LIMITS["figure repeats"]))
    return out


class GalleryFigures(TovraTestCase):
    def test_every_example_reaches_the_figures(self):
        for name in NAMES:
            with self.subTest(name=name):
                completed, mid = run_example(name, self.folder)
                self.assertEqual(completed.returncode, 0, name)
                got = figures(mid)
                self.assertGreater(got["notes"], 0, name)
                if not is_study(name):
                    self.assertEqual(misses(name, got), [])
                os.remove(mid)

    def test_studies_are_labelled_in_the_readme(self):
        with open(os.path.join(tovra_e2e.SOURCE, "README.md"), encoding="utf-8") as f:
            rows = [line for line in f if line.startswith("| `") and ".l`" in line]
        for name in NAMES:
            with self.subTest(name=name):
                row = [r for r in rows if r.startswith("| `%s.l`" % name)]
                self.assertEqual(len(row), 1, name)
                self.assertEqual("study:" in row[0], is_study(name), row[0])


class FigureDefinitions(TovraTestCase):
    """The measures themselves, on small hand-made files."""

    def write_midi(self, notes, channel_of=lambda i: 0):
        """notes: (start, end, key) in ticks; one track, 96 ticks to the quarter note."""
        events = []
        for i, (start, end, key) in enumerate(notes):
            events.append((start, 1, "note_on", key, channel_of(i)))
            events.append((end, 0, "note_off", key, channel_of(i)))
        events.sort()
        midi = mido.MidiFile(type=1, ticks_per_beat=96)
        track = mido.MidiTrack()
        midi.tracks.append(track)
        t = 0
        for time, _, kind, key, channel in events:
            track.append(mido.Message(kind, note=key, velocity=64 if kind == "note_on" else 0,
                                      channel=channel, time=time - t))
            t = time
        path = os.path.join(self.folder, "made.mid")
        midi.save(path)
        return figures(path)

    def test_a_rising_scale_is_a_ramp(self):
        got = self.write_midi([(i * 48, i * 48 + 48, 60 + i) for i in range(8)])
        self.assertAlmostEqual(got["max |r|"], 1.0)
        self.assertEqual((got["pitches"], got["durations"], got["polyphony"], got["repeat %"]), (8, 1, 1, 0.0))
        self.assertAlmostEqual(got["length"], 2.0)  # eight eighths at 120 quarter notes a minute

    def test_repeats_overlaps_and_restrikes(self):
        # 60 60 62 in a row, then 62 again while the first 62 still sounds, and a chord 64+67.
        got = self.write_midi([(0, 48, 60), (48, 96, 60), (96, 240, 62), (144, 192, 62), (240, 288, 64),
                               (240, 288, 67)])
        self.assertEqual(got["restrikes"], 1)
        self.assertEqual(got["polyphony"], 2)
        self.assertEqual(got["durations"], 2)
        self.assertAlmostEqual(got["repeat %"], 100 * 2 / 6)

    def test_a_voice_that_stops_early_drops_out(self):
        # Two voices over eight bars: the second stops after two of them; alone it is no ensemble.
        low = [(i * 96, i * 96 + 96, 48 + i % 5) for i in range(32)]
        got = self.write_midi(low + [(i * 96, i * 96 + 48, 72 + i % 3) for i in range(8)],
                              channel_of=lambda i: 0 if i < 32 else 1)
        self.assertEqual(got["dropouts"], 1)
        got = self.write_midi(low + [(i * 96 + 2304, i * 96 + 2352, 72 + i % 3) for i in range(8)],
                              channel_of=lambda i: 0 if i < 32 else 1)
        self.assertEqual(got["dropouts"], 0)  # a late entry is fine
        self.assertEqual(self.write_midi(low)["dropouts"], 0)

    def test_a_figure_repeated_unchanged_is_counted_wherever_it_begins(self):
        # A bar of four quarters played five times from the second beat, then a different bar;
        # the same with one note changed in the fourth copy; a two-bar figure three times.
        bar = [(0, 96, 60), (96, 192, 64), (192, 288, 62), (288, 384, 67)]
        def copies(figure, times, length, offset=96):
            return [(offset + i * length + s, offset + i * length + e, k) for i in range(times) for s, e, k in figure]
        got = self.write_midi(copies(bar, 5, 384) + [(96 + 5 * 384, 96 + 5 * 384 + 96, 50)])
        self.assertEqual(got["figure repeats"], 5)
        changed = copies(bar, 5, 384)
        changed[13] = (changed[13][0], changed[13][1], 71)
        self.assertEqual(self.write_midi(changed)["figure repeats"], 3)
        two = bar + [(384 + s, 384 + e, k + 2) for s, e, k in bar]
        self.assertEqual(self.write_midi(copies(two, 3, 768))["figure repeats"], 3)
        self.assertEqual(self.write_midi([(i * 48, i * 48 + 48, 60 + i % 7) for i in range(40)])["figure repeats"], 1)

    def test_drums_count_for_time_but_not_for_pitch(self):
        got = self.write_midi([(i * 24, i * 24 + 24, 36 + i % 2) for i in range(6)] + [(0, 96, 50), (96, 192, 50)],
                              channel_of=lambda i: PERCUSSION if i < 6 else 1)
        self.assertEqual((got["pitches"], got["repeat %"], got["max |r|"]), (1, 50.0, 0.0))
        self.assertEqual(got["polyphony"], 2)


if __name__ == "__main__":
    unittest.main()
