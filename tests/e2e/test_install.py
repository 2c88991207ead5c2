"""The installed tree works on its own: install the build into a temporary prefix, play an
installed example with the installed program, and read the installed manual page."""

import glob
import os
import shutil
import subprocess
import tempfile
import unittest

import tovra_e2e
from tovra_e2e import TovraTestCase, check_midi, strip_banner

BUILD = os.path.dirname(os.path.abspath(tovra_e2e.TOVRA))


class Install(TovraTestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="tovra-install-")
        completed = subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        cls.install_output = completed.stdout.decode("latin-1")
        cls.install_code = completed.returncode

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.assertEqual(self.install_code, 0, self.install_output)

    def installed(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_installed_program_plays_an_installed_example(self):
        binary = self.installed("bin", "tovra")
        self.assertTrue(os.access(binary, os.X_OK))
        examples = self.installed("share", "tovra", "examples")
        installed = sorted(os.path.basename(p) for p in glob.glob(os.path.join(examples, "*")))
        source = sorted(os.path.basename(p) for p in glob.glob(os.path.join(tovra_e2e.EXAMPLES, "*")))
        self.assertEqual(installed, source)
        # As a user would: copy the examples to a folder of one's own and run from there, with
        # the source tree out of reach (PATH holds only the installed program).
        for path in glob.glob(os.path.join(examples, "*")):
            shutil.copy(path, self.folder)
        env = {"PATH": os.path.dirname(binary) + ":/usr/bin:/bin", "HOME": self.folder}
        if "ASAN_OPTIONS" in os.environ:
            env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"]
        result = self.run_tovra("-t", "-itrio.ini", "trio.l", binary="tovra", env=env)
        self.assertEqual(result.code, 0, result.stdout[-400:])
        self.assertTrue(strip_banner(result.stdout).endswith("\nExiting Tovra\n"))
        notes = check_midi(self, result.path("trio.mid"))
        self.assertGreater(len(notes), 0)
        self.assertEqual(len({n[0] for n in notes}), 3)
        self.assertIn("Saving midi interpretation to trio.mid", result.log)

    def test_installed_program_draws_a_picture(self):
        # The drawing is a module the installed program finds in PREFIX/LIB/tovra on its own.
        binary = self.installed("bin", "tovra")
        if not os.path.exists(os.path.join(BUILD, "tovra-picture.so")):
            self.skipTest("this build draws no pictures (no Cairo)")
        shutil.copy(os.path.join(tovra_e2e.EXAMPLES, "demo.l"), self.folder)
        shutil.copy(os.path.join(tovra_e2e.EXAMPLES, "demo.ini"), self.folder)
        env = {"PATH": os.path.dirname(binary) + ":/usr/bin:/bin", "HOME": self.folder}
        if "ASAN_OPTIONS" in os.environ:
            env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"]
        result = self.run_tovra("-idemo.ini", "--picture=demo.png", "demo.l", binary="tovra", env=env)
        self.assertEqual(result.code, 0, result.stderr)
        self.assertEqual(result.read("demo.png", "rb")[:8], b"\x89PNG\r\n\x1a\n")

    def test_installed_program_finds_its_midi_module(self):
        # The MIDI output module is found in PREFIX/LIB/tovra: with no MIDI system to answer, the
        # installed program says so (a missing module would say that instead).
        if not os.path.exists(os.path.join(BUILD, "tovra-midiout.so")):
            self.skipTest("this build has no MIDI output (no RtMidi)")
        binary = self.installed("bin", "tovra")
        env = {"PATH": os.path.dirname(binary) + ":/usr/bin:/bin", "HOME": self.folder,
               "JACK_DEFAULT_SERVER": "tovra-install-none-%d" % os.getpid(), "JACK_NO_START_SERVER": "1"}
        if "ASAN_OPTIONS" in os.environ:
            env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"]
        result = self.run_tovra("--midi-ports", binary="tovra", env=env)
        self.assertEqual(result.code, 1, result.stderr)
        self.assertIn("tovra: no MIDI system to play to", result.stderr)

    def test_manual_page_is_installed_and_reads_well(self):
        page = self.installed("share", "man", "man1", "tovra.1")
        self.assertTrue(os.path.isfile(page), page)
        if not shutil.which("groff"):
            self.skipTest("groff is missing")
        completed = subprocess.run(["groff", "-man", "-Tutf8", "-ww", page], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=dict(os.environ, LC_ALL="C.UTF-8"))
        self.assertEqual(completed.returncode, 0)
        self.assertEqual(completed.stderr.decode("utf-8", "replace"), "")
        text = completed.stdout.decode("utf-8", "replace")
        # groff overstrikes bold and underlined text; drop that to read the words.
        plain = "".join(ch for i, ch in enumerate(text) if ch != "\b" and (i + 1 >= len(text) or text[i + 1] != "\b"))
        for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "RULE FILE", "SYMBOLS", "MAP FILE",
                        "FILES", "EXIT STATUS", "EXAMPLES"):
            self.assertIn("\n" + heading + "\n", plain)
        # Every map key is described.
        for key in ("mapnumber", "tempo", "transpose", "pspread", "dspread", "vspread", "pitch", "duration",
                    "velocity", "volume", "scale", "scalefn", "dmultiplier", "tstack", "transposestack",
                    "fstacks", "factorstacks", "seed", "randomseed", "writeparameters"):
            self.assertIn(key, plain)

        # The page points to the installed guide and reference, which are there.
        self.assertIn("guide.md", plain)
        for name in ("guide.md", "reference.md"):
            self.assertTrue(os.path.isfile(self.installed("share", "doc", "tovra", name)), name)


if __name__ == "__main__":
    unittest.main()
