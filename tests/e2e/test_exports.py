"""--picture, --events and --production through the real program: the note list matches the MIDI
file note for note, the JSON carries the run's settings, the production file is the string the
interpreter read, the pictures are valid files, and none of it changes the screen text, TOVRA.LOG
or the MIDI file of the run."""

import csv
import io
import json
import os
import shutil
import subprocess
import unittest

import tovra_e2e
from tovra_e2e import TovraTestCase, mido_read

# Three notes on two channels: F on channel 1, the braces' F on channel 2 (turned, so its pitch
# and loudness differ), and after the closing brace, which takes the time back, F on channel 1
# again at the same time as the second note.
RULES = "1\n30\nA\nA=F{-F}F\n"
MAP = "tempo=90\nseed=7\npitch=y\nvelocity=x\n"
BUILD = os.path.dirname(os.path.abspath(tovra_e2e.TOVRA))
HAVE_PICTURES = os.path.exists(os.path.join(BUILD, "tovra-picture.so"))


def midi_notes(path):
    """(start tick, channel 1-16, program, pitch, velocity, duration ticks) of every sounding
    note, the duration taken from its note-off."""
    notes = []
    for track in mido_read(path)["tracks"]:
        program = {}
        sounding = {}
        for event in track:
            kind = event["type"]
            if kind == "program_change":
                program[event["channel"]] = event["program"]
            elif kind == "note_on" and event["velocity"] > 0:
                key = (event["channel"], event["note"])
                sounding.setdefault(key, []).append((event["time"], event["velocity"], program.get(event["channel"], 0)))
            elif kind in ("note_off", "note_on"):
                key = (event["channel"], event["note"])
                start, velocity, prog = sounding[key].pop(0)
                notes.append((start, event["channel"] + 1, prog, event["note"], velocity, event["time"] - start))
    return sorted(notes)


