"""What the program tells the user beyond its classic screen text: diagnostics on standard error
for every input it had to guess at, the exit status, the run summary with the seed that repeats
the run, and the long options that shape all of that (--quiet, --strict, --dry-run, --seed,
--help, --version). Standard output and TOVRA.LOG never change for any of it."""

import hashlib
import os
import re
import unittest

from tovra_e2e import TovraTestCase, strip_banner

PLANT = "2\n25\n10\nF\nF=F[+F]F\n"
WEEDS = "3\n25\n10\nF\nF(0.5)=F[+F]F\nF(0.6)=F[-F]\nF=FF\n"  # stochastic: the generator decides
EARLY, LATE = "2026-12-22 10:00:07.25", "2026-12-22 10:00:41.83"


def folder_state(folder):
    state = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                state[name] = hashlib.sha256(f.read()).hexdigest()
    return state


class Mistakes(TovraTestCase):
    # name, files to write, arguments, a fragment of the diagnostic, exit status, MIDI file written
    CASES = [
        ("misspelt map key", {"m.ini": "pich = y\n"}, ["-im.ini", "p.l"],
         "m.ini:1: unknown key 'pich'; ignored (did you mean 'pitch'?)", 0, True),
        ("unknown scale", {"m.ini": "\nscale = pentatonic\n"}, ["-im.ini", "p.l"],
         "m.ini:2: unknown scale 'pentatonic'; the map keeps its scale", 0, True),
        ("unknown pitch function", {"m.ini": "scalefn = stepz\n"}, ["-im.ini", "p.l"],
         "m.ini:1: unknown pitch function 'stepz'; the map keeps its pitch function (did you mean 'steps'?)", 0, True),
        ("decimal comma", {"m.ini": "pspread = 0,5\n"}, ["-im.ini", "p.l"],
         "m.ini:1: pspread: '0,5' is not a number; read as 0 (a decimal point is written '.')", 0, True),
        ("value clamped", {"m.ini": "vspread = 12\n"}, ["-im.ini", "p.l"],
         "m.ini:1: vspread 12 is outside -8 to 8; 8 used", 0, True),
        ("unknown quantity", {"m.ini": "pitch = heading\n"}, ["-im.ini", "p.l"],
         "m.ini:1: unknown quantity 'heading' for pitch; the map keeps its pitch quantity", 0, True),
        ("explicit map file missing", {}, ["-iNONE.INI", "p.l"],
         "NONE.INI: cannot read the map file (No such file or directory); the built-in map is used", 0, True),
        ("rule without =", {"p.l": PLANT + "FX\n"}, ["p.l"],
         "p.l:6: rule 'FX' has no '='; it never applies", 0, True),
        ("rules beyond the hundredth", {"p.l": PLANT + "".join("G=G%d\n" % i for i in range(102))}, ["p.l"],
         "p.l:105: 3 rules beyond the 100th (lines 105 to 107); ignored", 0, True),
        ("option letter without its value", {}, ["p.l", "-r"],
         "option -r has no value; depth 0 used (write the value right after the letter)", 0, True),
        ("value not a number", {}, ["-rabc", "p.l"], "-rabc: 'abc' is not a whole number; nothing run", 2, False),
        ("unknown option letter", {}, ["-x", "p.l"], "unknown option -x; ignored", 0, True),
        ("second rule file name", {"q.l": PLANT}, ["q.l", "p.l"],
         "2 rule file names given; 'p.l' used (the last), 'q.l' and any others ignored", 0, True),
        ("misspelt long option", {}, ["--plya", "p.l"], "unknown option --plya; nothing run (did you mean --play?)", 2,
         False),
        ("rule file not found", {}, ["nothere.l"], "nothere.l: cannot read the rule file (No such file or directory)",
         1, False),
        ("badly formed stochastic rule", {"p.l": "3\n20\nG\nG=GF\nF(1=FF\n"}, ["p.l"],
         "p.l:5: rule 2 'F(1=FF' is a badly formed stochastic rule", 1, False),
        ("out of string space", {"p.l": "30\n20\nF\nF=FF\n"}, ["-s1", "p.l"],
         "production stopped after level 9 of 30: level 10 needs 1,024 symbols, more than -s1 holds; -s2 would "
         "hold it (deeper levels need more)", 1, False),
        ("MIDI file cannot be written", {}, ["-fnodir/x", "p.l"],
         "nodir/x.mid: cannot write the MIDI file (No such file or directory)", 1, False),
        ("malformed long option", {}, ["--seed=x", "p.l"], "--seed=x: write --seed=N or --seed=N,M", 2, False),
        ("no sound from a MIDI file that was not written", {"x.mid": b"an older piece"},
         ["-fnodir/x", "--wav=x.wav", "p.l"], "nodir/x.mid: no MIDI file was written; nothing rendered or played", 1,
         True),
    ]

    def test_each_mistake_is_named_with_its_place(self):
        for name, files, args, fragment, code, written in self.CASES:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                self.write("p.l", PLANT)
                for file_name, text in files.items():
                    self.write(file_name, text)
                result = self.run_tovra(*args)
                self.assertEqual(result.code, code, result.stderr)
                self.assertIn("tovra: " + fragment, result.stderr)
                for line in result.stderr.splitlines():
                    self.assertTrue(line.startswith("tovra: "), line)
                self.assertNotIn("tovra: ", result.stdout)
                midi = [n for n in os.listdir(self.folder) if n.endswith(".mid")]
                self.assertEqual(bool(midi), written, midi)

    def test_strict_turns_each_warning_into_a_failure(self):
        for name, files, args, fragment, code, written in self.CASES:
            if code != 0:
                continue
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                self.write("p.l", PLANT)
                for file_name, text in files.items():
                    self.write(file_name, text)
                result = self.run_tovra("--strict", *args)
                self.assertEqual(result.code, 1, result.stderr)
                self.assertIn(fragment, result.stderr)
                self.assertRegex(result.stderr, r"tovra: --strict: \d+ warnings?; nothing written\n$")
                self.assertEqual([n for n in os.listdir(self.folder) if n.endswith((".mid", ".mx"))], [])

    def test_quiet_says_nothing_and_changes_nothing_else(self):
        self.write("m.ini", "pich = y\n")
        self.write("p.l", PLANT)
        loud = self.run_tovra("-im.ini", "p.l", faketime=EARLY)
        loud_files = folder_state(self.folder)
        quiet = self.run_tovra("--quiet", "-im.ini", "p.l", faketime=EARLY)
        self.assertNotEqual(loud.stderr, "")
        self.assertEqual(quiet.stderr, "")
        self.assertEqual((quiet.code, quiet.stdout), (loud.code, loud.stdout))
        self.assertEqual(folder_state(self.folder), loud_files)


