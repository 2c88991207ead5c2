"""What the rule file and the command line mean, said where a typo would otherwise make another
piece in silence: each mistake as a row of one table (the files, the command line, the diagnostic
with its place, the exit status, the files left after), then the options that shape it (--strict,
--check, --) and the command line's lone-letter values. Screen text and TOVRA.LOG stay as they are."""

import os

import mido

from tovra_e2e import SANITIZED, TovraTestCase, check_midi, strip_banner

PLANT = "2\n25\n10\nF\nF=F[+F]F\n"
BOM = b"\xef\xbb\xbf"


def notes_of(path):
    """(channel, program, note) of every note-on, by mido."""
    midi = mido.MidiFile(path)
    program = {}
    out = []
    for track in midi.tracks:
        for m in track:
            if m.type == "program_change":
                program[m.channel] = m.program
            elif m.type == "note_on" and m.velocity > 0:
                out.append((m.channel, program.get(m.channel), m.note))
    return out


class Mistakes(TovraTestCase):
    # name, files (text or bytes), arguments, the diagnostic's fragment (place first), exit status,
    # the files in the folder after the run besides the inputs
    RUN = ["TOVRA.LOG", "p.mid"]
    CASES = [
        ("byte-order mark of a rule file", {"p.l": BOM + PLANT.encode()}, ["p.l"], None, 0, RUN),
        ("byte-order mark of a map file", {"m.ini": BOM + b"tempo = 90\n"}, ["-im.ini", "p.l"], None, 0, RUN),
        ("a close nothing opened", {"p.l": "2\n25\n10\nF\nF=F[+F]F]\n"}, ["p.l"],
         "p.l:5:9: rule 1 'F=F[+F]F]' closes with ']' what it never opened", 1, ["TOVRA.LOG"]),
        ("where the failing close came from", {"p.l": "2\n25\n10\nF\nF=F{+F]F]\n"}, ["p.l"],
         "p.l:5: the close that found nothing open came from rule 1 'F=F{+F]F]'", 1, ["TOVRA.LOG"]),
        ("the failing close traced through the levels", {"p.l": "3\n25\n10\nFA\nA=[B\nB=F]]G\nG=F]\n"}, ["p.l"],
         "p.l:6: the close that found nothing open came from rule 2 'B=F]]G'", 1, ["TOVRA.LOG"]),
        ("an open never closed", {"p.l": "2\n25\n10\nF\nF = F [+F\n"}, ["p.l"],
         "p.l:5:7: rule 1 'F=F[+F' opens '[' and never closes it", 0, RUN),
        ("brackets balanced across rules", {"p.l": "2\n25\n10\n[A\nA=F]\n"}, ["p.l"], None, 0, RUN),
        ("decimal comma in the angle", {"p.l": "2\n22,5\n10\nF\nF=F[+F]F\n"}, ["p.l"],
         "p.l:2: '22,5' has a decimal comma; the basic angle reads as 22", 0, RUN),
        ("decimal comma in a parameter", {"p.l": "2\n25\n10\nF(0,5)\nF=F[+F]F\n"}, ["p.l"],
         "p.l:4:4: 'F(0,5)' has a decimal comma; the parameter reads as 0", 0, RUN),
        ("axiom beginning with a digit", {"p.l": "2\n25\n10\n2F\nF=F[+F]F\nG=GG\n"}, ["p.l"],
         "p.l:4: '2F' begins with a number, so it is a number line (a fourth one, skipped)", 0, RUN),
        ("key = value header", {"p.l": "depth = 4\n25\n10\nF\nF=F[+F]F\n"}, ["p.l"],
         "p.l:1:1: 'depth' looks like a 'key = value' line", 0, RUN),
        ("probability above 1", {"p.l": "2\n25\n10\nF\nF(1.5)=F[+F]F\n"}, ["p.l"],
         "p.l:5:3: rule 1 'F(1.5)=F[+F]F': the probability 1.5 is outside 0 to 1; the rule always applies", 0, RUN),
        ("probability written with %", {"p.l": "2\n25\n10\nF\nF(50%)=F[+F]F\n"}, ["p.l"],
         "p.l:5:3: rule 1 'F(50%)=F[+F]F': the probability '50%' is not a number from 0 to 1; read as 50", 0, RUN),
        ("probabilities adding up to more than 1", {"p.l": "2\n25\n10\nF\nF(0.7)=F[+F]F\nF(0.6)=FF\n"}, ["p.l"],
         "p.l:5: the probabilities of rules 1 and 2 for 'F' add up to 1.3, more than 1", 0, RUN),
        ("en dash for -", {"p.l": "2\n25\n10\nF\nF=F[\u2013F]F\n".encode()}, ["p.l"],
         "p.l:5:5: an en dash (U+2013), not the '-' of a turn", 0, RUN),
        ("non-breaking space", {"p.l": "2\n25\n10\nF\nF=F\u00a0F\n".encode()}, ["p.l"],
         "p.l:5:4: a non-breaking space (U+00A0)", 0, RUN),
        ("byte-order mark in the middle", {"p.l": b"2\n25\n10\nF\n" + BOM + b"F=FF\n"}, ["p.l"],
         "p.l:5:1: a byte-order mark (U+FEFF) in the middle of the file", 0, RUN),
        ("CR-only line ends", {"p.l": PLANT.replace("\n", "\r")}, ["p.l"],
         "p.l:1: the lines end in CR alone (an old Mac file)", 0, RUN),
        ("UTF-16 file", {"p.l": PLANT.encode("utf-16")}, ["p.l"], "p.l:1: the file is UTF-16 text", 0, RUN),
        ("empty file", {"p.l": ""}, ["p.l"], "p.l: the file holds no rules: no axiom", 0, RUN),
        ("no axiom", {"p.l": "2\n25\n10\n"}, ["p.l"], "p.l: no axiom (every line is a number line)", 0, RUN),
        ("a transposition beyond the keys", {"p.l": "1\n25\n10\nFt(80)F\n"}, ["p.l"],
         "p.l: a transposition took the pitch beyond 0..127 once, where it wrapped round; the first, 140 at symbol "
         "7 ('F') of the production, became 12 (C0)", 0, RUN),
        ("a map's transposition beyond the keys", {"m.ini": "transpose = 80\n", "p.l": "1\n25\n10\nF\n"},
         ["-im.ini", "p.l"], "p.l: a transposition took the pitch beyond 0..127 once, where it wrapped round; the "
         "first, 140 at symbol 1 ('F') of the production, became 12 (C0)", 0, RUN),
        ("an instrument above 127", {"p.l": "1\n25\n10\nc(200)F\n"}, ["p.l"],
         "p.l: an instrument above 127 wrapped round once; the first, 200 at symbol 1 ('c') of the production, "
         "became program 73", 0, RUN),
        ("a map beyond 9", {"p.l": "1\n25\n10\nm(12)F\n"}, ["p.l"],
         "p.l: a map number beyond 0..9 wrapped round once; the first, m(12) at symbol 1 of the production, used "
         "map 2", 0, RUN),
        ("a channel beyond 16", {"p.l": "1\n25\n10\nF{17F}*17F\n"}, ["p.l"],
         "p.l: a channel beyond 16 wrapped round 2 times; the first, 17 at symbol 2 ('{') of the production, became "
         "channel 1", 0, RUN),
        ("braces counted onto the drums", {"p.l": "1\n25\n10\n{{{{{{{{{F}}}}}}}}}\n"}, ["p.l"],
         "p.l: a voice landed on channel 10, the percussion channel, without naming it, once; the first at symbol 9 "
         "('{')", 0, RUN),
        ("sibling braces striking again", {"p.l": "1\n25\n10\n{1F}{1F}{1F}\n"}, ["p.l"],
         "p.l: a key was struck again while it still sounded, 2 times; the first at tick 0 on channel 1", 0, RUN),
        ("out of space", {"p.l": "30\n20\nF\nF=FF\n"}, ["-s1", "p.l"],
         "production stopped after level 9 of 30: level 10 needs 1,024 symbols, more than -s1 holds; -s2 would "
         "hold it (deeper levels need more); -r9 would fit", 1, ["TOVRA.LOG"]),
        ("value not a whole number", {}, ["-rfive", "p.l"],
         "-rfive: 'five' is not a whole number; nothing run (write the depth in digits, e.g. -r5)", 2, []),
        ("kilobytes not a whole number", {}, ["-s2k", "p.l"], "-s2k: '2k' is not a whole number; nothing run", 2, []),
        ("depth with a tail", {}, ["-r5x", "p.l"], "-r5x: '5x' is not a whole number; nothing run", 2, []),
        ("mutations not a whole number", {}, ["-Mthree", "p.l"], "-Mthree: 'three' is not a whole number", 2, []),
        ("unknown long option", {}, ["--wave=x.wav", "p.l"], "unknown option --wave; nothing run (did you mean --wav?)",
         2, []),
    ]

    def test_each_mistake_said_with_its_place(self):
        for name, files, args, fragment, code, after in self.CASES:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                self.write("p.l", PLANT)
                for file_name, text in files.items():
                    self.write(file_name, text)
                inputs = {"p.l", *files}
                result = self.run_tovra(*args)
                self.assertEqual(result.code, code, result.stderr)
                lines = result.stderr.splitlines()
                for line in lines:
                    self.assertTrue(line.startswith("tovra: "), line)
                if fragment is None:
                    self.assertEqual([line for line in lines if not line.startswith("tovra: wrote ")], [])
                else:
                    self.assertIn("tovra: " + fragment, result.stderr)
                    told = [line for line in lines if fragment in line]
                    self.assertEqual(len(told), 1, lines)  # once, never once per note
                self.assertEqual(sorted(set(os.listdir(self.folder)) - inputs), sorted(after))
                if code == 2:  # a usage error: one line, nothing printed
                    self.assertEqual((len(lines), result.stdout), (1, ""))
                self.assertNotIn("tovra: ", result.stdout)
                if "p.mid" in after:
                    check_midi(self, result.path("p.mid"))

    def test_strict_fails_each_and_writes_nothing(self):
        for name, files, args, fragment, code, after in self.CASES:
            if code != 0 or fragment is None:
                continue
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                self.write("p.l", PLANT)
                for file_name, text in files.items():
                    self.write(file_name, text)
                inputs = {"p.l", *files}
                result = self.run_tovra("--strict", "--production=p.txt", *args)
                self.assertEqual(result.code, 1, result.stderr)
                self.assertIn(fragment, result.stderr)
                self.assertRegex(result.stderr, r"tovra: --strict: \d+ warnings?; nothing written\n$")
                self.assertEqual(sorted(set(os.listdir(self.folder)) - inputs), ["TOVRA.LOG"])

    def test_more_space_than_memory_is_said_up_front(self):
        if SANITIZED:
            self.skipTest("the sanitizer's allocator reports a request that large itself, before the program can")
        self.write("p.l", PLANT)
        result = self.run_tovra("-s2147483647", "p.l")
        lines = result.stderr.splitlines()
        self.assertTrue(lines[0].startswith("tovra: -s2147483647: a production space of twice 2048.0 GiB is more "
                                            "than this machine's "), lines)
        self.assertIn("the run goes on with the size asked", lines[0])
        # The run then goes on as asked: the space is allocated, or its failure says so.
        if result.code == 1:
            self.assertIn("tovra: the production space of 2199023254528 bytes could not be allocated twice",
                          result.stderr)
            self.assertFalse(os.path.exists(self.path("p.mid")))
        else:
            self.assertEqual(result.code, 0, result.stderr)
            check_midi(self, self.path("p.mid"))

    def test_strict_keeps_every_write_until_the_checks_have_passed(self):
        # The mutated rules are saved before the production and the interpretation in a plain run;
        # under --strict they wait, with the production, for the checks after the interpretation.
        self.write("p.l", "1\n25\n10\nc(200)FX\nX=FX\n")
        plain = self.run_tovra("--seed=5", "-m1", "--production=p.txt", "p.l")
        self.assertEqual(plain.code, 0, plain.stderr)
        self.assertTrue(all(os.path.exists(self.path(n)) for n in ("p.mx", "p.txt", "p.mid")))
        for name in ("p.mx", "p.txt", "p.mid"):
            os.remove(self.path(name))
        strict = self.run_tovra("--strict", "--seed=5", "-m1", "--production=p.txt", "p.l")
        self.assertEqual(strict.code, 1)
        self.assertIn("an instrument above 127", strict.stderr)
        self.assertEqual(sorted(os.listdir(self.folder)), ["TOVRA.LOG", "p.l"])
        self.assertEqual(strict.stdout.split("\nInterpreting production\n")[0],
                         plain.stdout.split("\nInterpreting production\n")[0])  # the screen keeps its order
        self.write("p.l", "1\n25\n10\nFX\nX=FX\n")
        clean = self.run_tovra("--strict", "--seed=5", "-m1", "--production=p.txt", "p.l")
        self.assertEqual(clean.code, 0, clean.stderr)
        self.assertTrue(all(os.path.exists(self.path(n)) for n in ("p.mx", "p.txt", "p.mid")))

    def test_a_byte_order_mark_changes_nothing(self):
        self.write("p.l", PLANT)
        self.write("m.ini", "tempo = 90\npitch = y\n")
        plain = self.run_tovra("-im.ini", "p.l")
        plain_notes = check_midi(self, self.path("p.mid"))
        self.write("p.l", BOM + PLANT.encode())
        self.write("m.ini", BOM + b"tempo = 90\npitch = y\n")
        marked = self.run_tovra("-im.ini", "p.l")
        self.assertEqual(strip_banner(marked.stdout), strip_banner(plain.stdout))
        self.assertEqual(check_midi(self, self.path("p.mid")), plain_notes)
        self.assertEqual(mido.MidiFile(self.path("p.mid")).tracks[0][1].tempo, 666666)

    def test_wrapped_values_as_the_file_holds_them(self):
        # The diagnostics say what the MIDI file holds: an independent reader finds the same.
        self.write("p.l", "1\n25\n10\nc(200)t(80)F\n")
        result = self.run_tovra("p.l")
        self.assertIn("became 12 (C0)", result.stderr)
        self.assertEqual(notes_of(self.path("p.mid")), [(0, 73, 12)])

    def path(self, name):
        return os.path.join(self.folder, name)


