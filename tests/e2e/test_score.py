"""--score and --score-grid through the real program. Every gallery example's score is well-formed
(xmllint), is read back by verovio (tests/score/read_score.cjs, installed by npm ci from the lock
file) note for note as the note list (--events) has it: pitch, onset and duration, the onsets and
ends moved to the grid the run used; and LilyPond's musicxml2ly converts it without an error. The
parts follow the MIDI file's tracks, -t included; the .mxl form is a zip that holds the same
score; bad names and grids fail plainly; and asking for a score changes no byte of the MIDI file
or the screen text."""

import collections
import csv
import os
import shutil
import subprocess
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

import mido

import tovra_e2e
from tovra_e2e import TovraTestCase, strip_banner
from test_examples import NAMES, command_of

READER_FOLDER = os.path.join(tovra_e2e.SOURCE, "tests", "score")
READER = os.path.join(READER_FOLDER, "read_score.cjs")
HAVE_VEROVIO = shutil.which("node") is not None and os.path.isdir(os.path.join(READER_FOLDER, "node_modules", "verovio"))
HAVE_MUSICXML2LY = shutil.which("musicxml2ly") is not None
HAVE_XMLLINT = shutil.which("xmllint") is not None
NO_VEROVIO = "verovio is not installed in tests/score (tools/setup.sh test runs npm ci there)"
PERCUSSION = 10  # the note list's channels count from 1
VEROVIO_DIVISION = 120  # the ticks a quarter of verovio's MIDI rendering


def paired(notes):
    """(pitch, onset, duration) counted as a multiset, from (pitch, onset, end): the onsets and
    ends of each pitch paired in time order. A key struck again while it sounds makes the same
    note-ons and note-offs however they are paired, and readers pair them differently."""
    by_pitch = collections.defaultdict(lambda: ([], []))
    for pitch, onset, end in notes:
        by_pitch[pitch][0].append(onset)
        by_pitch[pitch][1].append(end)
    counted = collections.Counter()
    for pitch, (onsets, ends) in by_pitch.items():
        for onset, end in zip(sorted(onsets), sorted(ends)):
            counted[(pitch, onset, end - onset)] += 1
    return counted


def grid_of(rows, grid):
    """The ticks the score moves onsets and ends to: automatic is none when every value is on
    the 1/32 grid (12 ticks), else 12."""
    if grid == "off":
        return 0
    if grid in ("1/8", "1/16", "1/32"):
        return {"1/8": 48, "1/16": 24, "1/32": 12}[grid]
    on_grid = all(int(r["start_tick"]) % 12 == 0 and (int(r["start_tick"]) + int(r["duration_ticks"])) % 12 == 0
                  for r in rows)
    return 0 if on_grid else 12


