"""The program runs and writes a MIDI file that both independent readers accept."""

import unittest

from tovra_e2e import TovraTestCase, check_midi, strip_banner


class Smoke(TovraTestCase):
    def test_plant_run_writes_midi(self):
        self.write("MYLSYS01.L", "2\n30\nF\nF=F[+F]F\n")
        result = self.run_tovra("MYLSYS01.L")
        self.assertEqual(result.code, 0, result.stdout)
        self.assertTrue(strip_banner(result.stdout).endswith("\nExiting Tovra\n"))
        notes = check_midi(self, result.path("MYLSYS01.mid"))
        self.assertEqual(len(notes), 9)


if __name__ == "__main__":
    unittest.main()
