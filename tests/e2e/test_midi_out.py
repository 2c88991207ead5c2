"""--midi-out, --midi-clock and --midi-ports against a real MIDI system with no sound hardware: a
JACK server with its dummy driver, started for each test class under a name of its own (so tests
running side by side never share one), bounded in time and stopped by its PID. jack_midi_dump
receives what tovra sends and tells it when it is stopped; the file tovra wrote is read with mido.
Every channel message of the file arrives, in order; the piece's span and the clock's rate match
the file's tempo within 5 %; a stop (Escape, Ctrl-C, a save under --watch) leaves no note
sounding. Timing is only checked this coarsely here: drift and jitter are measured in bench/."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from tovra_e2e import TOVRA, TovraTestCase, mido_read
from test_terminal import TerminalSession

BUILT = os.environ.get("TOVRA_MIDIOUT_BUILT", "1") == "1"
WITHOUT_MIDIOUT = os.environ.get("TOVRA_WITHOUT_MIDIOUT") or os.path.join(
    os.path.dirname(TOVRA), "tests", "tovra_without_midiout")
RATE = 48000
TIMEOUT = 60
HAVE_JACK = all(shutil.which(tool) for tool in ("jackd", "jack_midi_dump", "jack_lsp", "jack_connect", "jack_wait"))

# A short piece on two channels, one of them the percussion channel 10, at 90 beats a minute.
DRUMS_RULES = "2\n30\n10\n{10FgFgFgFgFgFg}c(32)XXX\nX=F+F-F\n@\n"
TEMPO_MAP = "tempo = 90\n"
# The same, some twenty seconds long, for the stops.
LONG_RULES = "3\n30\n10\n{10FgFgFgFgFgFgFgFgFgFgFgFgFgFgFgFgFgFgFgFg}c(32)XXXX\nX=F+F-F\n@\n"
BEATS_PER_MINUTE = 90


def file_messages(path):
    """The channel messages of the MIDI file as bytes, in playing order, each with its time in
    seconds through the tempo map."""
    data = mido_read(path)
    events = []
    tempos = []
    for number, track in enumerate(data["tracks"]):
        for index, e in enumerate(track):
            if e["type"] == "set_tempo":
                tempos.append((e["time"], e["tempo"]))
            status = {"note_on": 0x90, "note_off": 0x80, "program_change": 0xC0}.get(e["type"])
            if status is None:
                continue
            data_bytes = (e["program"],) if e["type"] == "program_change" else (e["note"], e["velocity"])
            events.append(((e["time"], number, index), (status | e["channel"],) + data_bytes))
    events.sort()
    tempos.sort()

    def seconds(tick):
        at, tempo, elapsed = 0, 500000, 0.0
        for change, value in tempos:
            if change > tick:
                break
            elapsed += (change - at) * tempo / (data["ticks"] * 1e6)
            at, tempo = change, value
        return elapsed + (tick - at) * tempo / (data["ticks"] * 1e6)

    return [(seconds(key[0]), message) for key, message in events]


def parse_dump(text):
    """(seconds, message bytes) of each message jack_midi_dump printed with -a."""
    received = []
    for line in text.splitlines():
        match = re.match(r"^\s*(\d+):((?:\s[0-9a-f]{2})+)", line)
        if not match:
            continue
        values = [int(token, 16) for token in match.group(2).split()]
        status = values[0]
        size = 1 if status >= 0xF0 else 2 if status & 0xF0 in (0xC0, 0xD0) else 3
        received.append((int(match.group(1)) / RATE, tuple(values[:size])))
    return received


def still_sounding(messages):
    """The (channel, key) pairs struck more often than ended."""
    count = {}
    for message in messages:
        if len(message) != 3:
            continue
        kind, key = message[0] & 0xF0, (message[0] & 0x0F, message[1])
        if kind == 0x90 and message[2] > 0:
            count[key] = count.get(key, 0) + 1
        elif kind == 0x80 or kind == 0x90:
            count[key] = count.get(key, 0) - 1
    return {key: n for key, n in count.items() if n > 0}


def take_interrupts():
    """In the child before the program starts: SIGINT as a terminal would deliver it, even when the
    tests themselves were started with it ignored (in the background of a shell)."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def end(process):
    """Kills the process if it still runs and closes its pipes."""
    if process.poll() is None:
        process.kill()
    process.wait(timeout=TIMEOUT)
    for stream in (process.stdout, process.stderr):
        if stream is not None:
            stream.close()


def channel_messages(received):
    return [message for _, message in received if message[0] < 0xF0]


