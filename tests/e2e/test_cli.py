"""The command line, the banner and usage text, the output file names and the rule file's
summary, seen from outside: standard output, TOVRA.LOG, the files written and the exit code."""

import os
import re
import unittest

from tovra_e2e import BANNER_PREFIX, BANNER_SUFFIX, TovraTestCase, check_midi, strip_banner

USAGE = (
    "\nuse:\n\tTovra [-iI] [-fF] [-rR] [-mM] [-sS] [-t] rulefilename"
    "\nwhere:\n\tI is the filename of a map file for Tovra (default is 'TOVRA.INI')\n\tF is the filename the MIDI "
    "file ouput (default is rulefilename.MID')\n\tR is an override for the number of recursions to perform\n\t"
    "M is a number of mutations. Mutated rules are saved to rulefilename.mx\n\tS is the number of kilobytes for "
    "production space (default is 2048)\n\t-t splits saved MIDI tracks by instrument"
    "\n\trulefilename is the name of the rulefile to use. (Mutating\n\t\ta file which already has an \"mx\" "
    "extension will overwrite\n\t\tthe original file)\nThe rulefilename is a required parameter.\n-sS, -iI, -rR, "
    "-mM, -fF, and -t are optional.\nThe order of the options/parameters is unimportant\n"
    "\nFor example:\n\tTovra -iMYINI.INI -fTest -r5 -m3 -t mylsys01.L\ntells Tovra to read the l-system file "
    "'mylsys01.L', mutate it\n3 times (-m3), perform 5 recursions of the rules (-r5), interpret\nthe results "
    "according to the map in the file 'MYINI.INI'(-iMYINI.INI),\nand put the result in the MIDI file 'Test.MID' "
    "(-fTest), splitting up\nmulti-instrument tracks into separate tracks (-t).\n"
)

BANNER = re.compile(re.escape(BANNER_PREFIX) + r"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\d \d{4}"
                    + re.escape(BANNER_SUFFIX))

PLANT = "2\n30\nF\nF=F[+F]F\n"


def summary(name, depth, angle, axiom, rules):
    text = "\nFile:            %s\nrecursion depth: %d\nbasic angle:     %s\naxiom:           %s\n" % (
        name, depth, angle, axiom)
    text += "transformation rules (%d)\n" % len(rules)
    for i, rule in enumerate(rules):
        text += "\t%d)   %s\n" % (i + 1, rule)
    return text


class Usage(TovraTestCase):
    def assertUsageRun(self, result):
        self.assertEqual(result.code, 0)
        match = BANNER.match(result.stdout)
        self.assertIsNotNone(match, repr(result.stdout[:120]))
        self.assertEqual(result.stdout[match.end():], USAGE)
        self.assertEqual(result.log, result.stdout)
        self.assertEqual(sorted(os.listdir(self.folder)), ["TOVRA.LOG"])

    def test_no_arguments(self):
        self.assertUsageRun(self.run_tovra())

    def test_the_log_is_emptied_by_every_run(self):
        self.write("TOVRA.LOG", "old text " * 1000)
        self.assertUsageRun(self.run_tovra())

    def test_command_lines_without_a_rule_file(self):
        cases = [
            ("options alone", ["-r5", "-m3", "-t", "-fOut", "-imy.ini", "-s10"]),
            ("a lone dash and an unknown option", ["-", "-x"]),
            ("an empty argument", [""]),
            ("an empty argument after a file", ["a.l", ""]),
        ]
        for name, args in cases:
            with self.subTest(name):
                for entry in os.listdir(self.folder):
                    os.remove(os.path.join(self.folder, entry))
                self.assertUsageRun(self.run_tovra(*args))


