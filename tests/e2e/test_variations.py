"""--variations=N through the real program: the files of each variation, the sheet's links and
seeds, each variation's command repeating its MIDI file byte for byte (read back with mido too),
the same bytes as --seed alone, the first variation's screen text and log, and the options that
cannot go with a sheet."""

import html.parser
import os
import re
import shutil
import subprocess
import unittest

import tovra_e2e
from tovra_e2e import TovraTestCase, mido_read

BUILD = os.path.dirname(os.path.abspath(tovra_e2e.TOVRA))
HAVE_PICTURES = os.path.exists(os.path.join(BUILD, "tovra-picture.so"))
HAVE_SOUND = (os.path.exists(os.path.join(BUILD, "tovra-sound.so"))
              and os.path.exists("/usr/share/sounds/sf2/FluidR3_GM.sf2") and shutil.which("sox"))


class Sheet(html.parser.HTMLParser):
    """The rows of the sheet's table: each cell's text, and the links and images in the row."""

    def __init__(self):
        super().__init__()
        self.rows, self.cell = [], None

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        if tag == "tr" and attributes.get("id", "").startswith("v"):
            self.rows.append({"cells": [], "links": [], "images": [], "audio": []})
        elif not self.rows:
            return
        elif tag == "td":
            self.cell = ""
        elif tag == "a":
            self.rows[-1]["links"].append(attributes["href"])
        elif tag == "img":
            self.rows[-1]["images"].append(attributes["src"])
        elif tag == "audio":
            self.rows[-1]["audio"].append(attributes["src"])

    def handle_endtag(self, tag):
        if tag == "td" and self.cell is not None and self.rows:
            self.rows[-1]["cells"].append(self.cell)
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data


