"""The level of a render: --wav writes WAV, FLAC, Ogg Vorbis or MP3 by the name's extension at
-16 LUFS integrated with true peaks at most -1 dBTP (or at --loudness=LUFS, or at the
synthesizer's own level with --loudness=off), as ffmpeg's EBU R 128 meter and sox, independent
readers, measure them; names, loudness values and audio drivers it cannot serve are refused
before the run; Escape stops a render as Ctrl-C does; and SIGTERM or SIGHUP during a render
leave the folder as it was, also where the file system gives no unnamed temporaries."""

import os
import re
import shutil
import signal
import subprocess
import time
import unittest

import tovra_e2e
from tovra_e2e import TovraTestCase, check_midi
from test_sound import HAVE_FONT, SYNTHESIZER
from test_terminal import TerminalSession

FFMPEG = shutil.which("ffmpeg")
SOXI = shutil.which("soxi")
READY = SYNTHESIZER and HAVE_FONT
# A short piece of three voices: the trio of the gallery.
TRIO = ("trio.l", "trio.ini")


def loudness(path):
    """ffmpeg's integrated loudness (LUFS) and true peak (dBTP) of a sound file."""
    completed = subprocess.run([FFMPEG, "-hide_banner", "-nostats", "-i", path, "-af", "ebur128=peak=true",
                                "-f", "null", "-"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert completed.returncode == 0, completed.stderr.decode("latin-1")[-500:]
    text = completed.stderr.decode("latin-1")
    summary = text[text.rindex("Summary:"):]
    integrated = float(re.search(r"\bI:\s+(-?[0-9.]+|-inf) LUFS", summary).group(1))
    peak = float(re.search(r"Peak:\s+(-?[0-9.]+|-inf) dBFS", summary).group(1))
    return integrated, peak


def soxi(path, option):
    completed = subprocess.run([SOXI, option, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    assert completed.returncode == 0, completed.stderr.decode("latin-1")
    return completed.stdout.decode("latin-1").strip()


def stream(path):
    """ffprobe's codec, channels, sample rate and duration of the file's audio stream."""
    completed = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                                "stream=codec_name,channels,sample_rate:format=duration", "-of",
                                "default=noprint_wrappers=1", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=60)
    assert completed.returncode == 0, completed.stderr.decode("latin-1")
    return dict(line.split("=", 1) for line in completed.stdout.decode("latin-1").split())


class Names(TovraTestCase):
    """Refusals before the run: nothing is written, not even the log."""

    def test_refused_before_the_run(self):
        self.write("a.l", "0\n30\n10\nFF\n")
        cases = [
            (["--wav=a.mp4"], {}, 1, "tovra: a.mp4: the sound file's name must end in .wav, .flac, .ogg or .mp3"),
            (["--wav=a"], {}, 1, "tovra: a: the sound file's name must end in .wav, .flac, .ogg or .mp3"),
            (["--wav=a.wav", "--loudness=loud"], {}, 2, "tovra: --loudness=loud: write --loudness=LUFS"),
            (["--wav=a.wav", "--loudness=0"], {}, 2, "tovra: --loudness=0: write --loudness=LUFS"),
            (["--play"], {"TOVRA_AUDIO_DRIVER": "file"}, 1,
             "tovra: TOVRA_AUDIO_DRIVER=file is not an audio driver tovra plays through (alsa, jack, oss, pipewire, "
             "pulseaudio, sdl2, none)"),
        ]
        for args, env, code, message in cases:
            with self.subTest(args=args, env=env):
                made = self.run_tovra(*(args + ["a.l"]), env=dict(os.environ, **env))
                self.assertEqual(made.code, code, made.stderr)
                self.assertTrue(made.stderr.startswith(message), made.stderr)
                self.assertEqual(made.stderr.count("\n"), 1, made.stderr)
                self.assertEqual(made.stdout, "")
                self.assertEqual(sorted(os.listdir(self.folder)), ["a.l"])


@unittest.skipUnless(READY and FFMPEG and SOXI, "no synthesizer, General MIDI SoundFont, ffmpeg or sox")
class Level(TovraTestCase):
    def setUp(self):
        super().setUp()
        for name in TRIO:
            shutil.copy(os.path.join(tovra_e2e.EXAMPLES, name), self.folder)

    def render(self, target, *options):
        made = self.run_tovra("-itrio.ini", "--seed=7", "--wav=" + target, *options, "trio.l", timeout=300)
        self.assertEqual(made.code, 0, made.stderr)
        check_midi(self, made.path("trio.mid"))
        self.assertEqual([f for f in os.listdir(self.folder) if f.startswith(".tovra-")], [])
        return made

    def test_every_format_at_minus_16_lufs_under_minus_1_dbtp(self):
        wav_seconds = None
        for name, codec in (("trio.wav", "pcm_s16le"), ("trio.flac", "flac"), ("trio.ogg", "vorbis"),
                            ("trio.mp3", "mp3")):
            with self.subTest(name=name):
                made = self.render(name)
                integrated, peak = loudness(made.path(name))
                self.assertAlmostEqual(integrated, -16.0, delta=0.5)
                self.assertLessEqual(peak, -1.0)
                # The summary says what the file measures and what was done to get there.
                summary = re.search(r"tovra: wrote %s \(([0-9:.]+) of audio, rendered in [0-9.]+ s\); "
                                    r"(-?[0-9.]+) LUFS, true peak (-?[0-9.]+) dBTP \(gain \+[0-9.]+ dB, "
                                    r"(no limiting|peaks limited by up to [0-9.]+ dB)\)\n" % re.escape(name),
                                    made.stderr)
                self.assertIsNotNone(summary, made.stderr)
                self.assertAlmostEqual(float(summary.group(2)), integrated, delta=0.3)
                self.assertLessEqual(float(summary.group(3)), -1.0)
                info = stream(made.path(name))
                self.assertEqual((info["codec_name"], info["channels"], info["sample_rate"]), (codec, "2", "44100"))
                if name.endswith(".mp3"):
                    # The MP3 encoder pads the start and the end to whole frames.
                    self.assertAlmostEqual(float(info["duration"]), wav_seconds, delta=0.1)
                else:
                    seconds = float(soxi(made.path(name), "-D"))
                    wav_seconds = wav_seconds or seconds
                    self.assertEqual(seconds, wav_seconds)

    def test_another_loudness_and_the_synthesizers_own(self):
        quiet = self.render("quiet.wav", "--loudness=-23")
        integrated, peak = loudness(quiet.path("quiet.wav"))
        self.assertAlmostEqual(integrated, -23.0, delta=0.5)
        self.assertLessEqual(peak, -1.0)
        own = self.render("own.wav", "--loudness=off")
        self.assertRegex(own.stderr, r"tovra: wrote own\.wav \([0-9:.]+ of audio, rendered in [0-9.]+ s\)\n")
        integrated, _ = loudness(own.path("own.wav"))
        # The trio is quiet as the synthesizer renders it: that is why the default lifts it.
        self.assertLess(integrated, -20.0)
        self.assertEqual(soxi(own.path("own.wav"), "-s"), soxi(quiet.path("quiet.wav"), "-s"))


def long_piece(case, notes=300):
    """Some two and a half minutes of quarter notes (300): a render takes a second or more."""
    case.write("long.l", "0\n30\n10\n" + "F" * notes + "\n")
    case.write("long.ini", "tempo = 120\n")


def entries(folder):
    return sorted(os.listdir(folder))


@unittest.skipUnless(READY, "no synthesizer in this build or no General MIDI SoundFont")
class Signals(TovraTestCase):
    def stop_render(self, number, named):
        long_piece(self)
        env = dict(os.environ)
        if named:
            env["LD_PRELOAD"] = os.environ["TOVRA_NO_TMPFILE"]
        err = open(os.path.join(self.folder, "err.txt"), "wb")
        self.addCleanup(err.close)
        before = (set(entries(self.folder)) - {"err.txt"}) | {"long.mid", "TOVRA.LOG"}
        process = subprocess.Popen([tovra_e2e.TOVRA, "-ilong.ini", "--wav=long.flac", "long.l"], cwd=self.folder,
                                   env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        deadline = time.monotonic() + 60
        hidden = []
        while time.monotonic() < deadline and process.poll() is None:
            hidden = [f for f in entries(self.folder) if f.startswith(".tovra-")]
            with open(os.path.join(self.folder, "err.txt"), encoding="latin-1") as f:
                started = "wrote long.mid" in f.read()
            if started and (hidden or not named):
                break
            time.sleep(0.01)
        self.assertIsNone(process.poll(), "the render ended before the signal")
        if named:
            self.assertTrue(hidden, "no named temporary: the fallback was not taken")
        else:
            time.sleep(0.3)  # well inside the render
        process.send_signal(number)
        self.assertEqual(process.wait(timeout=30), -number)
        self.assertEqual(set(entries(self.folder)) - {"err.txt"}, before)

    def test_a_signal_during_a_render_leaves_no_file(self):
        for number in (signal.SIGTERM, signal.SIGHUP):
            for named in (False, True):
                with self.subTest(signal=number, named=named):
                    self.stop_render(number, named)
                    for name in os.listdir(self.folder):
                        os.remove(os.path.join(self.folder, name))


@unittest.skipUnless(READY, "no synthesizer in this build or no General MIDI SoundFont")
class Playback(TovraTestCase):
    def test_without_a_device_one_line_says_so(self):
        # The real drivers on a machine without sound print their own lines (ALSA's "ALSA lib
        # ..."); none of them reaches the terminal, and no "playing" line comes first.
        self.write("a.l", "0\n30\n10\nFF\n")
        for driver in ("alsa", "oss", "none"):
            with self.subTest(driver=driver):
                made = self.run_tovra("--play", "--seed=1", "a.l", env=dict(os.environ, TOVRA_AUDIO_DRIVER=driver),
                                      timeout=60)
                if made.code == 0:
                    self.skipTest("this machine plays through " + driver)
                self.assertEqual(made.code, 1, made.stderr)
                lines = made.stderr.splitlines()
                self.assertEqual(len(lines), 2, made.stderr)
                self.assertTrue(lines[0].startswith("tovra: wrote a.mid: "), made.stderr)
                self.assertTrue(lines[1].startswith("tovra: no audio device could be opened ("), made.stderr)
                self.assertTrue(made.exists("a.mid"))


@unittest.skipUnless(READY, "no synthesizer in this build or no General MIDI SoundFont")
class Escape(TovraTestCase):
    def test_escape_stops_a_render(self):
        # Twenty-five minutes of notes, a render of some ten seconds: the key comes while it runs
        # even on a loaded machine.
        long_piece(self, 3000)
        session = TerminalSession(self, tovra_e2e.TOVRA, ["-ilong.ini", "--wav=long.wav", "long.l"])
        self.addCleanup(session.close)
        session.wait_for(lambda: "rendering long.wav:" in session.screen(), "the render's progress line")
        session.type(b"\x1b")
        self.assertEqual(session.next_event(), "exited 1", session.screen()[-300:])
        session.wait_for(lambda: "render of long.wav stopped; no WAV file written\n" in session.screen(),
                         "the render's end")
        self.assertEqual(session.settings(), session.before)
        self.assertEqual(entries(self.folder), ["TOVRA.LOG", "long.ini", "long.l", "long.mid"])


if __name__ == "__main__":
    unittest.main()