class Exports(TovraTestCase):
    def setUp(self):
        super().setUp()
        self.write("f.l", RULES)
        self.write("f.ini", MAP)

    def run_fixture(self, *options, binary=None, prefix=None):
        return self.run_tovra("-if.ini", "--seed=5", *options, "f.l", binary=binary, prefix=prefix)

    def test_note_list_matches_the_midi_file_note_for_note(self):
        result = self.run_fixture("--events=f.csv")
        self.assertEqual(result.code, 0, result.stderr)
        rows = list(csv.DictReader(io.StringIO(result.read("f.csv"))))
        self.assertEqual(len(rows), 3)
        listed = sorted((int(r["start_tick"]), int(r["channel"]), int(r["program"]), int(r["pitch"]),
                         int(r["velocity"]), int(r["duration_ticks"])) for r in rows)
        self.assertEqual(listed, midi_notes(result.path("f.mid")))
        self.assertEqual({n[1] for n in listed}, {1, 2})
        self.assertEqual([int(r["start_tick"]) for r in rows], [0, 48, 48])  # time order
        # The symbol index points at the F of each note in the production string "F{-F}F".
        self.assertEqual([int(r["symbol_index"]) for r in rows], [0, 3, 5])
        self.assertAlmostEqual(float(rows[1]["start_seconds"]), 48 / 96 * 60 / 90, places=5)

    def test_split_tracks_give_the_channels_and_instruments_of_the_midi_file(self):
        shutil.copy(os.path.join(tovra_e2e.EXAMPLES, "trio.l"), self.folder)
        shutil.copy(os.path.join(tovra_e2e.EXAMPLES, "trio.ini"), self.folder)
        options = ["--events=trio.csv"] + (["--picture=trio.svg"] if HAVE_PICTURES else [])
        result = self.run_tovra("-t", "-itrio.ini", "--seed=3", *options, "trio.l")
        self.assertEqual(result.code, 0, result.stderr)
        rows = list(csv.DictReader(io.StringIO(result.read("trio.csv"))))
        listed = sorted((int(r["start_tick"]), int(r["channel"]), int(r["program"]), int(r["pitch"]),
                         int(r["velocity"]), int(r["duration_ticks"])) for r in rows)
        self.assertEqual(listed, midi_notes(result.path("trio.mid")))
        self.assertEqual({(r["channel"], r["program"], r["instrument"]) for r in rows},
                         {("1", "0", "Acoustic Grand Piano"), ("2", "73", "Flute"), ("3", "32", "Acoustic Bass")})
        self.assertIn("on 3 channels (programs 0 acoustic grand piano, 32 acoustic bass, 73 flute)", result.stderr)
        if HAVE_PICTURES:
            svg = result.read("trio.svg")
            for entry in ("ch 1 Acoustic Grand Piano", "ch 2 Flute", "ch 3 Acoustic Bass"):
                self.assertIn(">" + entry + "</text>", svg)

    @unittest.skipUnless(HAVE_PICTURES, "this build draws no pictures (no Cairo)")
    @unittest.skipIf(tovra_e2e.SANITIZED, "the sanitizers cannot start under a memory limit")
    def test_a_picture_without_the_memory_is_a_message_and_exit_1_with_the_midi_file_and_log_kept(self):
        plain = self.run_fixture()
        expected = (plain.stdout, plain.log, plain.read("f.mid", "rb"))
        os.remove(self.path("f.mid"))
        # An 8192x8192 sheet needs 268 MB for its pixels alone; the run is given 150 MB in all.
        result = self.run_fixture("--picture=f.png", "--picture-size=8192x8192", prefix=["prlimit", "--as=150000000"])
        self.assertEqual(result.code, 1, result.stderr)
        self.assertIn("tovra: f.png: not enough memory for the picture\n", result.stderr)
        self.assertEqual((result.stdout, result.log, result.read("f.mid", "rb")), expected)
        self.assertEqual(sorted(os.listdir(self.folder)), ["TOVRA.LOG", "f.ini", "f.l", "f.mid"])

    def test_json_holds_the_notes_and_the_settings_of_the_run(self):
        result = self.run_fixture("--events=f.json", "-r1")
        self.assertEqual(result.code, 0, result.stderr)
        document = json.loads(result.read("f.json"))
        self.assertEqual(document["settings"], {
            "rule_file": "f.l", "map_file": "f.ini", "depth": 1, "tempo_bpm": 90, "tempo_microseconds": 666666,
            "division": 96, "seeds": {"interpretation": 7, "interpretation_from_map": True, "generator": 5}})
        listed = sorted((n["start_tick"], n["channel"], n["program"], n["pitch"], n["velocity"], n["duration_ticks"])
                        for n in document["notes"])
        self.assertEqual(listed, midi_notes(result.path("f.mid")))

    def test_production_file_is_the_string_the_interpreter_read(self):
        result = self.run_fixture("--production=f.txt")
        self.assertEqual(result.code, 0, result.stderr)
        reference = self.run_fixture(binary=tovra_e2e.TOVRA_PRODUCTION_FILE)
        self.assertEqual(reference.code, 0)
        self.assertEqual(result.read("f.txt", "rb"), reference.read("f.out", "rb"))
        self.assertEqual(result.read("f.txt", "rb"), b"F{-F}F")

    @unittest.skipUnless(HAVE_PICTURES, "this build draws no pictures (no Cairo)")
    def test_pictures_are_valid_files_and_change_nothing_else(self):
        plain = self.run_fixture()
        self.assertEqual(plain.code, 0)
        expected = (plain.stdout, plain.log, plain.read("f.mid", "rb"))
        for name, valid in (("f.png", self.assert_png), ("f.svg", self.assert_svg), ("f.pdf", self.assert_pdf)):
            with self.subTest(name):
                os.remove(self.path("f.mid"))
                result = self.run_fixture("--picture=" + name, "--picture-size=640x360")
                self.assertEqual(result.code, 0, result.stderr)
                self.assertEqual((result.stdout, result.log, result.read("f.mid", "rb")), expected)
                valid(result.path(name))
        self.assertEqual(sorted(os.listdir(self.folder)),
                         ["TOVRA.LOG", "f.ini", "f.l", "f.mid", "f.pdf", "f.png", "f.svg"])

    def assert_png(self, path):
        with open(path, "rb") as f:
            head = f.read(24)
        self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual((int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")), (640, 360))

    def assert_svg(self, path):
        checked = subprocess.run(["xmllint", "--noout", path], stderr=subprocess.PIPE)
        self.assertEqual(checked.returncode, 0, checked.stderr)

    def assert_pdf(self, path):
        if shutil.which("pdfinfo") is None:
            self.skipTest("pdfinfo is missing (Debian: poppler-utils)")
        checked = subprocess.run(["pdfinfo", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertRegex(checked.stdout, rb"\nPages: +1\n")
        self.assertRegex(checked.stdout, rb"\nPage size: +640 x 360 pts\n")

    def path(self, name):
        return os.path.join(self.folder, name)

    def test_a_file_that_cannot_be_written_is_a_message_and_exit_1_with_the_midi_file_written(self):
        cases = [
            ("--picture=f.gif", "f.gif: the picture's file name must end in .png, .svg or .pdf"),
            ("--events=f.txt", "f.txt: the note list's file name must end in .csv or .json"),
            ("--events=missing/f.csv", "missing/f.csv: the note list could not be written (No such file or directory)"),
            ("--production=missing/f.txt",
             "missing/f.txt: the production could not be written (No such file or directory)"),
        ]
        if HAVE_PICTURES:
            cases.append(("--picture=missing/f.png",
                          "missing/f.png: the picture could not be written (No such file or directory)"))
        for option, message in cases:
            with self.subTest(option):
                if os.path.exists(self.path("f.mid")):
                    os.remove(self.path("f.mid"))
                result = self.run_fixture(option)
                self.assertEqual(result.code, 1)
                self.assertIn("tovra: " + message + "\n", result.stderr)
                self.assertTrue(result.exists("f.mid"))
                self.assertEqual(sorted(os.listdir(self.folder)), ["TOVRA.LOG", "f.ini", "f.l", "f.mid"])

    def test_dry_run_writes_none_of_them(self):
        options = ["--events=f.csv", "--production=f.txt"] + (["--picture=f.png"] if HAVE_PICTURES else [])
        result = self.run_fixture("--dry-run", *options)
        self.assertEqual(result.code, 0, result.stderr)
        for option in options:
            name = option.split("=", 1)[1]
            self.assertIn("tovra: would write %s\n" % name, result.stderr)
            self.assertFalse(result.exists(name))
        self.assertEqual([n for n in os.listdir(self.folder) if n.startswith("f.") and n[2:] not in ("l", "ini", "mid")],
                         [])

    def test_without_the_picture_module_the_option_says_so(self):
        # The program alone, with no module beside it or in a library folder near it.
        binary = self.path("bin/tovra")
        os.makedirs(os.path.dirname(binary))
        shutil.copy(tovra_e2e.TOVRA, binary)
        result = self.run_fixture("--picture=f.png", binary=binary)
        self.assertEqual(result.code, 1)
        self.assertIn("tovra: f.png: this build of tovra cannot draw pictures", result.stderr)
        self.assertTrue(result.exists("f.mid"))
        self.assertFalse(result.exists("f.png"))


if __name__ == "__main__":
    unittest.main()
