"""The example gallery: every example runs with the command written on its first line, from a copy
of the examples folder, and makes music that both independent MIDI readers accept. Together the
examples show every symbol, map key, scale and pitch function, and the README's gallery table
tells the truth about them."""

import glob
import os
import re
import shlex
import shutil
import subprocess
import unittest

import tovra_e2e
from tovra_e2e import TovraTestCase, check_midi, midicsv_programs, midicsv_rows, mido_read

NAMES = sorted(os.path.splitext(os.path.basename(p))[0]
               for p in glob.glob(os.path.join(tovra_e2e.EXAMPLES, "*.l")))


def first_lines(name):
    with open(os.path.join(tovra_e2e.EXAMPLES, name + ".l"), encoding="latin-1") as f:
        return [f.readline().rstrip("\n") for _ in range(2)]


def command_of(name):
    """The arguments of the command on the example's first line, without the program name."""
    line = first_lines(name)[0]
    words = shlex.split(line.lstrip("#"))
    assert words and words[0] == "tovra", line
    return words[1:]


def clean_lines(path):
    """The lines of a rule or map file without comments and blanks, up to an "@" line."""
    lines = []
    with open(path, encoding="latin-1") as f:
        for raw in f:
            line = raw.split("#", 1)[0].strip()
            if line.startswith("@"):
                break
            if line:
                lines.append(line)
    return lines


def readme_gallery():
    """{file: {column heading: cell text}} from the README's gallery table."""
    with open(os.path.join(tovra_e2e.SOURCE, "README.md"), encoding="utf-8") as f:
        text = f.read()
    at = text.index("## Example gallery")
    rows, header = {}, None
    for line in text[at:].splitlines():
        if not line.startswith("|"):
            continue
        cells = [c.strip().replace("\\|", "|") for c in re.split(r"(?<!\\)\|", line.strip().strip("|"))]
        if header is None:
            header = cells
        elif cells[0].startswith("`") and cells[0].endswith(".l`"):
            rows[cells[0].strip("`")] = dict(zip(header, cells))
    return rows


def run_example(name, folder, faketime=None):
    """Copies the examples into folder and runs the example's command there; returns the completed
    process and the path of the MIDI file it writes."""
    for path in glob.glob(os.path.join(tovra_e2e.EXAMPLES, "*")):
        shutil.copy(path, folder)
    command = [tovra_e2e.TOVRA] + command_of(name)
    if faketime is not None:
        command = ["faketime", "-f", faketime] + command
    completed = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    return completed, os.path.join(folder, name + ".mid")