class Summary(TovraTestCase):
    def test_summary_of_the_written_file(self):
        self.write("p.l", PLANT)
        result = self.run_tovra("p.l", faketime=EARLY)
        self.assertEqual(result.code, 0)
        size = os.path.getsize(result.path("p.mid"))
        self.assertRegex(result.stderr, r"^tovra: wrote p\.mid: 9 notes on 1 channel \(program 0 acoustic grand piano\), 0:0\d at 120 bpm, "
                         + str(size) + r" bytes; repeat with --seed=\d+(,\d+)?\n$")

    def test_seed_repeats_a_stochastic_and_a_mutated_run(self):
        self.write("w.l", WEEDS)
        for args in (["w.l"], ["-m3", "w.l"]):
            with self.subTest(" ".join(args)):
                first = self.run_tovra(*args, faketime=EARLY)
                files = folder_state(self.folder)
                repeat = re.search(r"repeat with (--seed=\S+)\n", first.stderr).group(1)
                # Another time of day: the clock alone would give other seeds.
                again = self.run_tovra(repeat, *args, faketime=LATE)
                self.assertEqual(again.code, 0)
                self.assertEqual(folder_state(self.folder), files)
                self.assertEqual(strip_banner(again.stdout), strip_banner(first.stdout))
                self.assertIn("repeat with " + repeat + "\n", again.stderr)

    def test_seed_gives_the_same_piece_at_any_time(self):
        self.write("w.l", WEEDS)
        pieces = set()
        for when in (EARLY, LATE):
            self.run_tovra("--seed=7,8", "w.l", faketime=when)
            pieces.add(folder_state(self.folder)["w.mid"])
        self.assertEqual(len(pieces), 1)


class LongOptions(TovraTestCase):
    def test_classic_output_is_the_same_with_the_new_options(self):
        self.write("p.l", PLANT)
        plain = self.run_tovra("-m2", "p.l", faketime=EARLY)
        plain_files = folder_state(self.folder)
        for options in (["--quiet"], ["--strict"], ["--seed=%s" % re.search(r"--seed=(\S+)", plain.stderr).group(1)]):
            with self.subTest(options):
                result = self.run_tovra(*options, "-m2", "p.l", faketime=EARLY)
                self.assertEqual((result.code, result.stdout), (plain.code, plain.stdout))
                self.assertEqual(folder_state(self.folder), plain_files)

    def test_dry_run_leaves_the_folder_unchanged(self):
        self.write("p.l", PLANT)
        before = folder_state(self.folder)
        dry = self.run_tovra("--dry-run", "-m2", "p.l", faketime=EARLY)
        self.assertEqual(dry.code, 0)
        self.assertEqual(folder_state(self.folder), before)
        self.assertIn("tovra: would write p.mx (the mutated rules)\n", dry.stderr)
        self.assertRegex(dry.stderr, r"tovra: would write p\.mid: \d+ notes? on 1 channel")
        real = self.run_tovra("-m2", "p.l", faketime=EARLY)
        self.assertEqual(dry.stdout, real.stdout)
        summary = [line for line in dry.stderr.splitlines() if "p.mid" in line]
        self.assertEqual([line.replace("would write", "wrote") for line in summary], real.stderr.splitlines())

    def test_help_and_version(self):
        result = self.run_tovra("--help")
        self.assertEqual(result.code, 0)
        for option in ("-iFILE", "-fFILE", "-rN", "-mN", "-sKB", "-t", "--help", "--version", "--quiet", "--strict",
                       "--dry-run", "--seed=N[,M]", "--wav=FILE", "--soundfont=FILE", "--play", "--watch",
                       "--picture=FILE", "--picture-size=WxH", "--events=FILE", "--production=FILE"):
            self.assertRegex(result.stdout, r"\n  " + re.escape(option) + r" +\S", option)
        self.assertEqual(os.listdir(self.folder), [])  # no log, no banner
        version = self.run_tovra("--version")
        self.assertEqual((version.code, version.stdout), (0, "tovra 0.7CL\n"))


if __name__ == "__main__":
    unittest.main()