class Variations(TovraTestCase):
    def setUp(self):
        super().setUp()
        for name in ("mutant.l", "mutant.ini"):
            shutil.copy(os.path.join(tovra_e2e.EXAMPLES, name), self.folder)

    def fresh_copy(self, name):
        folder = os.path.join(self.folder, name)
        os.mkdir(folder)
        for input_name in ("mutant.l", "mutant.ini"):
            shutil.copy(os.path.join(self.folder, input_name), folder)
        return folder

    def run_in(self, folder, words):
        completed = subprocess.run([tovra_e2e.TOVRA] + words, cwd=folder, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        return completed

    def test_each_variation_is_its_seed_alone_and_the_sheet_repeats_it(self):
        result = self.run_tovra("-m2", "-imutant.ini", "--seed=40", "--variations=4", "mutant.l")
        self.assertEqual(result.code, 0, result.stderr)
        self.assertIn("variations: 4 of 4 done", result.stderr)
        self.assertIn("tovra: wrote mutant-variations.html (4 variations from seed 40)\n", result.stderr)
        sheet = Sheet()
        sheet.feed(result.read("mutant-variations.html"))
        self.assertEqual(len(sheet.rows), 4)
        midis = []
        for k, row in enumerate(sheet.rows, start=1):
            with self.subTest(variation=k):
                number, seed, notes, length, _, command = row["cells"]
                self.assertEqual((number, seed), (str(k), str(39 + k)))
                self.assertIn("mutant-%d.mid" % k, row["links"])
                for link in row["links"] + row["images"]:
                    self.assertTrue(result.exists(link), link)
                if HAVE_PICTURES:
                    self.assertEqual(row["images"], ["mutant-%d.png" % k])
                self.assertTrue(result.exists("mutant-%d.mx" % k))
                midi = result.read("mutant-%d.mid" % k, "rb")
                midis.append(midi)
                read = mido_read(result.path("mutant-%d.mid" % k))
                sounding = sum(1 for track in read["tracks"] for e in track
                               if e["type"] == "note_on" and e["velocity"] > 0)
                self.assertEqual(notes.replace(",", ""), str(sounding))
                self.assertRegex(length, r"^\d+:\d\d$")
                # The command, run in a fresh copy of the inputs, writes the same bytes.
                words = command.split()
                self.assertEqual(words[0], "tovra")
                again = self.fresh_copy("again-%d" % k)
                self.assertEqual(self.run_in(again, words[1:]).returncode, 0)
                with open(os.path.join(again, "mutant-%d.mid" % k), "rb") as f:
                    self.assertEqual(f.read(), midi)
                # So does the seed alone, under the rule file's own name.
                alone = self.fresh_copy("alone-%d" % k)
                self.assertEqual(self.run_in(alone, ["-m2", "-imutant.ini", "--seed=%d" % (39 + k), "mutant.l"])
                                 .returncode, 0)
                with open(os.path.join(alone, "mutant.mid"), "rb") as f:
                    self.assertEqual(f.read(), midi)
                with open(os.path.join(alone, "mutant.mx"), "rb") as f:
                    self.assertEqual(f.read(), result.read("mutant-%d.mx" % k, "rb"))
        self.assertEqual(len(set(midis)), 4, "the seeds gave the same piece twice")
        # The screen and the log are the first variation's, as its command alone shows them.
        first = self.fresh_copy("first")
        words = sheet.rows[0]["cells"][5].split()[1:]
        words += ["--picture=mutant-1.png", "--picture-size=640x360"] if HAVE_PICTURES else []
        alone = self.run_in(first, words)
        self.assertEqual(result.stdout, alone.stdout.decode("latin-1"))
        with open(os.path.join(first, "TOVRA.LOG"), encoding="latin-1") as f:
            self.assertEqual(result.log, f.read())
        left = sorted(n for n in os.listdir(self.folder) if os.path.isfile(self.path(n)))
        expected = ["TOVRA.LOG", "mutant-variations.html", "mutant.ini", "mutant.l"]
        for k in range(1, 5):
            expected += ["mutant-%d.mid" % k, "mutant-%d.mx" % k] + (["mutant-%d.png" % k] if HAVE_PICTURES else [])
        self.assertEqual(left, sorted(expected))

    @unittest.skipUnless(HAVE_SOUND, "no synthesizer module, General MIDI sound font or sox")
    def test_with_wav_each_variation_is_rendered_and_gets_a_player(self):
        self.write("f.l", "1\n30\nA\nA=F{-F}F\n")
        result = self.run_tovra("--variations=2", "--seed=9", "--wav=f.wav", "f.l")
        self.assertEqual(result.code, 0, result.stderr)
        sheet = Sheet()
        sheet.feed(result.read("f-variations.html"))
        self.assertEqual([row["audio"] for row in sheet.rows], [["f-1.wav"], ["f-2.wav"]])
        for k in (1, 2):
            checked = subprocess.run(["sox", "--i", "-D", result.path("f-%d.wav" % k)], stdout=subprocess.PIPE)
            self.assertEqual(checked.returncode, 0)
            self.assertGreater(float(checked.stdout), 1.0)
        self.assertFalse(result.exists("f.wav"))

    def test_options_that_cannot_go_with_a_sheet_are_refused(self):
        cases = [
            (["--variations=0"], "--variations=0: write a count from 1 to 1000"),
            (["--variations=x"], "--variations=x: write a count from 1 to 1000"),
            (["--variations=2", "--play"], "--variations cannot go with --play"),
            (["--variations=2", "--events=a.csv"], "--variations cannot go with --events"),
            (["--variations=2", "--watch"], "--variations cannot go with --watch"),
        ]
        for options, message in cases:
            with self.subTest(options):
                result = self.run_tovra(*options, "-imutant.ini", "mutant.l")
                self.assertEqual(result.code, 2)
                self.assertIn("tovra: " + message + "\n", result.stderr)
                self.assertEqual(sorted(os.listdir(self.folder)), ["mutant.ini", "mutant.l"])

    def path(self, name):
        return os.path.join(self.folder, name)