def expected_notes(csv_path, grid=None):
    """(pitch or None for a drum, onset, duration) of every listed note in verovio's ticks, the
    values moved to the run's grid, paired as paired() does."""
    with open(csv_path, newline="") as f:
        rows = list(csv.DictReader(f))
    step = grid_of(rows, grid)
    notes = []
    for r in rows:
        start = int(r["start_tick"])
        end = start + int(r["duration_ticks"])
        if step:
            start, end = (start + step // 2) // step * step, (end + step // 2) // step * step
        if end <= start:
            end = start + (step or 12)
        pitch = None if int(r["channel"]) == PERCUSSION else int(r["pitch"])
        notes.append((pitch, start * VEROVIO_DIVISION // 96, end * VEROVIO_DIVISION // 96))
    return paired(notes), rows


def verovio_notes(midi_path):
    """The notes of verovio's MIDI rendering. Verovio ends each note one tick early, so a tick is
    added back; it plays unpitched notes as key 0, so their pitch is left out (None)."""
    midi = mido.MidiFile(midi_path)
    assert midi.ticks_per_beat == VEROVIO_DIVISION, midi.ticks_per_beat
    notes = []
    for track in midi.tracks:
        t = 0
        sounding = {}
        for event in track:
            t += event.time
            if event.type == "note_on" and event.velocity > 0:
                sounding.setdefault((event.channel, event.note), []).append(t)
            elif event.type in ("note_on", "note_off"):
                start = sounding[(event.channel, event.note)].pop(0)
                pitch = None if event.channel == PERCUSSION - 1 else event.note
                notes.append((pitch, start, t + 1))
    return paired(notes)


def score_parts(path):
    """Per part of the score: its name, the channel and program of each instrument (counted from
    1), the keys of its drums, and the drum keys its struck notes name."""
    root = ElementTree.parse(path).getroot()
    parts = []
    for score_part in root.iter("score-part"):
        instruments = {}
        for midi in score_part.iter("midi-instrument"):
            unpitched = midi.findtext("midi-unpitched")
            instruments[midi.get("id")] = (int(midi.findtext("midi-channel")), int(midi.findtext("midi-program")),
                                           int(unpitched) - 1 if unpitched else None)
        parts.append({"id": score_part.get("id"), "name": score_part.findtext("part-name"),
                      "instruments": instruments, "struck": collections.Counter()})
    for part, element in zip(parts, root.iter("part")):
        assert element.get("id") == part["id"]
        for note in element.iter("note"):
            tied_from = any(t.get("type") == "stop" for t in note.findall("tie"))
            instrument = note.find("instrument")
            if note.find("unpitched") is not None and not tied_from:
                part["struck"][part["instruments"][instrument.get("id")][2]] += 1
    return parts


def read_with_verovio(testcase, pairs):
    completed = subprocess.run(["node", READER] + [p for pair in pairs for p in pair], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=300)
    testcase.assertEqual(completed.returncode, 0, completed.stderr.decode("latin-1"))


def xmllint(testcase, path):
    completed = subprocess.run(["xmllint", "--noout", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    testcase.assertEqual((completed.returncode, completed.stderr), (0, b""), path)


class GalleryScores(TovraTestCase):
    """Every example, with the command on its first line, --score and --events."""

    def setUp(self):
        super().setUp()
        for path in os.listdir(tovra_e2e.EXAMPLES):
            shutil.copy(os.path.join(tovra_e2e.EXAMPLES, path), self.folder)

    def run_examples(self, *options):
        # A fixed seed where the command gives none, so that the examples that draw at random (mutant's edits, the stochastic
        # rules) give the same scores every time. Verovio joins a tie to the open tie of the same
        # pitch in the staff, whatever its voice: where one key is held in two voices at once across
        # a bar line (some seeds give mutant such a piece) it hears one of the two tied notes cut.
        for name in NAMES:
            words = command_of(name)
            seed = [] if any(w.startswith("--seed") for w in words) else ["--seed=1"]
            result = self.run_tovra(*(words[:-1] + seed + ["--score=%s.musicxml" % name, "--events=%s.csv" % name]
                                      + list(options) + words[-1:]))
            self.assertEqual(result.code, 0, result.stderr)
            self.assertIn("wrote %s.musicxml (" % name, result.stderr)
            xmllint(self, result.path(name + ".musicxml"))

    @unittest.skipUnless(HAVE_XMLLINT and HAVE_VEROVIO, NO_VEROVIO)
    def test_verovio_hears_the_notes_of_the_note_list(self):
        self.run_examples()
        read_with_verovio(self, [(os.path.join(self.folder, n + ".musicxml"), os.path.join(self.folder, n + ".vrv.mid"))
                                 for n in NAMES])
        for name in NAMES:
            with self.subTest(name=name):
                expected, rows = expected_notes(os.path.join(self.folder, name + ".csv"))
                heard = verovio_notes(os.path.join(self.folder, name + ".vrv.mid"))
                self.assertEqual(sum(heard.values()), len(rows))
                self.assertEqual(heard - expected, collections.Counter())
                self.assertEqual(expected - heard, collections.Counter())
                # The drums verovio plays as key 0: the score names each one's key.
                drums = collections.Counter(int(r["pitch"]) for r in rows if int(r["channel"]) == PERCUSSION)
                struck = sum((p["struck"] for p in score_parts(os.path.join(self.folder, name + ".musicxml"))),
                             collections.Counter())
                self.assertEqual(struck, drums)

    @unittest.skipUnless(HAVE_XMLLINT and HAVE_VEROVIO, NO_VEROVIO)
    def test_a_coarser_grid_moves_every_onset_and_end_to_it(self):
        self.run_examples("--score-grid=1/8")
        read_with_verovio(self, [(os.path.join(self.folder, n + ".musicxml"), os.path.join(self.folder, n + ".vrv.mid"))
                                 for n in NAMES])
        for name in NAMES:
            with self.subTest(name=name):
                expected, _ = expected_notes(os.path.join(self.folder, name + ".csv"), "1/8")
                heard = verovio_notes(os.path.join(self.folder, name + ".vrv.mid"))
                self.assertEqual(heard, expected)
                self.assertTrue(all(onset % 60 == 0 and length % 60 == 0 for _, onset, length in heard))

    @unittest.skipUnless(HAVE_MUSICXML2LY, "LilyPond's musicxml2ly is not installed (tools/setup.sh test)")
    def test_musicxml2ly_converts_every_score(self):
        self.run_examples()
        for name in NAMES:
            with self.subTest(name=name):
                completed = subprocess.run(["musicxml2ly", "-o", name + ".ly", name + ".musicxml"], cwd=self.folder,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
                said = completed.stderr.decode("latin-1")
                self.assertEqual(completed.returncode, 0, said)
                self.assertNotIn("rror", said)
                self.assertNotIn("arning", said)
                self.assertRegex(self.read_text(name + ".ly"), r"\\(new|context) Staff")

    def read_text(self, name):
        with open(os.path.join(self.folder, name), encoding="utf-8") as f:
            return f.read()


class ScoreParts(TovraTestCase):
    def setUp(self):
        super().setUp()
        for path in os.listdir(tovra_e2e.EXAMPLES):
            shutil.copy(os.path.join(tovra_e2e.EXAMPLES, path), self.folder)

    def test_parts_are_the_midi_files_tracks_also_split_by_instrument(self):
        for split in ([], ["-t"]):
            with self.subTest(split=split):
                result = self.run_tovra("-itrio.ini", *split, "--score=trio.musicxml", "trio.l")
                self.assertEqual(result.code, 0, result.stderr)
                tracks = []
                for track in mido.MidiFile(result.path("trio.mid")).tracks[1:]:
                    changes = [(e.channel + 1, e.program + 1) for e in track if e.type == "program_change"]
                    tracks.append(sorted(set(changes)))
                parts = [sorted(set((c, p) for c, p, _ in part["instruments"].values()))
                         for part in score_parts(result.path("trio.musicxml"))]
                self.assertEqual(parts, tracks)
                self.assertEqual(len(parts), 3 if split else 1)

    @unittest.skipUnless(HAVE_XMLLINT and HAVE_VEROVIO, NO_VEROVIO)
    def test_branches_that_take_the_time_back_are_voices_on_further_staves(self):
        self.write("branches.l", "14\n10\nA\nA=F{+A}{-A}FA\n")
        result = self.run_tovra("-r6", "--seed=1", "--score=b.musicxml", "--events=b.csv", "branches.l")
        self.assertEqual(result.code, 0, result.stderr)
        self.assertIn("14 voices at once on its treble staff; the notes beyond the fourth voice are on 3 more staves",
                      result.stderr)
        xmllint(self, result.path("b.musicxml"))
        read_with_verovio(self, [(result.path("b.musicxml"), result.path("b.vrv.mid"))])
        expected, rows = expected_notes(result.path("b.csv"))
        self.assertEqual(len(rows), 728)
        self.assertEqual(verovio_notes(result.path("b.vrv.mid")), expected)

    def test_the_drums_are_a_percussion_part_on_channel_ten(self):
        result = self.run_tovra("-igroove.ini", "--score=groove.musicxml", "groove.l")
        self.assertEqual(result.code, 0, result.stderr)
        parts = score_parts(result.path("groove.musicxml"))
        drums = [p for p in parts if p["name"] == "Drums"]
        self.assertEqual(len(drums), 1)
        self.assertEqual({c for c, _, _ in drums[0]["instruments"].values()}, {10})
        self.assertIn("<sign>percussion</sign>", result.read("groove.musicxml"))


class ScoreFiles(TovraTestCase):
    RULES = "1\n30\nA\nA=F{-F}F\n"  # three notes on two channels

    def setUp(self):
        super().setUp()
        self.write("f.l", self.RULES)
        self.write("f.ini", "tempo=90\nseed=7\npitch=y\n")

    def test_the_compressed_score_holds_the_same_score(self):
        plain = self.run_tovra("-if.ini", "--score=f.musicxml", "f.l")
        packed = self.run_tovra("-if.ini", "--score=f.mxl", "f.l")
        self.assertEqual((plain.code, packed.code), (0, 0), packed.stderr)
        with zipfile.ZipFile(packed.path("f.mxl")) as archive:
            self.assertIsNone(archive.testzip())
            names = archive.namelist()
            self.assertEqual(names, ["mimetype", "META-INF/container.xml", "f.musicxml"])
            self.assertEqual(archive.read("mimetype"), b"application/vnd.recordare.musicxml")
            self.assertEqual(archive.getinfo("mimetype").compress_type, zipfile.ZIP_STORED)
            container = ElementTree.fromstring(archive.read("META-INF/container.xml"))
            self.assertEqual(container.find("rootfiles/rootfile").get("full-path"), "f.musicxml")
            self.assertEqual(archive.read("f.musicxml"), plain.read("f.musicxml", "rb"))
        self.assertIn("<per-minute>90</per-minute>", plain.read("f.musicxml"))

    def test_asking_for_a_score_changes_no_other_byte(self):
        without = self.run_tovra("-if.ini", "--seed=3", "f.l")
        midi = without.read("f.mid", "rb")
        log = without.log
        with_score = self.run_tovra("-if.ini", "--seed=3", "--score=f.musicxml", "f.l")
        self.assertEqual(with_score.read("f.mid", "rb"), midi)
        self.assertEqual(strip_banner(with_score.stdout), strip_banner(without.stdout))
        self.assertEqual(strip_banner(with_score.log), strip_banner(log))

    def test_bad_names_grids_and_the_dry_run(self):
        cases = [
            (["--score=f.txt"], 1, "a score's name ends in .musicxml, .xml or .mxl"),
            (["--score=f.musicxml", "--score-grid=1/12"], 2, "--score-grid=1/12: write 1/8, 1/16, 1/32 or off"),
            (["--score=f.musicxml", "--dry-run"], 0, "would write f.musicxml"),
            (["--score=missing/f.musicxml"], 1, "missing/f.musicxml: the score could not be written"),
            (["--score=f.l"], 1, "f.l"),
        ]
        for options, code, said in cases:
            with self.subTest(options=options):
                result = self.run_tovra("-if.ini", *options, "f.l")
                self.assertEqual(result.code, code, result.stderr)
                self.assertIn(said, result.stderr)
                self.assertFalse(result.exists("f.musicxml"))
                self.assertFalse(result.exists("f.txt"))
                self.assertEqual(result.read("f.l"), self.RULES)

    def test_help_names_the_options(self):
        result = self.run_tovra("--help")
        self.assertIn("--score=FILE", result.stdout + result.stderr)
        self.assertIn("--score-grid=GRID", result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
