"""The production seen from outside: its failures end the run quietly with exit code 0, the
production file comes only from the build that has the switch on, and standard input that is not
a terminal is never read."""

import os
import unittest

from tovra_e2e import TOVRA_PRODUCTION_FILE, TovraTestCase, check_midi


class ProductionFailures(TovraTestCase):
    def test_failed_production_is_reported_and_ends_the_run(self):
        cases = [
            # name, rule file, options, the screen's last level message and marks, failure text
            ("space runs out at a later level", "30\n20\nF\nF=FF\n", ["-s1"],
             "\nRecursion level 10\n*****", "Ran out of string space"),
            ("no space at all", "2\n20\nF\nF=FF\n", ["-s0"],
             "\nRecursion level 0\n", "Ran out of string space"),
            ("negative space", "2\n20\nFFF\nF=FF\n", ["-s-4"],
             "\nRecursion level 0\n", "Ran out of string space"),
            ("badly formed stochastic rule", "3\n20\nG\nG=GF\nF(1=FF\n", [],
             "\nRecursion level 2\n", "Badly formed stochastic rule"),
        ]
        for name, rules, options, progress, failure in cases:
            with self.subTest(name):
                self.write("SONG.L", rules)
                result = self.run_tovra(*options, "SONG.L")
                self.assertEqual(result.code, 1, name)
                self.assertTrue(result.stdout.endswith(progress + "\n" + failure + "\n"),
                                "%s: %r" % (name, result.stdout[-300:]))
                # The failure goes through the message routine, so the log ends with it too; the
                # level messages and marks stay on the screen.
                last_rule = rules.strip().split("\n")[-1]
                self.assertTrue(result.log.endswith(")   %s\n\n%s\n" % (last_rule, failure)),
                                "%s: %r" % (name, result.log[-200:]))
                self.assertNotIn("Recursion level", result.log, name)
                self.assertNotIn("Exiting Tovra", result.stdout, name)
                self.assertFalse(result.exists("SONG.mid"), name)

    def test_space_that_cannot_be_allocated_ends_the_program(self):
        self.write("SONG.L", "2\n20\nF\nF=FF\n")
        env = dict(os.environ)
        # A sanitized build reports an impossible allocation instead of returning null.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":allocator_may_return_null=1"
        result = self.run_tovra("-s2000000000", "SONG.L", env=env)
        self.assertEqual(result.code, 1)
        self.assertTrue(result.stdout.endswith("\nRecursion level 0\n\nMemory allocation error\nExiting...\n"),
                        repr(result.stdout[-200:]))
        self.assertNotIn("Memory allocation error", result.log)
        self.assertFalse(result.exists("SONG.mid"))


class ProductionFile(TovraTestCase):
    RULES = "2\n30\nF\nF=F[+F]F\n"
    PRODUCTION = "F[+F]F[+F[+F]F]F[+F]F"

    def test_written_only_by_the_build_with_the_switch(self):
        self.write("SONG.L", self.RULES)
        plain = self.run_tovra("SONG.L")
        self.assertEqual(plain.code, 0, plain.stdout)
        self.assertFalse(plain.exists("SONG.out"))
        self.assertTrue(plain.exists("SONG.mid"))

        os.remove(plain.path("SONG.mid"))
        switched = self.run_tovra("SONG.L", binary=TOVRA_PRODUCTION_FILE)
        self.assertEqual(switched.code, 0, switched.stdout)
        self.assertEqual(switched.read("SONG.out", "rb"), self.PRODUCTION.encode())
        self.assertTrue(switched.stdout.endswith("\nExiting Tovra\n"))
        self.assertEqual(len(check_midi(self, switched.path("SONG.mid"))), 9)
        # Apart from the build date in the banner, both builds say the same.
        self.assertEqual(switched.stdout.split("Build date", 1)[1].split("\n", 1)[1],
                         plain.stdout.split("Build date", 1)[1].split("\n", 1)[1])

    def test_a_production_file_that_cannot_be_written_is_reported_and_the_run_goes_on(self):
        self.write("SONG.L", self.RULES)
        os.mkdir(os.path.join(self.folder, "SONG.out"))
        result = self.run_tovra("SONG.L", binary=TOVRA_PRODUCTION_FILE)
        self.assertEqual(result.code, 1, result.stdout)  # the run goes on, but did not write all it was to
        message = "\nRecursion level 2\n\nUnable to open production file for writing.\n\nInterpreting production\n"
        self.assertIn(message, result.stdout)
        self.assertIn("\nUnable to open production file for writing.\n\nInterpreting production\n", result.log)
        self.assertEqual(len(check_midi(self, result.path("SONG.mid"))), 9)

    def test_standard_input_that_is_not_a_terminal_is_never_read(self):
        # No terminal: Escape bytes on standard input are never read, so all levels are done.
        self.write("SONG.L", self.RULES)
        keys = self.write("keys", b"\x1b" * 64)
        with open(keys, "rb") as stdin:
            result = self.run_tovra("SONG.L", binary=TOVRA_PRODUCTION_FILE, stdin=stdin)
            self.assertEqual(os.lseek(stdin.fileno(), 0, os.SEEK_CUR), 0, "standard input was read")
        self.assertEqual(result.code, 0)
        self.assertEqual(result.read("SONG.out", "rb"), self.PRODUCTION.encode())
        self.assertIn("\nRecursion level 2\n\n", result.stdout)


if __name__ == "__main__":
    unittest.main()
