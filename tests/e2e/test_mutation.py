"""Rule mutation from the outside: with the clock frozen by faketime at 12:00:37.25 the clock
seed is 37 * 25 = 925, so the mutated rule file is known in advance; it is computed here by the
independent model in mutation_oracle.py."""

import os
import subprocess
import unittest

import mutation_oracle
from tovra_e2e import TovraTestCase, check_midi, mido_read, strip_banner

FROZEN = "2026-01-01 12:00:37.25"
SEED = 925
RULES = ["F=F+F-F", "X=F[+X]-X", "A=Z!B&F|f"]
PLANT = "2\n30\nFX\n" + "\n".join(RULES) + "\n"


def mx_text(depth, angle, thickness, axiom, rules):
    return "%s\n%.6f\n%.6f\n%s\n" % (depth, angle, thickness, axiom) + "".join(r + "\n" for r in rules) + "@"


def text_event(path):
    """The one Text_t event as midicsv reads it."""
    rows = subprocess.run(["midicsv", path], stdout=subprocess.PIPE, check=True).stdout.decode("latin-1")
    texts = [line.split(", ", 3)[3] for line in rows.splitlines() if ", Text_t, " in line]
    assert len(texts) == 1, rows
    return texts[0][1:-1]


class Mutation(TovraTestCase):
    def run_frozen(self, *args, code=0):
        result = self.run_tovra(*args, faketime=FROZEN)
        self.assertEqual(result.code, code, result.stdout[-600:])
        return result

    def test_mutated_rules_are_the_expected_ones(self):
        for count in (1, 3, 12):
            with self.subTest(count=count):
                self.write("plant.l", PLANT)
                result = self.run_frozen("-m%d" % count, "plant.l")
                expected, mutated = mutation_oracle.mutate(RULES, SEED, count)
                self.assertTrue(mutated)
                self.assertEqual(result.read("plant.mx", "rb"),
                                 mx_text(2, 30, 10, "FX", expected).encode("latin-1"))
                out = strip_banner(result.stdout)
                # The summary shows the rules as read; the save follows it at once.
                self.assertIn("\t3)   A=Z!B&F|f\n\nSaving mutated rules to plant.mx\n\nRecursion level 0\n", out)
                self.assertIn("\nSaving mutated rules to plant.mx\n", result.log)
                self.assertNotIn("Mutations didn't take!", out)
                self.assertEqual(text_event(result.path("plant.mid")),
                                 "Tovra v0.7CL: plant.l (mutated): recursions=2, angle=30.00, Map file: tovra.ini ")
                texts = [e["text"] for track in mido_read(result.path("plant.mid"))["tracks"] for e in track
                         if e["type"] == "text"]
                self.assertEqual(len(texts), 1)
                self.assertIn("(mutated)", texts[0])
                os.remove(result.path("plant.mx"))

    def test_the_same_clock_gives_the_same_file(self):
        self.write("plant.l", PLANT)
        first = self.run_frozen("-m7", "plant.l").read("plant.mx", "rb")
        second = self.run_frozen("-m7", "plant.l").read("plant.mx", "rb")
        self.assertEqual(first, second)

    def test_the_production_uses_the_mutated_rules(self):
        # The mutated file, read back as a rule file, gives the same rule set and the same music.
        self.write("plant.l", PLANT)
        mutated_run = self.run_frozen("-m5", "-fmutated", "plant.l")
        replay = self.run_frozen("-freplay", "plant.mx")
        expected, _ = mutation_oracle.mutate(RULES, SEED, 5)
        out = strip_banner(replay.stdout)
        summary = "\nFile:            plant.mx\nrecursion depth: 2\nbasic angle:     30.00\naxiom:           FX\n"
        summary += "transformation rules (%d)\n" % len(expected)
        summary += "".join("\t%d)   %s\n" % (i + 1, r) for i, r in enumerate(expected))
        self.assertTrue(out.startswith(summary), out[:600])
        self.assertEqual(check_midi(self, mutated_run.path("mutated.mid")), check_midi(self, replay.path("replay.mid")))
        self.assertNotIn("(mutated)", text_event(replay.path("replay.mid")))

    def test_depth_from_the_command_line_is_saved(self):
        self.write("plant.l", PLANT)
        result = self.run_frozen("-r1", "-M2", "plant.l")
        expected, _ = mutation_oracle.mutate(RULES, SEED, 2)
        self.assertEqual(result.read("plant.mx", "rb"), mx_text(1, 30, 10, "FX", expected).encode("latin-1"))

    def test_an_mx_rule_file_is_overwritten(self):
        self.write("old.mx", mx_text(2, 30, 10, "FX", RULES))
        result = self.run_frozen("-m4", "old.mx")
        expected, _ = mutation_oracle.mutate(RULES, SEED, 4)
        self.assertIn("\nSaving mutated rules to old.mx\n", result.stdout)
        self.assertEqual(result.read("old.mx", "rb"), mx_text(2, 30, 10, "FX", expected).encode("latin-1"))
        self.assertEqual(sorted(os.listdir(self.folder)), ["TOVRA.LOG", "old.mid", "old.mx"])

    def test_mutations_that_do_not_take(self):
        cases = [
            ("negative count", "-m-3", PLANT),
            ("no rules", "-m2", "2\n30\nF\n"),
        ]
        for name, option, text in cases:
            with self.subTest(name):
                self.write("p.l", text)
                result = self.run_frozen(option, "p.l")
                out = strip_banner(result.stdout)
                self.assertIn("\nMutations didn't take!\n\nRecursion level 0\n", out)
                self.assertIn("\nMutations didn't take!\n", result.log)
                self.assertNotIn("Saving mutated rules", out)
                self.assertFalse(result.exists("p.mx"))
                self.assertTrue(out.endswith("\nExiting Tovra\n"))
                self.assertNotIn("(mutated)", text_event(result.path("p.mid")))

    def test_no_mutation_asked(self):
        self.write("p.l", PLANT)
        for option, code in (("-m0", 0), ("-m", 0), ("-mabc", 2)):  # -mabc: a usage error, nothing run
            with self.subTest(option):
                result = self.run_frozen(option, "p.l", code=code)
                self.assertNotIn("Mutations didn't take!", result.stdout)
                self.assertNotIn("Saving mutated rules", result.stdout)
                self.assertFalse(result.exists("p.mx"))

    def test_targets_that_cannot_be_written(self):
        unable = "\nUnable to open mutation file for writing.\n"
        # A directory in the way of song.mx.
        self.write("song.l", PLANT)
        os.mkdir(os.path.join(self.folder, "song.mx"))
        result = self.run_frozen("-m2", "song.l", code=1)
        out = strip_banner(result.stdout)
        self.assertIn("\t3)   A=Z!B&F|f\n" + unable + "\nRecursion level 0\n", out)
        self.assertIn(unable, result.log)
        self.assertNotIn("Saving mutated rules", out)
        self.assertTrue(out.endswith("\nExiting Tovra\n"))
        self.assertTrue(os.path.isdir(result.path("song.mx")))
        self.assertIn("(mutated)", text_event(result.path("song.mid")))
        self.assertEqual([n for n in os.listdir(self.folder) if n.startswith(".")], [])

        # A rule file read through /proc, where no file can be created next to it.
        with open(os.path.join(self.folder, "song.l"), "rb") as rule_file:
            result = self.run_tovra("-m2", "-fproc", "/proc/self/fd/0", faketime=FROZEN, stdin=rule_file)
        self.assertEqual(result.code, 1)
        out = strip_banner(result.stdout)
        self.assertIn(unable + "\nRecursion level 0\n", out)
        self.assertTrue(out.endswith("\nExiting Tovra\n"))
        self.assertGreater(len(check_midi(self, result.path("proc.mid"))), 0)


if __name__ == "__main__":
    unittest.main()