class Check(TovraTestCase):
    def test_check_writes_nothing_and_says_only_the_findings(self):
        for name, text, code, fragment in [
            ("clean", PLANT, 0, None),
            ("a finding", "2\n22,5\n10\nF\nF=F[+F]F\n", 1, "p.l:2: '22,5' has a decimal comma"),
            ("a finding after the interpretation", "1\n25\n10\nc(200)F\n", 1, "p.l: an instrument above 127"),
            ("a failure", "2\n25\n10\nF]\n", 1, "p.l:4:2: the axiom closes with ']' what it never opened"),
        ]:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                self.write("p.l", text)
                result = self.run_tovra("--check", "--production=p.txt", "--events=p.csv", "p.l")
                self.assertEqual(result.code, code, result.stderr)
                self.assertEqual(os.listdir(self.folder), ["p.l"])  # no log either
                if fragment is None:
                    self.assertEqual(result.stderr, "")
                else:
                    self.assertIn("tovra: " + fragment, result.stderr)
                self.assertNotIn("would write", result.stderr)

    def test_check_and_strict_without_a_rule_file_fail(self):
        for option in ("--strict", "--check"):
            with self.subTest(option):
                result = self.run_tovra(option)
                self.assertEqual(result.code, 1)
                self.assertIn("use:", result.stdout)
                self.assertEqual(result.stderr, "tovra: %s: no rule file named; nothing run\n" % option)
        self.assertEqual(self.run_tovra().code, 0)