class Gallery(TovraTestCase):
    def run_example(self, name, folder=None, faketime=None):
        return run_example(name, folder or self.folder, faketime)

    def test_gallery_is_large_enough(self):
        self.assertGreaterEqual(len([n for n in NAMES if n != "demo"]), 12, NAMES)

    def test_headers(self):
        for name in NAMES:
            with self.subTest(name=name):
                command, summary = first_lines(name)
                self.assertTrue(command.startswith("# tovra "), command)
                args = command_of(name)
                self.assertEqual(args[-1], name + ".l")
                self.assertIn("-i%s.ini" % name, args)
                self.assertTrue(os.path.exists(os.path.join(tovra_e2e.EXAMPLES, name + ".ini")))
                self.assertTrue(summary.startswith("# ") and len(summary) > 10, summary)

    def test_every_example_makes_music(self):
        for name in NAMES:
            with self.subTest(name=name):
                completed, mid = self.run_example(name)
                stdout = completed.stdout.decode("latin-1")
                self.assertEqual(completed.returncode, 0, stdout[-400:])
                self.assertTrue(stdout.endswith("\nExiting Tovra\n"), stdout[-400:])
                self.assertIn("Saving midi interpretation to %s.mid" % name, stdout)
                notes = check_midi(self, mid)
                self.assertGreater(len(notes), 0)
                data = mido_read(mid)
                self.assertEqual((data["type"], data["ticks"]), (1, 96))
                # Music rather than noise: pitches in a playable range, a listenable length.
                pitches = [n[3] for n in notes]
                self.assertGreaterEqual(min(pitches), 24, name)
                self.assertLessEqual(max(pitches), 100, name)
                self.assertGreater(len(set(pitches)), 3, name)
                if not any(a.startswith("-m") for a in command_of(name)):
                    self.assertGreaterEqual(data["length"], 20, name)
                    self.assertLessEqual(data["length"], 180, name)
                for f in glob.glob(os.path.join(self.folder, "*.mid")):
                    os.remove(f)

    def test_readme_table_matches_the_runs(self):
        import test_gallery
        table = readme_gallery()
        for name in NAMES:
            with self.subTest(name=name):
                self.assertIn(name + ".l", table)
                row = table[name + ".l"]
                completed, mid = self.run_example(name)
                self.assertEqual(completed.returncode, 0)
                notes = check_midi(self, mid)
                got = test_gallery.figures(mid)
                self.assertEqual(got["notes"], len(notes))
                self.assertEqual(row["what it shows"].startswith("study:"), test_gallery.is_study(name))
                if test_gallery.is_study(name):
                    # A study differs from run to run; the table gives its range, or the notes when
                    # only the length varies.
                    for column, value in (("notes", got["notes"]), ("length (s)", got["length"])):
                        numbers = [float(v) for v in re.findall(r"\d+(?:\.\d+)?", row[column])]
                        if len(numbers) == 1:
                            self.assertEqual(value, numbers[0], column)
                        elif any(a.startswith("-m") for a in command_of(name)):
                            self.assertLess(numbers[0], numbers[1], column)
                        else:
                            self.assertTrue(numbers[0] <= value <= numbers[1], (column, value))
                    continue
                self.assertEqual(int(row["notes"]), got["notes"])
                self.assertAlmostEqual(float(row["length (s)"]), got["length"], delta=0.06)
                self.assertEqual(int(row["pitches"]), got["pitches"])
                self.assertEqual(int(row["durations"]), got["durations"])
                self.assertAlmostEqual(float(row["repeats (%)"]), got["repeat %"], delta=0.5)
                self.assertAlmostEqual(float(row["max |r|"]), got["max |r|"], delta=0.006)
                self.assertEqual(int(row["at once"]), got["polyphony"])

    def test_mutated_rules_play_again(self):
        name = "mutant"
        completed, _ = self.run_example(name)
        self.assertEqual(completed.returncode, 0)
        self.assertIn("\nSaving mutated rules to mutant.mx\n", completed.stdout.decode("latin-1"))
        # The saved variant is a rule file of its own, as the example's comment promises.
        again = subprocess.run([tovra_e2e.TOVRA, "-imutant.ini", "-fagain", "mutant.mx"], cwd=self.folder,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=300)
        self.assertEqual(again.returncode, 0)
        self.assertEqual(check_midi(self, os.path.join(self.folder, "mutant.mid")),
                         check_midi(self, os.path.join(self.folder, "again.mid")))
        text = [r for r in midicsv_rows(os.path.join(self.folder, "mutant.mid")) if r[2] == "Text_t"]
        self.assertIn("(mutated)", text[0][3])

    @unittest.skipUnless(shutil.which("faketime"), "faketime is missing")
    def test_seeded_tumbles_do_not_follow_the_clock(self):
        for name in ("tumble", "stars"):
            with self.subTest(name=name):
                files = []
                for i, clock in enumerate(("@2026-01-01 10:00:07.13", "@2026-01-01 10:00:41.77")):
                    folder = os.path.join(self.folder, "%s%d" % (name, i))
                    os.mkdir(folder)
                    completed, mid = self.run_example(name, folder=folder, faketime=clock)
                    self.assertEqual(completed.returncode, 0)
                    with open(mid, "rb") as f:
                        files.append(f.read())
                self.assertEqual(files[0], files[1])

    def test_voices_land_where_the_comments_say(self):
        # groove: drums on channel 10 (9 counted from 0) picked by constant pitch, bass on channel 2.
        _, mid = self.run_example("groove")
        notes = check_midi(self, mid)
        self.assertEqual({n[3] for n in notes if n[2] == 9}, {36, 38, 42})
        self.assertEqual({n[2] for n in notes}, {1, 9})
        self.assertEqual({p[3] for p in midicsv_programs(mid) if p[2] == 9}, {0})
        # bush: every shoot a voice one channel up, on the next instrument but one.
        _, mid = self.run_example("bush")
        self.assertEqual(sorted({(p[2], p[3]) for p in midicsv_programs(mid)}), [(0, 1), (1, 3), (2, 5), (3, 7)])
        # raga: two drones, one note each, on the keynote an octave down and the fifth below it.
        _, mid = self.run_example("raga")
        notes = check_midi(self, mid)
        self.assertEqual(sorted(n[3] for n in notes if n[2] in (1, 2)), [48, 55])
        # canon: four voices; the pad on channel 4 holds the keynote two octaves down.
        _, mid = self.run_example("canon")
        notes = check_midi(self, mid)
        self.assertEqual({n[2] for n in notes}, {0, 1, 2, 3})
        self.assertEqual({n[3] for n in notes if n[2] == 3}, {36})
        # trio with -t: one channel list split into three tracks, each with its own channel and
        # program; the bass and the piano start at time 0, the flute after its rests.
        _, mid = self.run_example("trio")
        tracks = {}
        for track, time, channel, note, _ in check_midi(self, mid):
            tracks.setdefault(track, []).append((time, channel))
        self.assertEqual(len(tracks), 3)
        channels = [{c for _, c in events} for events in tracks.values()]
        self.assertTrue(all(len(c) == 1 for c in channels))
        self.assertEqual(len(set.union(*channels)), 3)
        starts = [min(t for t, _ in events) for events in tracks.values()]
        self.assertEqual(starts.count(0), 2)
        self.assertEqual(sorted(starts)[-1], 16 * 24)  # sixteen sixteenth rests
        programs = {(p[2], p[3]) for p in midicsv_programs(mid)}
        self.assertEqual(sorted(p for _, p in programs), [0, 32, 73])


