"""A user's files are never lost: no output replaces an input of the run, inputs are read whole
and within bounds, the rule-file name is used as typed, signals and a closed pipe leave no
temporary and a complete log, only a lone Escape stops, links and folders as targets, and
velocities that stay in 1..127."""

import hashlib
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_terminal import LONG_RULES, TerminalSession  # noqa: E402
from tovra_e2e import TOVRA, TovraTestCase, check_midi, mido_notes, strip_banner  # noqa: E402

PLANT = "2\n30\nF\nF=F[+F]F\n"
# About 2 million notes and a 15 MB MIDI file: a save long enough to be interrupted.
BIG = "9\n30\nF\nF=F[+F]F[-F]F\n"


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class SafetyCase(TovraTestCase):
    def files(self):
        return sorted(os.listdir(self.folder))

    def assertNoTemporary(self):
        left = [name for name in self.files() if name.startswith(".tovra-")]
        self.assertEqual(left, [], "a temporary file was left behind")

    def assertRefused(self, result, *names):
        self.assertEqual(result.code, 1, result.stderr)
        for name in names:
            self.assertIn(name, result.stderr)
        self.assertIn("nothing was written", result.stderr)
        self.assertNoTemporary()


class InputsAreNeverReplaced(SafetyCase):
    def test_an_output_that_is_an_input_is_refused(self):
        midi = bytes.fromhex("4d546864000000060001000100604d54726b0000000400ff2f00")
        cases = [
            # name, files to make, arguments, the input's name, the output's name
            ("a MIDI file as the rule file", {"song.mid": midi}, ["song.mid"], "song.mid", "MIDI file"),
            ("a hard link to the rule file as the MIDI file", {"r.l": PLANT}, ["-fout", "r.l"], "r.l", "MIDI file"),
            ("a symbolic link to the map file as the MIDI file", {"r.l": PLANT, "m.ini": "tempo = 90\n"},
             ["-im.ini", "-flink", "r.l"], "m.ini", "MIDI file"),
            ("the log as the rule file", {"TOVRA.LOG": PLANT}, ["TOVRA.LOG"], "TOVRA.LOG", "log"),
            ("the log as the map file", {"r.l": PLANT, "TOVRA.LOG": "tempo = 90\n"}, ["-iTOVRA.LOG", "r.l"],
             "TOVRA.LOG", "log"),
            ("the mutated rules over the map file", {"r.l": PLANT, "r.mx": "tempo = 90\n"}, ["-ir.mx", "-m3", "r.l"],
             "r.mx", "mutated rule file"),
            ("a WAV file linked to the MIDI file it is rendered from", {"r.l": PLANT}, ["--wav=r.wav", "r.l"],
             "r.mid", "WAV file"),
            ("the picture over the map file", {"r.l": PLANT, "m.svg": "tempo = 90\n"}, ["-im.svg", "--picture=m.svg",
             "r.l"], "m.svg", "picture"),
            ("the note list over the rule file", {"r.csv": PLANT}, ["--events=r.csv", "r.csv"], "r.csv", "note list"),
            ("the production over the rule file", {"r.l": PLANT}, ["--production=r.l", "r.l"], "r.l", "production"),
        ]
        for name, files, args, input_name, output in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                for file_name, content in files.items():
                    self.write(file_name, content)
                if name.startswith("a hard link"):
                    os.link(self.path("r.l"), self.path("out.mid"))
                if name.startswith("a symbolic link"):
                    os.symlink("m.ini", self.path("link.mid"))
                before = {f: digest(self.path(f)) for f in self.files()}
                if name.startswith("a WAV file linked"):
                    os.symlink("r.mid", self.path("r.wav"))  # names no file until the MIDI file is written
                result = self.run_tovra(*args)
                self.assertRefused(result, input_name, "the %s would replace" % output)
                after = {f: digest(self.path(f)) for f in self.files() if f in before}
                self.assertEqual(after, before, "an input changed")

    def path(self, name):
        return os.path.join(self.folder, name)

    def test_mutating_a_file_with_the_mx_extension_overwrites_it(self):
        self.write("r.mx", PLANT)
        before = digest(self.path("r.mx"))
        result = self.run_tovra("-m3", "--seed=5", "r.mx")
        self.assertEqual(result.code, 0, result.stderr)
        self.assertIn("\nSaving mutated rules to r.mx\n", result.stdout)
        self.assertNotEqual(digest(self.path("r.mx")), before)
        self.assertNoTemporary()