class JackServer:
    """jackd with the dummy driver under a private name, and the environment that reaches it. The
    server runs synchronously: on a busy machine a client that is late makes the cycle late instead
    of losing the messages of that cycle. jack_wait runs under a client name of its own: two of one
    name, waiting on two servers started at once, were seen to clash."""

    def __init__(self):
        self.name = "tovra-test-%d" % os.getpid()
        self.environment = dict(os.environ, JACK_DEFAULT_SERVER=self.name, JACK_NO_START_SERVER="1")
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(["jackd", "--no-realtime", "--sync", "-d", "dummy", "-r", str(RATE), "-p", "256"],
                                        env=self.environment, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        waited = subprocess.run(["jack_wait", "-n", "wait-%d" % os.getpid(), "-w", "-t", "20"], env=self.environment, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=TIMEOUT)
        if waited.returncode != 0 or self.process.poll() is not None:
            self.stop()
            raise AssertionError("the JACK server did not start: " + self.said + waited.stdout.decode("latin-1"))

    def ports(self):
        return subprocess.run(["jack_lsp"], env=self.environment, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=TIMEOUT).stdout.decode("latin-1").split("\n")

    def wait_for_port(self, name):
        deadline = time.monotonic() + TIMEOUT
        while name not in self.ports():
            if time.monotonic() > deadline:
                raise AssertionError("the port %s never appeared" % name)
            time.sleep(0.05)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        if not self.log.closed:
            self.log.seek(0)
            self.said = self.log.read().decode("latin-1")
            self.log.close()


class Monitor:
    """jack_midi_dump on the port midi-monitor:input; stop() returns what it received. It writes
    into a file: a pipe nobody reads while the piece plays would fill, block it, and lose what
    arrives after."""

    def __init__(self, server):
        self.output = tempfile.TemporaryFile()
        self.process = subprocess.Popen(["jack_midi_dump", "-a"], env=server.environment, stdin=subprocess.DEVNULL,
                                        stdout=self.output, stderr=subprocess.DEVNULL)
        server.wait_for_port("midi-monitor:input")

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=TIMEOUT)
        self.output.close()

    def stop(self):
        time.sleep(0.2)  # the last cycle's messages
        self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.output.seek(0)
        return parse_dump(self.output.read().decode("latin-1"))


