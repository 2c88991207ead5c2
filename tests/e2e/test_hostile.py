"""Hostile input: huge lines, NUL bytes and bytes above 127, absurd parameters, runaway values and
deep nesting. Each gives a clear outcome (a report and exit code 0, or music), never a crash or a
sanitizer report."""

import unittest

from tovra_e2e import TovraTestCase, check_midi, strip_banner

BIG = "1" + "0" * 40  # 1e40 spelled in digits: beyond a float


def rule_file(axiom, depth=0, angle=90, rules=()):
    return "%d\n%s\n%s\n%s\n" % (depth, angle, axiom, "\n".join(rules))


class HostileInput(TovraTestCase):
    def assertClean(self, result):
        for marker in ("runtime error", "AddressSanitizer", "LeakSanitizer", "Segmentation"):
            self.assertNotIn(marker, result.stderr)

    def test_interpretation_reports(self):
        fault = "Arithmetic error while interpreting. Quitting\nLast symbol interpreted: %s\n"
        infinite = "Arithmetic error while interpreting. Have to quit\nLast Symbol Interpreted: %s\n"
        cases = [
            ("huge step makes 0 * infinity", "F(%s)" % BIG, fault % "F"),
            ("instrument beyond 32 bits", "c(99999999999)F", fault % "c"),
            ("channel beyond 32 bits", "*(99999999999)F", fault % "*"),
            ("map beyond 32 bits", "m(-99999999999)F", fault % "m"),
            ("infinite turn angle", "+(%s)F" % BIG, fault % "+"),
            ("infinite tumble", "~(%s)F" % BIG, fault % "~"),
            ("length grows to infinity", "'(1000)" * 13 + "F", infinite % "'"),
            ("thickness grows to infinity", "!(%s)F" % BIG, infinite % "!"),
            ("position runs to infinity", "F(300000000000000000000000000000000000000)" * 2 + "F", infinite % "F"),
        ]
        for name, axiom, expected in cases:
            with self.subTest(name):
                self.write("h.l", rule_file(axiom))
                result = self.run_tovra("h.l")
                self.assertEqual(result.code, 1)
                self.assertClean(result)
                self.assertIn(expected, result.stdout)
                self.assertIn("Last Turtle State:\n", result.stdout)
                self.assertIn(expected, result.log)
                self.assertFalse(result.exists("h.mid"))
                self.assertNotIn("Exiting Tovra", result.stdout)

    def test_a_million_nested_brackets_fill_the_state_stack(self):
        self.write("n.l", rule_file("[", depth=20, rules=["[=[["]))
        result = self.run_tovra("n.l")
        self.assertEqual(result.code, 1)
        self.assertClean(result)
        self.assertIn("\nInterpret failed. Stack full!\n", result.stdout)
        self.assertFalse(result.exists("n.mid"))

    def test_megabyte_lines_nul_bytes_and_high_bytes_in_the_rule_file(self):
        junk = bytes(range(1, 256)) * 4096  # includes '\n', '#', '@' and bytes above 127
        data = b"2\n30\nF\x00ignored\nF=F[+F]F\x80\xff\n" + b"G=" + b"\xe9" * 1000000 + b"\n" + junk
        self.write("j.l", data)
        result = self.run_tovra("j.l")
        self.assertEqual(result.code, 0, result.stdout[-500:])
        self.assertClean(result)
        out = strip_banner(result.stdout)
        self.assertIn("axiom:           F\n", out)  # the NUL byte ends the line
        self.assertIn("\nToo many rules: only the first 100 are kept\n", out)

    def test_hostile_map_file_still_makes_music(self):
        self.write("m.l", rule_file("X", depth=4, angle=23, rules=["X=F{+X~(40)}F[-X]m(7)Z&X", "F=FF"]))
        lines = ["seed = -1", "tempo = -5", "k" * 1000000 + " = 3", "\x00junk = 1", "\xff\xfe = \x80"]
        for n in range(10):
            lines += ["mapnumber = %d" % n, "pitch = %s" % ["x", "y", "z", "fx", "uy", "lz", "length",
                                                          "statelength", "drawlength", "thick"][n],
                      "duration = %s" % ["ux", "uz", "ly", "fz", "dlength", "x", "y", "z", "lx", "thick"][n],
                      "velocity = %s" % ["fy", "lx", "uy", "thickness", "length", "z", "y", "x", "uz", "fz"][n],
                      "pspread = 1e300", "dspread = -1e300", "vspread = 99", "dmultiplier = 1e39",
                      "transpose = 2147483647", "scale = " + ",".join(["2147483647"] * 60),
                      "scalefn = %s" % ["steps", "slideto", "ignore", "constant"][n % 4]]
        self.write("m.ini", "\n".join(lines) + "\n")
        result = self.run_tovra("-im.ini", "m.l")
        self.assertEqual(result.code, 0, result.stdout[-800:])
        self.assertClean(result)
        self.assertIn("\nExiting Tovra\n", result.stdout)
        notes = check_midi(self, result.path("m.mid"))
        self.assertGreater(len(notes), 0)


if __name__ == "__main__":
    unittest.main()