class InputsAreReadWhole(SafetyCase):
    def test_the_name_is_used_as_typed(self):
        self.write("my plant.l", PLANT)
        self.write("take#2.l", PLANT)
        self.write("take.mid", b"keep me")
        for name, midi in (("my plant.l", "my plant.mid"), ("take#2.l", "take#2.mid")):
            with self.subTest(name):
                result = self.run_tovra(name)
                self.assertEqual(result.code, 0, result.stderr)
                self.assertIn("\nFile:            %s\n" % name, result.stdout)
                check_midi(self, os.path.join(self.folder, midi))
        self.assertEqual(open(os.path.join(self.folder, "take.mid"), "rb").read(), b"keep me")

    def test_a_long_mutated_rule_replays_as_the_mutated_run(self):
        rule = "F=" + "F+F-" * 60 + "F"  # 243 characters
        self.write("long.l", "2\n30\nF\n%s\n" % rule)
        first = self.run_tovra("-m20", "--seed=3", "-fmutated", "long.l")
        self.assertEqual(first.code, 0, first.stderr)
        saved = open(os.path.join(self.folder, "long.mx"), encoding="latin-1").read()
        saved_rules = saved.rstrip("@").split("\n")[4:-1]
        self.assertTrue(any(len(r) > 199 for r in saved_rules), saved_rules)
        replay = self.run_tovra("--seed=3", "-freplay", "long.mx")
        self.assertEqual(replay.code, 0, replay.stderr)
        summary = strip_banner(replay.stdout)
        for i, r in enumerate(saved_rules):
            self.assertIn("\t%d)   %s\n" % (i + 1, r), summary)
        self.assertIn("transformation rules (%d)\n" % len(saved_rules), summary)

    def test_a_long_comment_line_is_not_the_axiom(self):
        self.write("c.l", "# " + "words " * 60 + "X\n2\n30\nF\nF=FF\n")
        result = self.run_tovra("c.l")
        self.assertEqual(result.code, 0, result.stderr)
        self.assertIn("axiom:           F\n", result.stdout)

    def test_inputs_beyond_the_bound_are_refused(self):
        big = os.path.join(self.folder, "big.l")
        with open(big, "wb") as f:
            f.truncate(65 * 1024 * 1024)  # sparse: no disk used
        self.write("r.l", PLANT)
        cases = [
            ("a 65 MiB rule file", ["big.l"], "big.l"),
            ("/dev/zero as the rule file", ["/dev/zero"], "/dev/zero"),
            ("/dev/zero as the map file", ["-i/dev/zero", "r.l"], "/dev/zero"),
        ]
        for name, args, shown in cases:
            with self.subTest(name):
                started = time.monotonic()
                result = self.run_tovra(*args, timeout=60)
                self.assertLess(time.monotonic() - started, 30)
                self.assertEqual(result.code, 1, result.stderr)
                self.assertIn("tovra: %s: larger than 64 MiB, or it never ends" % shown, result.stderr)
                self.assertNotIn("r.mid", self.files())
                self.assertNoTemporary()