@unittest.skipUnless(BUILT, "this build has no MIDI output (RtMidi was not found)")
@unittest.skipUnless(HAVE_JACK, "JACK is not installed (tools/setup.sh test installs jackd2)")
class MidiOut(TovraTestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = JackServer()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        super().setUp()
        self.write("DRUMS.L", DRUMS_RULES)
        self.write("LONG.L", LONG_RULES)
        self.write("tovra.ini", TEMPO_MAP)
        self.monitor = Monitor(self.server)
        self.addCleanup(self.monitor.close)

    def play(self, *args):
        return self.run_tovra("--seed=5", *args, env=self.server.environment, timeout=TIMEOUT)

    def test_every_message_arrives_in_order_at_the_tempo(self):
        result = self.play("--midi-out=midi-monitor", "--midi-clock", "DRUMS.L")
        received = self.monitor.stop()
        self.assertEqual(result.code, 0, result.stderr)
        self.assertIn("playing DRUMS.mid to the JACK port midi-monitor:input with MIDI clock", result.stderr)
        sent = file_messages(result.path("DRUMS.mid"))
        self.assertEqual({m[0] & 0x0F for _, m in sent if m[0] & 0xF0 == 0x90}, {0, 9})
        # Every channel message of the file, with channel, key and velocity, in the file's order.
        self.assertEqual(channel_messages(received), [message for _, message in sent])
        # The span from the first note-on to the last message, against the file's.
        first = next(t for t, m in received if m[0] & 0xF0 == 0x90)
        last = [t for t, m in received if m[0] < 0xF0][-1]
        want = sent[-1][0] - sent[0][0]
        self.assertGreater(want, 2.0)
        self.assertAlmostEqual((last - first) / want, 1.0, delta=0.05)
        # Start, the clock 24 times a quarter note at 90 beats a minute from the first beat to the
        # piece's end, then Stop.
        realtime = [(t, m[0]) for t, m in received if m[0] >= 0xF0]
        self.assertEqual(realtime[0][1], 0xFA)
        self.assertEqual(realtime[-1][1], 0xFC)
        clocks = [t for t, byte in realtime if byte == 0xF8]
        self.assertEqual(len(clocks), round(sent[-1][0] * BEATS_PER_MINUTE / 60 * 24) + 1)
        interval = (clocks[-1] - clocks[0]) / (len(clocks) - 1)
        self.assertAlmostEqual(interval / (60 / BEATS_PER_MINUTE / 24), 1.0, delta=0.05)

    def test_the_virtual_port_plays_to_whoever_connects(self):
        process = subprocess.Popen([TOVRA, "--seed=5", "--midi-out", "LONG.L"], cwd=self.folder,
                                   env=self.server.environment, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        self.addCleanup(end, process)
        self.server.wait_for_port("tovra:out")
        subprocess.run(["jack_connect", "tovra:out", "midi-monitor:input"], env=self.server.environment,
                       check=True, timeout=TIMEOUT)
        _, stderr = process.communicate(timeout=TIMEOUT)
        received = channel_messages(self.monitor.stop())
        self.assertEqual(process.returncode, 0, stderr)
        self.assertIn(b"to the virtual JACK port tovra:out (Escape", stderr)
        # What was sent after the connection, and it ends every note it strikes.
        sent = [message for _, message in file_messages(os.path.join(self.folder, "LONG.mid"))]
        self.assertGreater(len(received), len(sent) // 2)
        self.assertEqual(received, sent[len(sent) - len(received):])
        self.assertFalse(any(m[0] >= 0xF0 for m in received))

    def test_a_stop_mid_piece_ends_every_note(self):
        for name, key in (("Escape", b"\x1b"), ("Ctrl-C", b"\x03")):
            with self.subTest(name):
                if name != "Escape":
                    self.monitor = Monitor(self.server)
                    self.addCleanup(self.monitor.close)
                os.environ.update(self.server.environment)  # the session's program inherits it
                session = TerminalSession(self, TOVRA, ["--seed=5", "--midi-out=midi-monitor", "--midi-clock",
                                                        "LONG.L"])
                self.addCleanup(session.close)
                session.wait_for(lambda: "(Escape or Ctrl-C stops)" in session.screen(), "the playback")
                time.sleep(1.5)
                session.type(key)
                self.assertEqual(session.next_event(), "exited 0", session.screen()[-300:])
                self.assertEqual(session.settings(), session.before, "the terminal is not given back")
                session.wait_for(lambda: "playback stopped; every note it sounded was ended" in session.screen(),
                                 "the stop's message")
                received = self.monitor.stop()
                messages = channel_messages(received)
                sent = [message for _, message in file_messages(os.path.join(self.folder, "LONG.mid"))]
                struck = [m for m in messages if m[0] & 0xF0 == 0x90 and m[2] > 0]
                self.assertGreater(len(struck), 0, name)
                self.assertLess(len(struck), sum(1 for m in sent if m[0] & 0xF0 == 0x90 and m[2] > 0), name)
                self.assertEqual(still_sounding(messages), {}, name)
                # All Notes Off on both channels, after the last note, and Stop for the clock.
                self.assertEqual(messages[-2:], [(0xB0, 123, 0), (0xB9, 123, 0)], name)
                self.assertEqual(received[-1][1], (0xFC,), name)

    def test_a_save_under_watch_plays_the_new_piece_from_its_start(self):
        process = subprocess.Popen([TOVRA, "--seed=5", "--watch", "--midi-out=midi-monitor", "LONG.L"],
                                   cwd=self.folder, env=self.server.environment, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=take_interrupts)
        self.addCleanup(end, process)
        stderr = b""
        deadline = time.monotonic() + TIMEOUT
        os.set_blocking(process.stderr.fileno(), False)

        def wait_for(text, count):
            nonlocal stderr
            while stderr.count(text) < count:
                self.assertLess(time.monotonic(), deadline, stderr)
                stderr += process.stderr.read() or b""
                time.sleep(0.05)

        wait_for(b"playing LONG.mid", 1)
        time.sleep(1.5)
        first = [message for _, message in file_messages(os.path.join(self.folder, "LONG.mid"))]
        self.write("LONG.L", LONG_RULES.replace("c(32)", "c(40)"))
        wait_for(b"playing LONG.mid", 2)
        time.sleep(1.0)
        process.send_signal(signal.SIGINT)
        os.set_blocking(process.stderr.fileno(), True)
        stderr += process.communicate(timeout=TIMEOUT)[1]
        messages = channel_messages(self.monitor.stop())
        self.assertEqual(process.returncode, 0, stderr)
        second = [message for _, message in file_messages(os.path.join(self.folder, "LONG.mid"))]
        # The first run's piece up to the save, then a note-off for each note sounding and All
        # Notes Off on both channels; then the new piece from its start.
        cut = messages.index((0xB9, 123, 0)) + 1
        played = 0
        while played < cut - 2 and messages[played] == first[played]:
            played += 1
        self.assertGreater(played, 0)
        self.assertTrue(all(m[0] & 0xF0 == 0x80 and m[2] == 0 for m in messages[played:cut - 2]), (messages[:cut], stderr.decode()))
        self.assertEqual(messages[cut - 2:cut], [(0xB0, 123, 0), (0xB9, 123, 0)])
        self.assertEqual(still_sounding(messages[:cut]), {})
        self.assertEqual(messages[cut:cut + 4], second[:4])
        self.assertIn((0xC0, 40), messages[cut:])
        self.assertEqual(still_sounding(messages[cut:]), {})


@unittest.skipUnless(BUILT, "this build has no MIDI output (RtMidi was not found)")
class MidiOutWithoutAServer(TovraTestCase):
    """No JACK server by the name asked for and no ALSA sequencer: tovra says so in one line."""

    def environment(self, **more):
        return dict(os.environ, JACK_DEFAULT_SERVER="tovra-test-none-%d" % os.getpid(), JACK_NO_START_SERVER="1",
                    **more)

    def test_says_in_one_line_that_there_is_nothing_to_play_to(self):
        self.write("DRUMS.L", DRUMS_RULES)
        for args, written in ((["--midi-ports"], False), (["--midi-out", "DRUMS.L"], True),
                              (["--midi-out=synth", "DRUMS.L"], True)):
            with self.subTest(args):
                result = self.run_tovra(*args, env=self.environment())
                self.assertEqual(result.code, 1, result.stderr)
                lines = [line for line in result.stderr.splitlines() if not line.startswith("tovra: wrote ")]
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith("tovra: no MIDI system to play to: no ALSA sequencer and no JACK "
                                                    "server ("), lines[0])
                self.assertEqual(result.exists("DRUMS.mid"), written)

    def test_only_the_runs_that_ask_load_the_midi_module(self):
        self.write("DRUMS.L", DRUMS_RULES)
        for args, loads in ((["DRUMS.L"], False), (["--dry-run", "--midi-out", "DRUMS.L"], False),
                            (["--midi-ports"], True)):
            with self.subTest(args):
                result = self.run_tovra(*args, env=self.environment(LD_DEBUG="files"))
                self.assertEqual("tovra-midiout.so" in result.stderr, loads, args)
                self.assertEqual("librtmidi" in result.stderr, loads, args)
        os.remove(os.path.join(self.folder, "DRUMS.mid"))
        result = self.run_tovra("--dry-run", "--midi-out", "--midi-clock", "DRUMS.L", env=self.environment())
        self.assertEqual(result.code, 0, result.stderr)
        self.assertIn("would play DRUMS.mid to the virtual port tovra:out with MIDI clock", result.stderr)
        self.assertFalse(result.exists("DRUMS.mid"))


class MidiOutOptions(TovraTestCase):
    def test_the_options_and_a_build_without_midi_output(self):
        self.write("DRUMS.L", DRUMS_RULES)
        cases = [
            (["--play", "--midi-out", "DRUMS.L"], 2, "--play and --midi-out both play the piece in real time"),
            (["--midi-ports=x"], 2, "option --midi-ports takes no value"),
            (["--variations=2", "--seed=3", "--midi-out", "DRUMS.L"], 2, "--variations cannot go with --midi-out"),
            (["--midi-clock=24", "DRUMS.L"], 2, "option --midi-clock takes no value"),
            (["--midi-clock", "DRUMS.L"], 0, "--midi-clock without --midi-out sends nothing; ignored"),
            (["--strict", "--midi-clock", "DRUMS.L"], 1, "--midi-clock without --midi-out"),
        ]
        for args, code, said in cases:
            with self.subTest(args):
                result = self.run_tovra(*args)
                self.assertEqual(result.code, code, result.stderr)
                self.assertIn(said, result.stderr)
        result = self.run_tovra("--help")
        for option in ("--midi-out[=PORT]", "--midi-clock", "--midi-ports"):
            self.assertIn("\n  " + option + " ", result.stdout)
        for args, written in ((["--midi-ports"], False), (["--midi-out", "DRUMS.L"], True)):
            with self.subTest(args):
                if os.path.exists(os.path.join(self.folder, "DRUMS.mid")):
                    os.remove(os.path.join(self.folder, "DRUMS.mid"))
                result = self.run_tovra(*args, binary=WITHOUT_MIDIOUT)
                self.assertEqual(result.code, 1, result.stderr)
                self.assertIn("tovra: this build of tovra has no MIDI output (it was built without RtMidi; "
                              "Debian: librtmidi-dev)\n", result.stderr)
                self.assertEqual(result.exists("DRUMS.mid"), written)


if __name__ == "__main__":
    unittest.main()