class GalleryCoverage(unittest.TestCase):
    """Together the examples show the whole language."""

    def test_every_symbol_is_used(self):
        used = set()
        for name in NAMES:
            used |= set("".join(clean_lines(os.path.join(tovra_e2e.EXAMPLES, name + ".l"))))
        symbols = set("FfgZz+-&^<>|%$~'\"!?:;[]{}\\/*ctTdDvVm(")
        self.assertEqual(symbols - used, set())

    def test_every_map_key_scale_and_pitch_function_is_used(self):
        keys, values = set(), set()
        for name in NAMES:
            for line in clean_lines(os.path.join(tovra_e2e.EXAMPLES, name + ".ini")):
                if "=" in line:
                    key, value = line.split("=", 1)
                    keys.add(key.strip().lower())
                    values.add((key.strip().lower(), value.strip().lower()))
        # Each key with its other names; the gallery shows both names of "velocity" and "seed".
        wanted = [("mapnumber",), ("tempo",), ("transpose",), ("pspread",), ("dspread",), ("vspread",),
                  ("pitch",), ("duration",), ("velocity",), ("volume",), ("scale",), ("scalefn",),
                  ("dmultiplier",), ("tstack", "transposestack"), ("fstacks", "factorstacks"), ("seed",),
                  ("randomseed",), ("writeparameters",)]
        self.assertEqual([k for k in wanted if not keys & set(k)], [])
        scales = {v for k, v in values if k == "scale"}
        for word in ("twelvetone", "major", "penta1", "minor", "blue1", "whole", "diminished"):
            self.assertIn(word, scales)
        self.assertTrue(any(v[:1].isdigit() for v in scales), "no user's scale")
        functions = {v for k, v in values if k == "scalefn"}
        self.assertEqual({"constant", "slideto", "steps", "ignore"} - functions, set())

    def test_split_tracks_mutations_and_chance_are_shown(self):
        commands = [command_of(name) for name in NAMES]
        self.assertTrue(any("-t" in c for c in commands))
        self.assertTrue(any(any(a.startswith("-m") for a in c) for c in commands))
        rules = [line for name in NAMES for line in clean_lines(os.path.join(tovra_e2e.EXAMPLES, name + ".l"))]
        self.assertTrue(any(re.match(r"^.\(\d*\.?\d+\)=", r) for r in rules), "no stochastic rule")
        self.assertTrue(any(re.match(r"^.[<>].", r) for r in rules), "no context-sensitive rule")


if __name__ == "__main__":
    unittest.main()