class Targets(SafetyCase):
    def test_a_dangling_link_is_written_through(self):
        self.write("r.l", PLANT)
        os.mkdir(os.path.join(self.folder, "real"))
        os.symlink("real/piece.mid", os.path.join(self.folder, "out.mid"))
        result = self.run_tovra("-fout", "r.l")
        self.assertEqual(result.code, 0, result.stderr)
        self.assertTrue(os.path.islink(os.path.join(self.folder, "out.mid")))
        check_midi(self, os.path.join(self.folder, "real", "piece.mid"))
        self.assertNoTemporary()

    def test_a_folder_as_the_midi_file_is_refused(self):
        self.write("r.l", PLANT)
        os.mkdir(os.path.join(self.folder, "out"))
        os.mkdir(os.path.join(self.folder, "dir.mid"))
        for arg, shown in (("-fout/", "out/"), ("-fdir.mid", "dir.mid")):
            with self.subTest(arg):
                result = self.run_tovra(arg, "r.l")
                self.assertEqual(result.code, 1, result.stderr)
                self.assertIn("tovra: %s: is a folder" % shown, result.stderr)
                self.assertEqual(os.listdir(os.path.join(self.folder, "out")), [])
                self.assertNotIn("r.mid", self.files())


class BigRun(SafetyCase):
    def full_log(self):
        """The log of the whole run, whose MIDI file is then removed."""
        result = self.run_tovra("-s65536", "-fbig", "big.l")
        self.assertEqual(result.code, 0, result.stderr)
        os.remove(os.path.join(self.folder, "big.mid"))
        return result.log


