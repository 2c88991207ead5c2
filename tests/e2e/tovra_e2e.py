"""Shared helpers of the end-to-end tests: run the real tovra binary in a fresh temporary folder
and read what it wrote. MIDI files are read with two independent readers, midicsv and mido."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

TOVRA = os.environ.get("TOVRA") or os.path.join(os.path.dirname(__file__), "..", "..", "build", "tovra")
TOVRA_PRODUCTION_FILE = os.environ.get("TOVRA_PRODUCTION_FILE") or os.path.join(
    os.path.dirname(TOVRA), "tests", "tovra_production_file")
SOURCE = os.environ.get("TOVRA_SOURCE") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
EXAMPLES = os.path.join(SOURCE, "examples")
# Set when the binary is built with AddressSanitizer: tests that limit virtual memory (ulimit -v)
# cannot run then, since the sanitizer reserves a huge address space at start-up.
SANITIZED = os.environ.get("TOVRA_SANITIZED", "0") == "1"


class Result:
    def __init__(self, completed, folder):
        self.code = completed.returncode
        self.stdout = completed.stdout.decode("latin-1")
        self.stderr = completed.stderr.decode("latin-1")
        self.folder = folder

    def path(self, name):
        return os.path.join(self.folder, name)

    def exists(self, name):
        return os.path.exists(self.path(name))

    def read(self, name, mode="r"):
        with open(self.path(name), mode + ("" if "b" in mode else ""), **({} if "b" in mode else {"encoding": "latin-1"})) as f:
            return f.read()

    @property
    def log(self):
        return self.read("TOVRA.LOG")


class TovraTestCase(unittest.TestCase):
    """Each test gets a fresh folder (self.folder) that is removed afterwards."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tovra-e2e-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def write(self, name, text, mode="w"):
        path = os.path.join(self.folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(text, bytes):
            with open(path, "wb") as f:
                f.write(text)
        else:
            with open(path, mode, encoding="latin-1") as f:
                f.write(text)
        return path

    def run_tovra(self, *args, binary=None, faketime=None, stdin=subprocess.DEVNULL, timeout=120, env=None,
                  prefix=None):
        command = [binary or TOVRA] + list(args)
        if faketime is not None:
            command = ["faketime", "-f", faketime] + command
        if prefix is not None:
            command = list(prefix) + command
        completed = subprocess.run(command, cwd=self.folder, stdin=stdin, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, timeout=timeout, env=env)
        return Result(completed, self.folder)


class WatchedProgramCase(TovraTestCase):
    """A test that runs the program in the background (self.process, standard error in err.txt of
    the folder) and waits on what it writes; the process is killed if the test leaves it running."""

    def setUp(self):
        super().setUp()
        self.process = None

    def tearDown(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)
        super().tearDown()

    def save(self, name, text):
        """As an editor saves: a new file renamed over the old one (name within the folder, or a path)."""
        path = os.path.join(self.folder, name)
        with open(path + ".new", "w", encoding="latin-1") as f:
            f.write(text)
        os.replace(path + ".new", path)

    def stderr_text(self):
        with open(os.path.join(self.folder, "err.txt"), encoding="latin-1") as f:
            return f.read()

    def until(self, condition, seconds, what):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if condition():
                return
            self.assertIsNone(self.process.poll(), "the loop ended while waiting for %s: %s" % (what, self.stderr_text()))
            time.sleep(0.02)
        self.fail("not within %.1f s: %s; standard error: %s" % (seconds, what, self.stderr_text()))


BANNER_PREFIX = "\n\nTOVRA version 0.7CL. Build date: "
BANNER_SUFFIX = ". \nRun without a rulefile name to see command line use\n"


def strip_banner(text):
    """The text after the banner (whose build date varies)."""
    assert text.startswith(BANNER_PREFIX), repr(text[:80])
    at = text.index(BANNER_SUFFIX)
    return text[at + len(BANNER_SUFFIX):]


# ---- independent MIDI readers -------------------------------------------------------------

def midicsv_text(path):
    """midicsv's strict reading of the file as text. Raises when midicsv fails."""
    completed = subprocess.run(["midicsv", "-v", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if completed.returncode != 0:
        raise AssertionError("midicsv failed: " + completed.stderr.decode("latin-1"))
    return completed.stdout.decode("latin-1")


def midicsv_rows(path, text=None):
    """Rows of midicsv's reading: lists of stripped fields."""
    text = midicsv_text(path) if text is None else text
    return [[field.strip() for field in line.split(",")] for line in text.splitlines()]


def midicsv_notes(path, rows=None):
    """(track, absolute time, channel, note, velocity) of each Note_on_c with velocity > 0."""
    rows = midicsv_rows(path) if rows is None else rows
    return [(int(row[0]), int(row[1]), int(row[3]), int(row[4]), int(row[5])) for row in rows
            if len(row) >= 6 and row[2] == "Note_on_c" and int(row[5]) > 0]


def midicsv_programs(path):
    """(track, absolute time, channel, program) of each Program_c."""
    return [(int(r[0]), int(r[1]), int(r[3]), int(r[4])) for r in midicsv_rows(path)
            if len(r) >= 5 and r[2] == "Program_c"]


try:
    import mido  # Debian's python3-mido; read in this process, no interpreter started per file
except ImportError:  # another Python without mido: read through Debian's /usr/bin/python3
    mido = None


def _mido_summary(midi_file):
    tracks = []
    for track in midi_file.tracks:
        t = 0
        events = []
        for m in track:
            t += m.time
            d = {"type": m.type, "time": t}
            for k in ("channel", "note", "velocity", "program", "tempo", "text"):
                if hasattr(m, k):
                    d[k] = getattr(m, k)
            events.append(d)
        tracks.append(events)
    return {"type": midi_file.type, "ticks": midi_file.ticks_per_beat, "tracks": tracks, "length": midi_file.length}


MIDO_SCRIPT = r"""
import json, sys
import mido
sys.path.insert(0, sys.argv[2])
from tovra_e2e import _mido_summary
print(json.dumps(_mido_summary(mido.MidiFile(sys.argv[1]))))
"""


def mido_read(path):
    """The file as mido reads it: {"type", "ticks", "tracks": [[{type, time (absolute), ...}]], "length"}.
    Raises AssertionError when mido refuses the file."""
    if mido is not None:
        try:
            return _mido_summary(mido.MidiFile(path))
        except Exception as error:  # mido's own errors are of several kinds
            raise AssertionError("mido failed: %r" % error)
    import json
    completed = subprocess.run(["/usr/bin/python3", "-c", MIDO_SCRIPT, path, os.path.dirname(os.path.abspath(__file__))],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if completed.returncode != 0:
        raise AssertionError("mido failed: " + completed.stderr.decode("latin-1"))
    return json.loads(completed.stdout.decode("utf-8"))


def mido_notes(path, data=None):
    """(track counted from 1 as midicsv does, absolute time, channel, note, velocity) of each
    note_on with velocity > 0."""
    data = mido_read(path) if data is None else data
    return [(i + 1, e["time"], e["channel"], e["note"], e["velocity"])
            for i, track in enumerate(data["tracks"]) for e in track
            if e["type"] == "note_on" and e["velocity"] > 0]


class MidiReading:
    """One reading of a file by each reader: midicsv's text and rows, mido's summary, and the
    sounding notes both agree on."""

    def __init__(self, testcase, path):
        self.text = midicsv_text(path)
        self.rows = midicsv_rows(path, self.text)
        self.mido = mido_read(path)
        self.notes = midicsv_notes(path, self.rows)
        testcase.assertEqual(self.notes, mido_notes(path, self.mido), "midicsv and mido disagree on " + path)


def read_midi(testcase, path):
    """Both readers parse the file once and agree on every sounding note."""
    return MidiReading(testcase, path)


def check_midi(testcase, path):
    """Both readers parse the file and agree on every sounding note; returns the notes."""
    return read_midi(testcase, path).notes