class CommandLine(TovraTestCase):
    def test_lone_letters_take_the_next_argument(self):
        # arguments, the MIDI file expected, the depth expected, the map file read
        cases = [
            ("-r 1", ["-r", "1", "p.l"], "p.mid", 1),
            ("after the file", ["p.l", "-r", "1"], "p.mid", 1),
            ("-f out", ["p.l", "-f", "out"], "out.mid", 2),
            ("-i my.ini", ["-i", "my.ini", "p.l"], "p.mid", 2),
            ("-s 64 -m 0", ["-s", "64", "-m", "0", "p.l"], "p.mid", 2),
            ("-R 1 upper case", ["-R", "1", "p.l"], "p.mid", 1),
        ]
        for name, args, midi, depth in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                self.write("p.l", PLANT)
                self.write("my.ini", "tempo = 90\n")
                result = self.run_tovra(*args)
                self.assertEqual(result.code, 0, result.stderr)
                self.assertEqual(result.stderr.count("tovra: wrote"), 1, result.stderr)
                self.assertIn("recursion depth: %d\n" % depth, result.stdout)
                self.assertEqual(len(check_midi(self, os.path.join(self.folder, midi))), 3 ** depth)
                tempo = mido.MidiFile(os.path.join(self.folder, midi)).tracks[0][1].tempo
                self.assertEqual(tempo, 666666 if "my.ini" in args else 500000)

    def test_the_classic_reading_stands_otherwise(self):
        # The value is not taken when it begins with "-", is no number for -r, or is the only file.
        cases = [
            ("no other file argument", ["-r", "p.l"], "recursion depth: 0\n", "option -r has no value"),
            ("a number is the rule file", ["-f", "p.l"], "recursion depth: 2\n", "option -f has no value"),
            ("not a number for -r", ["-r", "q.l", "p.l"], "recursion depth: 0\n", "2 rule file names given"),
            ("begins with -", ["-r", "-t", "p.l"], "recursion depth: 0\n", "option -r has no value"),
        ]
        for name, args, depth, fragment in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                self.write("p.l", PLANT)
                self.write("q.l", PLANT)
                result = self.run_tovra(*args)
                self.assertEqual(result.code, 0, result.stderr)
                self.assertIn(depth, result.stdout)
                self.assertIn(fragment, result.stderr)

    def test_double_dash_ends_the_options(self):
        self.write("-x.l", PLANT)
        result = self.run_tovra("-r1", "--", "-x.l")
        self.assertEqual(result.code, 0, result.stderr)
        self.assertIn("File:            -x.l\nrecursion depth: 1\n", result.stdout)
        self.assertEqual(len(check_midi(self, os.path.join(self.folder, "-x.mid"))), 3)
        # Before "--" a name beginning with "-" is an option: no run, and --strict says so.
        self.assertEqual(self.run_tovra("--strict", "-x.l").code, 1)

    def test_a_log_that_cannot_be_written_is_said_once(self):
        os.mkdir(os.path.join(self.folder, "TOVRA.LOG"))
        self.write("p.l", PLANT)
        result = self.run_tovra("p.l")
        self.assertEqual(result.code, 0)
        told = [line for line in result.stderr.splitlines() if "TOVRA.LOG" in line]
        self.assertEqual(told, ["tovra: TOVRA.LOG: cannot write the log (it is a folder); the screen text is not "
                                "logged"])
        self.assertTrue(strip_banner(result.stdout).endswith("\nExiting Tovra\n"))
        check_midi(self, os.path.join(self.folder, "p.mid"))


if __name__ == "__main__":
    import unittest
    unittest.main()
