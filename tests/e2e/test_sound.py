"""Hearing a piece: --wav renders the MIDI file into a WAV file (read here with the wave module),
--soundfont and a build without the synthesizer fail plainly with the MIDI file still written,
--play without an audio device fails plainly, and --watch runs again on every save. No test
needs a sound card: playback is forced onto an audio driver that does not exist."""

import array
import math
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import wave

import tovra_e2e
from tovra_e2e import TovraTestCase, WatchedProgramCase, check_midi, mido_read

FONTS = [os.path.join(folder, name) for name in ("default-GM.sf2", "default-GM.sf3", "FluidR3_GM.sf2",
                                                 "FluidR3_GM.sf3", "TimGM6mb.sf2")
         for folder in ("/usr/share/sounds/sf2", "/usr/share/sounds/sf3")]
HAVE_FONT = any(os.path.exists(f) for f in FONTS)
NO_AUDIO = dict(os.environ, TOVRA_AUDIO_DRIVER="none")
NUMBERS = "0\n30\n10\n"


def has_synthesizer():
    """Whether the build under test renders: a render with a font that does not exist says which."""
    folder = tempfile.mkdtemp(prefix="tovra-e2e-")
    try:
        with open(os.path.join(folder, "a.l"), "w") as f:
            f.write(NUMBERS + "F\n")
        completed = subprocess.run([tovra_e2e.TOVRA, "--wav=a.wav", "--soundfont=none.sf2", "a.l"], cwd=folder,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return b"no synthesizer" not in completed.stderr
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# The build says whether it has the synthesizer; a build that should have it but whose module
# cannot be loaded then fails these tests instead of skipping them.
SYNTHESIZER = (os.environ["TOVRA_SOUND_BUILT"] == "1") if "TOVRA_SOUND_BUILT" in os.environ else has_synthesizer()


class Wav:
    """A 16-bit WAV file's header values and samples."""

    def __init__(self, path):
        with wave.open(path, "rb") as w:
            self.channels, self.width, self.rate = w.getnchannels(), w.getsampwidth(), w.getframerate()
            self.frames = w.getnframes()
            self.samples = array.array("h")
            self.samples.frombytes(w.readframes(self.frames))
        self.seconds = self.frames / self.rate

    def rms(self, start, end):
        """Root mean square of the samples from start to end seconds, full scale 1."""
        part = self.samples[int(start * self.rate) * self.channels:int(end * self.rate) * self.channels]
        return math.sqrt(sum(s * s for s in part) / max(1, len(part))) / 32768


@unittest.skipUnless(SYNTHESIZER and HAVE_FONT, "no synthesizer in this build or no General MIDI SoundFont")
class Render(TovraTestCase):
    # One second a quarter note, every note a quarter: three notes, five rests, three notes.
    GAP_MAP = "tempo = 60\ndmultiplier = 2\nvspread = 0\n"
    GAP_RULES = NUMBERS + "FFFgggggFFF\n"

    def test_wav_lasts_the_piece_and_sounds_where_it_plays(self):
        self.write("gap.ini", self.GAP_MAP)
        self.write("gap.l", self.GAP_RULES)
        plain = self.run_tovra("-igap.ini", "gap.l")
        midi_bytes = plain.read("gap.mid", "rb")
        made = self.run_tovra("-igap.ini", "--wav=gap.wav", "gap.l")
        self.assertEqual(made.code, 0, made.stderr)
        # The options add nothing to the screen text, the log or the MIDI file.
        self.assertEqual(made.stdout, plain.stdout)
        self.assertEqual(made.read("gap.mid", "rb"), midi_bytes)
        self.assertIn("wrote gap.wav", made.stderr)
        check_midi(self, made.path("gap.mid"))
        length = mido_read(made.path("gap.mid"))["length"]
        self.assertAlmostEqual(length, 11.0, places=3)

        wav = Wav(made.path("gap.wav"))
        self.assertEqual((wav.channels, wav.width, wav.rate), (2, 2, 44100))
        with open(made.path("gap.wav"), "rb") as f:
            header = f.read(44)
        self.assertEqual(header[:4] + header[8:16] + header[36:40], b"RIFFWAVEfmt data")
        self.assertEqual(os.path.getsize(made.path("gap.wav")), 44 + wav.frames * 4)
        # The piece, then the release of its last notes: the render ends once they have died away.
        self.assertGreaterEqual(wav.seconds, length)
        self.assertLessEqual(wav.seconds, length + 3.0 + 0.05)
        self.assertGreater(wav.rms(wav.seconds - 0.5, wav.seconds), 1e-5)
        for start, end in ((0, 3), (8, 11)):
            self.assertGreater(wav.rms(start, end), 0.005, (start, end))
        self.assertLess(wav.rms(4.5, 7.5), 0.0005)
        self.assertEqual([f for f in os.listdir(self.folder) if ".part." in f], [])

    def test_channel_ten_plays_drums(self):
        # A closed hi-hat (42) held for two seconds: on channel 10 it is a drum that stops ringing
        # at once, on channel 1 a piano note that rings on.
        self.write("hat.ini", "tempo = 60\nscalefn = constant\ntranspose = -18\ndmultiplier = 4\nvspread = 0\n")
        ring = {}
        for channel in (10, 1):
            name = "ch%d" % channel
            self.write(name + ".l", NUMBERS + "*%dFgF\n" % channel)
            made = self.run_tovra("-ihat.ini", "--wav=%s.wav" % name, name + ".l")
            self.assertEqual(made.code, 0, made.stderr)
            self.assertEqual({n[2] for n in check_midi(self, made.path(name + ".mid"))}, {channel - 1})
            wav = Wav(made.path(name + ".wav"))
            self.assertGreater(wav.rms(0, 0.25), 0.002, name)
            ring[channel] = wav.rms(0.75, 1.75)
        self.assertLess(ring[10], 0.0005)
        self.assertGreater(ring[1], 0.003)

    def test_installed_program_finds_its_synthesizer(self):
        build = os.path.dirname(os.path.abspath(tovra_e2e.TOVRA))
        prefix = os.path.join(self.folder, "prefix")
        completed = subprocess.run(["cmake", "--install", build, "--prefix", prefix], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, timeout=300)
        self.assertEqual(completed.returncode, 0, completed.stdout.decode("latin-1"))
        self.write("a.l", NUMBERS + "FF\n")
        made = self.run_tovra("--wav=a.wav", "a.l", binary=os.path.join(prefix, "bin", "tovra"))
        self.assertEqual(made.code, 0, made.stderr)
        self.assertEqual(Wav(made.path("a.wav")).channels, 2)

    def test_dry_run_writes_no_wav(self):
        self.write("a.l", NUMBERS + "FF\n")
        made = self.run_tovra("--dry-run", "--wav=a.wav", "a.l")
        self.assertEqual(made.code, 0, made.stderr)
        self.assertIn("would render a.mid to a.wav", made.stderr)
        self.assertFalse(made.exists("a.wav"))


class Failures(TovraTestCase):
    def check_failure(self, args, message, env=None):
        self.write("a.l", NUMBERS + "FF\n")
        plain = self.run_tovra("a.l")
        midi_bytes = plain.read("a.mid", "rb")
        os.remove(self.path("a.mid"))
        made = self.run_tovra(*(list(args) + ["a.l"]), env=env, timeout=60)
        self.assertEqual(made.code, 1, made.stderr)
        self.assertIn(message, made.stderr)
        self.assertEqual(made.stdout, plain.stdout)
        self.assertEqual(made.read("a.mid", "rb"), midi_bytes)
        self.assertFalse(made.exists("a.wav"))
        self.assertEqual([f for f in os.listdir(self.folder) if ".part." in f], [])

    def path(self, name):
        return os.path.join(self.folder, name)

    @unittest.skipUnless(SYNTHESIZER, "this build has no synthesizer")
    def test_missing_soundfont(self):
        for option in ("--wav=a.wav", "--play"):
            with self.subTest(option=option):
                self.check_failure([option, "--soundfont=/nonexistent"],
                                   "tovra: cannot use the SoundFont (/nonexistent: No such file or directory)")

    @unittest.skipUnless(SYNTHESIZER and HAVE_FONT, "no synthesizer in this build or no General MIDI SoundFont")
    def test_play_without_an_audio_device(self):
        self.check_failure(["--play"], "tovra: no audio device could be opened", env=NO_AUDIO)

    def test_build_without_the_synthesizer(self):
        # The test build makes the program as a build without libfluidsynth would be.
        binary = os.environ.get("TOVRA_WITHOUT_SOUND") or tovra_e2e.TOVRA
        if SYNTHESIZER and binary == tovra_e2e.TOVRA:
            self.skipTest("no build without the synthesizer to run")
        self.write("a.l", NUMBERS + "FF\n")
        for option in ("--wav=a.wav", "--play"):
            with self.subTest(option=option):
                made = self.run_tovra(option, "a.l", binary=binary)
                self.assertEqual(made.code, 1, made.stderr)
                self.assertIn("tovra: this build of tovra has no synthesizer", made.stderr)
                self.assertTrue(made.exists("a.mid"))
                self.assertFalse(made.exists("a.wav"))


class Watch(WatchedProgramCase):
    def midi_stamp(self):
        try:
            info = os.stat(os.path.join(self.folder, "a.mid"))
            return (info.st_ino, info.st_mtime_ns)
        except FileNotFoundError:
            return None

    def test_runs_again_on_each_save_and_survives_a_broken_one(self):
        self.write("a.l", NUMBERS + "FF\n")
        self.write("a.ini", "tempo = 100\n")
        out = open(os.path.join(self.folder, "out.txt"), "wb")
        err = open(os.path.join(self.folder, "err.txt"), "wb")
        self.addCleanup(out.close)
        self.addCleanup(err.close)
        self.process = subprocess.Popen([tovra_e2e.TOVRA, "--watch", "-ia.ini", "a.l"], cwd=self.folder,
                                        stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        self.until(lambda: "watching a.l and a.ini" in self.stderr_text(), 10, "the first run")
        first = self.midi_stamp()
        self.assertIsNotNone(first)

        self.save("a.l", NUMBERS + "FFF[+F]F\n")
        self.until(lambda: self.midi_stamp() != first, 1.0, "the MIDI file written again after a save")
        self.assertEqual(len(check_midi(self, os.path.join(self.folder, "a.mid"))), 5)

        # A half-written rule file: the run reports it, and the loop goes on to the next save.
        self.write("a.l", NUMBERS + "F]F")
        self.until(lambda: self.stderr_text().count("changed; running again") >= 2, 2, "the run of the broken file")
        time.sleep(0.3)
        self.assertIsNone(self.process.poll())
        second = self.midi_stamp()
        self.save("a.l", NUMBERS + "FF\n")
        self.until(lambda: self.midi_stamp() != second, 1.0, "a run after the good save")
        self.assertEqual(len(check_midi(self, os.path.join(self.folder, "a.mid"))), 2)
        third = self.midi_stamp()
        self.save("a.ini", "tempo = 50\n")  # the map file counts too
        self.until(lambda: self.midi_stamp() != third, 1.0, "a run after a save of the map file")
        # Files beside the watched ones (the program's own outputs among them) are no reason to run.
        runs = self.stderr_text().count("changed; running again")
        self.write("other.l", NUMBERS + "F\n")
        time.sleep(0.4)
        self.assertEqual(self.stderr_text().count("changed; running again"), runs)

        self.process.send_signal(signal.SIGINT)
        self.assertEqual(self.process.wait(timeout=5), 0)
        with open(os.path.join(self.folder, "out.txt"), encoding="latin-1") as f:
            self.assertGreaterEqual(f.read().count("\nExiting Tovra\n"), 4)
        with open(os.path.join(self.folder, "TOVRA.LOG"), encoding="latin-1") as f:
            self.assertEqual(f.read().count("Exiting Tovra"), 1)  # each run writes its own log

    @unittest.skipUnless(SYNTHESIZER and HAVE_FONT, "no synthesizer in this build or no General MIDI SoundFont")
    def test_play_failing_in_the_loop_keeps_it_alive(self):
        self.write("a.l", NUMBERS + "FF\n")
        err = open(os.path.join(self.folder, "err.txt"), "wb")
        self.addCleanup(err.close)
        self.process = subprocess.Popen([tovra_e2e.TOVRA, "--watch", "--play", "--wav=a.wav", "a.l"],
                                        cwd=self.folder, env=NO_AUDIO, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=err)
        self.until(lambda: "watching a.l" in self.stderr_text(), 10, "the first run")
        self.assertIn("no audio device could be opened", self.stderr_text())
        first = os.stat(os.path.join(self.folder, "a.wav")).st_ino
        self.save("a.l", NUMBERS + "FFFF\n")
        self.until(lambda: os.stat(os.path.join(self.folder, "a.wav")).st_ino != first, 2,
                   "the WAV file rendered again")
        self.process.send_signal(signal.SIGINT)
        self.assertEqual(self.process.wait(timeout=5), 0)


if __name__ == "__main__":
    unittest.main()