class Signals(BigRun):
    def test_a_signal_during_the_save_leaves_no_temporary_and_a_complete_log(self):
        self.write("big.l", BIG)
        complete = self.full_log()
        # One run per signal, side by side, each in a folder of its own.
        runs = {}
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL):
            folder = os.path.join(self.folder, signal.Signals(sig).name)
            os.mkdir(folder)
            shutil.copy(os.path.join(self.folder, "big.l"), folder)
            process = subprocess.Popen([TOVRA, "-s65536", "-fbig", "big.l"], cwd=folder, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            runs[sig] = (folder, process, False)
        deadline = time.monotonic() + 60
        # The log is written message by message: the save has begun once it says so.
        while time.monotonic() < deadline and not all(sent for _, _, sent in runs.values()):
            for sig, (folder, process, sent) in runs.items():
                log = os.path.join(folder, "TOVRA.LOG")
                if not sent and (process.poll() is not None or
                                 (os.path.exists(log) and "Saving midi" in open(log, encoding="latin-1").read())):
                    if process.poll() is None:
                        process.send_signal(sig)
                    runs[sig] = (folder, process, True)
            time.sleep(0.001)
        interrupted = 0
        for sig, (folder, process, _) in runs.items():
            with self.subTest(signal.Signals(sig).name):
                code = process.wait(timeout=60)
                text = open(os.path.join(folder, "TOVRA.LOG"), encoding="latin-1").read()
                if code == 0:
                    continue  # the run ended before the signal came; nothing to look at
                interrupted += 1
                self.assertEqual(code, -sig)
                left = sorted(os.listdir(folder))
                self.assertEqual([n for n in left if n.startswith(".tovra-")], [], "a temporary file was left behind")
                self.assertNotIn("big.mid", left, "a half-written MIDI file")
                self.assertTrue(complete.startswith(text))
                self.assertTrue(text.endswith("\nSaving midi interpretation to big.mid\n"), text[-200:])
        self.assertGreater(interrupted, 0, "no signal came during a save")


class ClosedOutput(BigRun):
    def test_a_closed_standard_output_stops_the_screen_not_the_run(self):
        self.write("big.l", BIG)
        complete = self.full_log()
        reader = subprocess.Popen(["head", "-3"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        process = subprocess.Popen([TOVRA, "-s65536", "-fbig", "big.l"], cwd=self.folder,
                                   stdin=subprocess.DEVNULL, stdout=reader.stdin, stderr=subprocess.PIPE)
        reader.stdin.close()
        head = reader.stdout.read()
        reader.wait(timeout=60)
        _, errors = process.communicate(timeout=120)
        self.assertEqual(head.count(b"\n"), 3)
        self.assertEqual(process.returncode, 0, errors)
        self.assertEqual(open(os.path.join(self.folder, "TOVRA.LOG"), encoding="latin-1").read(), complete)
        self.assertTrue(complete.endswith("\nExiting Tovra\n"))
        self.assertEqual(os.path.getsize(os.path.join(self.folder, "big.mid")), 15625121)
        self.assertNoTemporary()


class EscapeKey(SafetyCase):
    def session(self, rules, args, started):
        self.write("R.L", rules)
        session = TerminalSession(self, TOVRA, list(args) + ["R.L"])
        self.addCleanup(session.close)
        session.wait_for(lambda: started in session.screen(), repr(started))
        return session

    def test_arrow_and_function_keys_do_not_stop_a_lone_escape_does(self):
        session = self.session(LONG_RULES, [], "\nRecursion level 3\n")
        # Up, F1, F5, Alt-x: each sequence is read whole and ignored.
        for keys in (b"\x1b[A", b"\x1bOP", b"\x1b[15~", b"\x1bx"):
            session.type(keys)
        time.sleep(0.5)
        self.assertTrue(session.events.empty(), "a key's escape sequence ended the run")
        shown = session.screen().count("\nRecursion level ")
        session.wait_for(lambda: session.screen().count("\nRecursion level ") > shown + 2, "the production going on")
        session.type(b"\x1b")
        self.assertEqual(session.next_event(), "exited 0")
        session.wait_for(lambda: session.screen().endswith("\nExiting Tovra\n"), "the end of the run")
        self.assertRegex(session.screen(), r"tovra: production stopped by Escape at recursion level (\d+) of 100000; "
                                           r"the run goes on with level \d+")
        self.assertNotIn("[A", session.screen())

    def test_the_mutation_loop_shows_progress_and_answers_escape(self):
        # A hundred million: the loop must outlast the second before its progress line shows.
        session = self.session(PLANT, ["-m100000000"], "tovra: mutation ")
        session.type(b"\x1b")
        # A rule grown by thousands of mutations then runs out of space: the run ends with that.
        self.assertEqual(session.next_event(), "exited 1")
        session.wait_for(lambda: "\nSaving mutated rules to R.mx\n" in session.screen(), "the mutated rules saved")
        screen = session.screen()
        self.assertRegex(screen, r"tovra: mutations stopped by Escape after \d+ of 100000000; the rules keep those")

    def test_a_short_run_prints_no_progress(self):
        self.write("R.L", PLANT)
        result = self.run_tovra("-m3", "--seed=1", "R.L")
        self.assertEqual(result.code, 0, result.stderr)
        self.assertNotIn("mutation", result.stderr)


class Velocities(SafetyCase):
    def test_a_wide_spread_clamps_instead_of_wrapping(self):
        # Velocity from the turtle's height, which climbs note by note: a wide spread reaches far
        # below 1 and above 127 (the low seven bits made 72 96 16 40 64 88 112 8 ... of it).
        self.write("d.l", "1\n90\nX\nX=&FFFFFFFFFF\n")
        for vspread, ends in ((5, (4, 127)), (8, (1, 127))):
            with self.subTest(vspread=vspread):
                self.write("d.ini", "velocity = z\nvspread = %d\n" % vspread)
                result = self.run_tovra("-id.ini", "d.l")
                self.assertEqual(result.code, 0, result.stderr)
                velocities = [n[4] for n in mido_notes(os.path.join(self.folder, "d.mid"))]
                self.assertTrue(velocities, result.stdout)
                self.assertTrue(all(1 <= v <= 127 for v in velocities), velocities)
                self.assertEqual(velocities, sorted(velocities))
                self.assertEqual((velocities[0], velocities[-1]), ends)


if __name__ == "__main__":
    unittest.main()
