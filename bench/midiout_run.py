"""--midi-out the whole way: the real tovra binary plays a long piece with --midi-clock to
jack_midi_dump on a JACK server with the dummy driver (started here under a private name, stopped
by its PID). Each message's arrival, in the server's frames, against its time in the file: the
jitter (the spread of the offsets) and the drift (the offsets of the last tenth of the piece less
those of the first tenth). The offsets include JACK's own step: messages leave at the start of a
period (256 frames at 48 kHz, 5.3 ms).

    python3 bench/midiout_run.py BUILD_FOLDER [RULEFILE MAPFILE]

Default piece: examples/hilbert3d.l with its map (1:46 at 192 beats a minute, 77 clock messages a
second). Prints the figures; always ends with status 0 unless something could not run."""

import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

import mido

RATE = 48000
PERIOD = 256


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    here = os.path.dirname(os.path.abspath(__file__))
    examples = os.path.join(here, "..", "examples")
    rules = sys.argv[2] if len(sys.argv) > 2 else os.path.join(examples, "hilbert3d.l")
    maps = sys.argv[3] if len(sys.argv) > 3 else os.path.join(examples, "hilbert3d.ini")
    for tool in ("jackd", "jack_midi_dump", "jack_lsp", "jack_wait"):
        if not shutil.which(tool):
            print("midiout_run: %s is missing (Debian: jackd2)" % tool, file=sys.stderr)
            return 1
    work = tempfile.mkdtemp(prefix="tovra-midiout-bench-")
    environment = dict(os.environ, JACK_DEFAULT_SERVER="tovra-bench-%d" % os.getpid(), JACK_NO_START_SERVER="1")
    server = subprocess.Popen(["jackd", "--no-realtime", "--sync", "-d", "dummy", "-r", str(RATE), "-p", str(PERIOD)],
                              env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    monitor = None
    try:
        subprocess.run(["jack_wait", "-n", "wait-%d" % os.getpid(), "-w", "-t", "20"], env=environment, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        # Into a file: a pipe left unread while the piece plays would fill and lose messages.
        dump_file = open(os.path.join(work, "dump.txt"), "w+b")
        monitor = subprocess.Popen(["jack_midi_dump", "-a"], env=environment, stdout=dump_file,
                                   stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while "midi-monitor:input" not in subprocess.run(["jack_lsp"], env=environment, stdout=subprocess.PIPE,
                                                         stderr=subprocess.DEVNULL).stdout.decode():
            if time.monotonic() > deadline:
                raise RuntimeError("jack_midi_dump's port never appeared")
            time.sleep(0.05)
        shutil.copy(rules, os.path.join(work, "piece.l"))
        shutil.copy(maps, os.path.join(work, "piece.ini"))
        played = subprocess.run([os.path.join(build, "tovra"), "-ipiece.ini", "--seed=1", "--midi-out=midi-monitor",
                                 "--midi-clock", "piece.l"], cwd=work, env=environment, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=3600)
        if played.returncode != 0:
            raise RuntimeError(played.stderr.decode())
        time.sleep(0.3)
        monitor.send_signal(signal.SIGINT)
        monitor.wait(timeout=60)
        dump_file.seek(0)
        dump = dump_file.read().decode()
        dump_file.close()
        received = []  # (seconds, status byte)
        for line in dump.splitlines():
            match = re.match(r"^\s*(\d+):\s([0-9a-f]{2})", line)
            if match:
                received.append((int(match.group(1)) / RATE, int(match.group(2), 16)))

        midi = mido.MidiFile(os.path.join(work, "piece.mid"))
        due = []
        elapsed = 0.0
        for message in midi:  # mido plays the tracks merged, with times in seconds
            elapsed += message.time
            if not message.is_meta:
                due.append(elapsed)
        ticks = midi.ticks_per_beat
        tempo = next(m.tempo for track in midi.tracks for m in track if m.type == "set_tempo")
        last_tick = max(sum(m.time for m in track) for track in midi.tracks)
        clocks = last_tick * 24 // ticks + 1
        print("MIDI output through JACK (dummy driver, %d frames at %d Hz): %s" % (PERIOD, RATE,
                                                                                    os.path.basename(rules)))
        print("  received %d messages, %d channel messages in the file, %d clock messages expected (+ Start, Stop)"
              % (len(received), len(due), clocks))
        channel = [t for t, status in received if status < 0xF0]
        if len(channel) != len(due):
            print("  the channel messages received (%d) are not the file's (%d)" % (len(channel), len(due)))
            return 0
        offsets = [(arrived - channel[0]) - (wanted - due[0]) for arrived, wanted in zip(channel, due)]
        tenth = max(1, len(offsets) // 10)
        first = statistics.mean(offsets[:tenth]) * 1e3
        last = statistics.mean(offsets[-tenth:]) * 1e3
        print("  span: %.3f s received, %.3f s in the file" % (channel[-1] - channel[0], due[-1] - due[0]))
        print("  offset ms: mean %.2f, standard deviation %.2f, smallest %.2f, largest %.2f"
              % (statistics.mean(offsets) * 1e3, statistics.pstdev(offsets) * 1e3, min(offsets) * 1e3,
                 max(offsets) * 1e3))
        print("  drift: last tenth %.2f ms - first tenth %.2f ms = %.2f ms over %.0f s"
              % (last, first, last - first, due[-1] - due[0]))
        clock_times = [t for t, status in received if status == 0xF8]
        if len(clock_times) > 1:
            interval = (clock_times[-1] - clock_times[0]) / (len(clock_times) - 1)
            print("  clock: %d received, mean interval %.4f ms against %.4f ms at the tempo"
                  % (len(clock_times), interval * 1e3, tempo / 24 / 1e3))
    finally:
        if monitor is not None and monitor.poll() is None:
            monitor.kill()
            monitor.wait()
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
