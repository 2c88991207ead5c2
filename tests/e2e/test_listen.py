"""Listening: tovra --wav renders gallery pieces to WAV files with the General MIDI sound font;
sox, an independent reader, shows that the audio is not silent, in either half, and lasts as long
as the MIDI file says (plus the release tail of the last notes)."""

import glob
import os
import re
import shutil
import subprocess
import unittest

import tovra_e2e
from tovra_e2e import TovraTestCase, read_midi

FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
READY = shutil.which("sox") and os.path.exists(FONT)


def sox_stat(wav, *trim):
    """sox's statistics of the file (or of a trimmed part) as {name: value}."""
    completed = subprocess.run(["sox", wav, "-n"] + (["trim"] + list(trim) if trim else []) + ["stat"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert completed.returncode == 0, completed.stderr.decode("latin-1")
    stats = {}
    for line in completed.stderr.decode("latin-1").splitlines():
        m = re.match(r"^(.*?):\s+(-?[0-9.]+)\s*$", line)
        if m:
            stats[m.group(1).strip()] = float(m.group(2))
    return stats


@unittest.skipUnless(READY, "sox or the General MIDI sound font is missing")
class Listen(TovraTestCase):
    def setUp(self):
        super().setUp()
        self.write("probe.l", "0\n30\n10\nF\n")
        probe = self.run_tovra("--dry-run", "--wav=probe.wav", "--soundfont=" + FONT, "probe.l")
        if "no synthesizer" in probe.stderr:
            self.skipTest("this build has no synthesizer")

    def render(self, name):
        for path in glob.glob(os.path.join(tovra_e2e.EXAMPLES, "*")):
            shutil.copy(path, self.folder)
        made = self.run_tovra("-i%s.ini" % name, "--soundfont=" + FONT, "--wav=%s.wav" % name, name + ".l",
                              timeout=300)
        self.assertEqual(made.code, 0, made.stderr)
        midi = made.path(name + ".mid")
        return read_midi(self, midi).mido["length"], made.path(name + ".wav")

    def test_pieces_sound_for_their_whole_length(self):
        for name in ("bush", "groove"):
            with self.subTest(name=name):
                length, wav = self.render(name)
                whole = sox_stat(wav)
                # The last notes ring on for their release: up to about three seconds here.
                self.assertGreaterEqual(whole["Length (seconds)"], length - 0.1)
                self.assertLessEqual(whole["Length (seconds)"], length + 3.0)
                self.assertGreater(whole["Maximum amplitude"], 0.05)
                half = length / 2
                for part in (("0", "%.3f" % half), ("%.3f" % half, "%.3f" % half)):
                    self.assertGreater(sox_stat(wav, *part)["RMS     amplitude"], 0.005, part)
                self.assertEqual([f for f in os.listdir(self.folder) if ".part." in f], [])

    def test_refuses_what_it_cannot_write(self):
        self.write("a.l", "0\n30\n10\nFF\n")
        wav = os.path.join(self.folder, "missing", "a.wav")
        made = self.run_tovra("--soundfont=" + FONT, "--wav=" + wav, "a.l")
        self.assertEqual(made.code, 1)
        self.assertIn("cannot write the WAV file (%s: No such file or directory)" % wav, made.stderr)
        self.assertTrue(made.exists("a.mid"))
        self.assertFalse(os.path.exists(os.path.dirname(wav)))


if __name__ == "__main__":
    unittest.main()
