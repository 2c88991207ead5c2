"""Interpretation through the real binary: the failure reports with their exit status, and the
channels and times that brackets and braces give the notes in the MIDI file."""

import unittest

from tovra_e2e import TovraTestCase, check_midi, midicsv_programs, strip_banner

STATE = ("Last Turtle State:\nangle=1.570796,\nx=0.000000, y=0.000000, z=0.000000,\n"
         "fdirection.x=0.000000, fdirection.y=1.000000, fdirection.z=0.000000,\n"
         "udirection.x=1.000000, udirection.y=0.000000, udirection.z=0.000000,\n"
         "ldirection.x=0.000000, ldirection.y=0.000000, ldirection.z=1.000000,\n"
         "length={length}, thickness=10.000000\n")


class Interpretation(TovraTestCase):
    def run_string(self, axiom, rules=(), depth=0):
        """Runs a rule file with a basic angle of 90 degrees whose axiom is the string under test."""
        self.write("STRING.L", "%d\n90\n%s\n%s" % (depth, axiom, "".join(r + "\n" for r in rules)))
        return self.run_tovra("STRING.L")

    def test_failures_end_the_run_with_their_report(self):
        cases = [
            ("stack full", "A", ["A=[[[[[[[[[[[[[[[[A"], 128, "\nInterpret failed. Stack full!\n"),
            ("pop from empty", "F]", [], 0, "\nInterpret failed. Pop from empty stack\n"),
            ("infinite length", "'(1000)" * 13 + "F", [], 0,
             "Arithmetic error while interpreting. Have to quit\nLast Symbol Interpreted: '\n"
             + STATE.format(length="inf")),
            ("instrument out of range", "Fc(3000000000)F", [], 0,
             "Arithmetic error while interpreting. Quitting\nLast symbol interpreted: c\n"
             + STATE.format(length="10.000000").replace("x=0.000000, y=0.000000", "x=0.000000, y=10.000000")),
        ]
        for name, axiom, rules, depth, report in cases:
            with self.subTest(name):
                result = self.run_string(axiom, rules, depth)
                self.assertEqual(result.code, 1, name)
                out = strip_banner(result.stdout)
                at = out.index("\nInterpreting production\n")
                # On the screen the pass's progress dots come before the report; the log has none.
                tail = out[at + len("\nInterpreting production\n"):]
                self.assertEqual(tail.lstrip("."), report, name)
                self.assertTrue(result.log.endswith("\nInterpreting production\n" + report), name)
                self.assertFalse(result.exists("STRING.mid"), name)
                self.assertNotIn("Exiting Tovra", out, name)

    def test_stack_full_shows_dots_on_the_screen_only(self):
        result = self.run_string("A", ["A=[[[[[[[[[[[[[[[[A"], 128)
        self.assertIn("\nInterpreting production\n" + "." * 20 + "\nInterpret failed. Stack full!\n",
                      result.stdout)
        self.assertNotIn("....", result.log)

    def test_no_objects_goes_on_without_notes(self):
        result = self.run_string("gf[g]")
        self.assertEqual(result.code, 0)
        out = strip_banner(result.stdout)
        self.assertIn("\nInterpreting production\n\n\nNo objects. Done.\n", out)
        self.assertTrue(out.endswith("\nExiting Tovra\n"))
        if result.exists("STRING.mid"):
            self.assertEqual(check_midi(self, result.path("STRING.mid")), [])

    def test_brackets_and_braces_in_the_midi_file(self):
        cases = [
            ("brackets follow on", "[F]F", [(0, 0), (48, 0)]),
            ("braces play in parallel on the next channel", "{F}F", [(0, 0), (0, 1)]),
            ("numbered braces", "{FF}F{(3)F}F", [(0, 0), (0, 1), (48, 0), (48, 1), (48, 2)]),
            ("a brace voice rewinding time on one channel", "{*(1)FFF}F", [(0, 0), (0, 0), (48, 0), (96, 0)]),
            ("time stack", "F\\(2)FF/F", [(0, 0), (48, 1), (48, 1), (96, 1)]),
        ]
        for name, axiom, expected in cases:
            with self.subTest(name):
                result = self.run_string(axiom)
                self.assertEqual(result.code, 0, name)
                self.assertTrue(strip_banner(result.stdout).endswith("\nExiting Tovra\n"), name)
                notes = check_midi(self, result.path("STRING.mid"))
                self.assertEqual(sorted((time, channel) for _, time, channel, _, _ in notes), expected, name)
                # Each channel is a track of its own.
                tracks = {}
                for track, _, channel, _, _ in notes:
                    tracks.setdefault(channel, set()).add(track)
                self.assertTrue(all(len(t) == 1 for t in tracks.values()), name)
                self.assertEqual(len({min(t) for t in tracks.values()}), len(tracks), name)

    def test_instruments_reach_the_file(self):
        result = self.run_string("c(5)F{c(130)F}")
        self.assertEqual(result.code, 0)
        programs = {(channel, program) for _, _, channel, program in midicsv_programs(result.path("STRING.mid"))}
        self.assertEqual(programs, {(0, 5), (1, 3)})


if __name__ == "__main__":
    unittest.main()