class RuleFileNames(TovraTestCase):
    def test_names_that_cannot_be_read(self):
        os.mkdir(os.path.join(self.folder, "dir.l"))
        cases = [
            ("missing file", ["missing.l"], "\nmissing.l not found\n"),
            ("a directory", ["dir.l"], "\ndir.l not found\n"),
            # The name is used as typed: blanks and "#" are part of it.
            ("blanks and # are part of the name", [" gone.l # note"], "\n gone.l # note not found\n"),
            ("begins with #", ["#plant.l"], "\n#plant.l not found\n"),
            ("only blanks", [" \t "], "\n \t  not found\n"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                result = self.run_tovra(*args)
                self.assertEqual(result.code, 1)  # nothing was written: a failure
                self.assertEqual(strip_banner(result.stdout), message)
                self.assertEqual(result.log, result.stdout)
                self.assertEqual(sorted(os.listdir(self.folder)), ["TOVRA.LOG", "dir.l"])

    def test_file_name_derivations(self):
        cases = [
            ("case kept", "mylsys01.L", [], "mylsys01.mid"),
            ("no extension", "SONG", [], "SONG.mid"),
            ("trailing dot", "SONG.", [], "SONG..mid"),
            ("dot in the folder", "V1.2/SONG", [], "V1.2/SONG.mid"),
            ("-f without extension", "plant.l", ["-fTest"], "Test.mid"),
            ("-f extension replaced", "plant.l", ["-fTest.abc"], "Test.mid"),
            ("-F upper-case letter", "plant.l", ["-FOut.x"], "Out.mid"),
            ("-f into a folder", "plant.l", ["-fV1.2/Out"], "V1.2/Out.mid"),
        ]
        for name, rule_file, options, midi in cases:
            with self.subTest(name):
                self.write(rule_file, PLANT)
                result = self.run_tovra(*(options + [rule_file]))
                self.assertEqual(result.code, 0, result.stdout)
                out = strip_banner(result.stdout)
                self.assertTrue(out.startswith(summary(rule_file, 2, "30.00", "F", ["F=F[+F]F"])), out)
                self.assertIn("\nSaving midi interpretation to %s\n\nExiting Tovra\n" % midi, out)
                self.assertTrue(out.endswith("\nExiting Tovra\n"))
                self.assertEqual(len(check_midi(self, result.path(midi))), 9)
                self.assertFalse(result.exists(os.path.splitext(rule_file)[0] + ".mx"))
                os.remove(result.path(midi))

    def test_a_log_that_cannot_be_opened_leaves_the_screen(self):
        os.mkdir(os.path.join(self.folder, "TOVRA.LOG"))
        self.write("plant.l", PLANT)
        result = self.run_tovra("plant.l")
        self.assertEqual(result.code, 0)
        out = strip_banner(result.stdout)
        self.assertTrue(out.startswith(summary("plant.l", 2, "30.00", "F", ["F=F[+F]F"])))
        self.assertTrue(out.endswith("\nSaving midi interpretation to plant.mid\n\nExiting Tovra\n"))
        self.assertEqual(len(check_midi(self, result.path("plant.mid"))), 9)
        self.assertEqual(os.listdir(result.path("TOVRA.LOG")), [])

    def test_the_last_file_argument_wins(self):
        self.write("first.l", "1\nF\n")
        self.write("second.l", PLANT)
        result = self.run_tovra("first.l", "second.l")
        self.assertEqual(result.code, 0)
        self.assertTrue(strip_banner(result.stdout).startswith(summary("second.l", 2, "30.00", "F", ["F=F[+F]F"])))
        self.assertTrue(result.exists("second.mid"))
        self.assertFalse(result.exists("first.mid"))


class Options(TovraTestCase):
    def run_plant(self, *options):
        self.write("plant.l", PLANT)
        result = self.run_tovra(*(list(options) + ["plant.l"]))
        self.assertEqual(result.code, 0, result.stdout)
        return result

    def test_recursion_depth_options(self):
        # F=F[+F]F has 3**depth sounding moves after depth rewrites.
        cases = [
            ("no -r: the file's depth", [], 2),
            ("-r3", ["-r3"], 3),
            ("-R3", ["-R3"], 3),
            ("-r alone: no rewriting", ["-r"], 0),
            ("-r-1: the file's depth", ["-r-1"], 2),
            ("one argument '-r 1'", ["-r 1"], 1),
            ("the later -r wins", ["-r4", "-r1"], 1),
        ]
        for name, options, depth in cases:
            with self.subTest(name):
                result = self.run_plant(*options)
                out = strip_banner(result.stdout)
                self.assertTrue(out.startswith(summary("plant.l", depth, "30.00", "F", ["F=F[+F]F"])), out)
                levels = re.findall(r"\nRecursion level (\d+)\n", out)
                self.assertEqual(levels, [str(i) for i in range(depth + 1)])
                self.assertEqual(len(check_midi(self, result.path("plant.mid"))), 3 ** depth)
                self.assertEqual(self.text_event(result.path("plant.mid")),
                                 "Tovra v0.7CL: plant.l : recursions=%d, angle=30.00, Map file: tovra.ini " % depth)

    def text_event(self, path):
        import subprocess
        lines = subprocess.run(["midicsv", path], stdout=subprocess.PIPE, check=True).stdout.decode("latin-1")
        texts = [line.split(", ", 3)[3] for line in lines.splitlines() if ", Text_t, " in line]
        self.assertEqual(len(texts), 1)
        self.assertTrue(texts[0].startswith('"') and texts[0].endswith('"'), texts[0])
        return texts[0][1:-1]

    def test_a_negative_depth_other_than_minus_one_is_kept(self):
        result = self.run_plant("-r-3")
        out = strip_banner(result.stdout)
        self.assertTrue(out.startswith(summary("plant.l", -3, "30.00", "F", ["F=F[+F]F"])), out)
        self.assertIn("recursions=-3,", self.text_event(result.path("plant.mid")))

    def test_ignored_and_flag_options(self):
        plain = self.run_plant()
        plain_notes = check_midi(self, plain.path("plant.mid"))
        for name, options in [("-x", ["-x"]), ("-xyz and a lone -", ["-xyz", "-"]), ("-tanything", ["-tanything"]),
                              ("-T", ["-T"]), ("-s with room", ["-s64"]), ("-S", ["-S1"])]:
            with self.subTest(name):
                result = self.run_plant(*options)
                self.assertEqual(strip_banner(result.stdout), strip_banner(plain.stdout))
                self.assertEqual(check_midi(self, result.path("plant.mid")), plain_notes)

    def test_map_file_option_keeps_its_case(self):
        self.write("My.Ini", "tempo = 90\n")
        self.write("my.ini", "tempo = 60\n")
        result = self.run_plant("-IMy.Ini")
        self.assertIn("Map file: My.Ini ", self.text_event(result.path("plant.mid")))
        import subprocess
        rows = subprocess.run(["midicsv", result.path("plant.mid")], stdout=subprocess.PIPE,
                              check=True).stdout.decode("latin-1")
        self.assertIn(", Tempo, 666666", rows)

    def test_an_empty_map_file_option_leaves_the_defaults(self):
        self.write("tovra.ini", "tempo = 60\n")
        result = self.run_plant("-i")
        import subprocess
        rows = subprocess.run(["midicsv", result.path("plant.mid")], stdout=subprocess.PIPE,
                              check=True).stdout.decode("latin-1")
        self.assertIn(", Tempo, 500000", rows)


class RuleFileSummary(TovraTestCase):
    def test_summaries(self):
        line199 = "A=" + "B" * 197
        cases = [
            ("only @", "@\n2\nF\nF=FF\n", 0, "10.00", "", []),
            ("empty file", "", 0, "10.00", "", []),
            ("number lines in every position", "F\n3\nF=FF\n45.5\nG=GG\n2.5\n7\n", 3, "45.50", "F",
             ["F=FF", "G=GG"]),
            ("number-like lines", "1\n2\nX\n1=F\n-5F\n.^2X\n+.5\nA=B\n", 1, "2.00", "X", ["+.5", "A=B"]),
            ("comments and blanks", "# top\n 2 # depth\n\t30\n F F \nF = F # + F\n\n  # x\nF=F#+F\n", 2, "30.00", "FF",
             ["F=F", "F=F"]),
            ("CRLF", "2\r\n30\r\nF\r\nF=F+F\r\n", 2, "30.00", "F", ["F=F+F"]),
            ("@ ends the file", "1\nF\nF=G\n@\nG=H\n5\n", 1, "10.00", "F", ["F=G"]),
            ("250 characters are one line", "X\n" + line199 + "C" * 49 + "D=\n", 0, "10.00", "X",
             [line199 + "C" * 49 + "D="]),
            ("rule without =", "F\nABC\nF=G\n", 0, "10.00", "F", ["ABC", "F=G"]),
        ]
        for name, text, depth, angle, axiom, rules in cases:
            with self.subTest(name):
                self.write("r.l", text.encode("latin-1"))
                result = self.run_tovra("r.l")
                self.assertEqual(result.code, 0)
                out = strip_banner(result.stdout)
                self.assertTrue(out.startswith(summary("r.l", depth, angle, axiom, rules)), out[:600])
                self.assertTrue(strip_banner(result.log).startswith(summary("r.l", depth, angle, axiom, rules)))

    def test_more_than_a_hundred_rules(self):
        rules = ["F=F%d" % i for i in range(120)]
        self.write("many.l", "0\nF\n" + "\n".join(rules) + "\n")
        result = self.run_tovra("many.l")
        self.assertEqual(result.code, 0)
        expected = "\nToo many rules: only the first 100 are kept\n" + summary("many.l", 0, "10.00", "F", rules[:100])
        self.assertTrue(strip_banner(result.stdout).startswith(expected))
        self.assertEqual(strip_banner(result.stdout).count("Too many rules"), 1)
        self.assertTrue(strip_banner(result.log).startswith(expected))


if __name__ == "__main__":
    unittest.main()
