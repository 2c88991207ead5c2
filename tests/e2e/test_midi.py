"""The MIDI file of whole runs, read back with midicsv and mido: tracks per channel and per
instrument, the conductor track, the tempo, and what happens to the file when it cannot be
written."""

import csv
import os
import stat
import unittest

import tovra_e2e
from tovra_e2e import EXAMPLES, TovraTestCase, strip_banner

# Every note alike: pitch offset 0 (note 60 before transposition), 48 ticks, velocity 64.
FLAT_MAP = "pspread = 0\ndspread = 0\nvspread = 0\n"
NOTE = 48

# Runs with the file-size limit the tests set; the signal a write beyond it raises is ignored so
# that the write fails with EFBIG instead of killing the program.
LIMITED = ["sh", "-c", 'trap "" XFSZ; exec prlimit --fsize=2048 "$@"', "limited"]


def on(time, channel, note=60, velocity=64):
    return ("on", time, channel, note, velocity)


def off(time, channel, note=60):
    return ("off", time, channel, note)


def program(time, channel, number):
    return ("program", time, channel, number)


def note(time, channel, pitch=60):
    """A flat note: its note-on and its note-off."""
    return [on(time, channel, pitch), off(time + NOTE, channel, pitch)]


def midicsv_tracks(text):
    """The channel, tempo and text events of each track in midicsv's reading."""
    header = None
    tracks = {}
    for row in csv.reader(text.splitlines(), skipinitialspace=True):
        track, time, kind = int(row[0]), int(row[1]), row[2]
        if kind == "Header":
            header = (int(row[3]), int(row[4]), int(row[5]))
        elif kind == "Start_track":
            tracks[track] = []
        elif kind == "Note_on_c":
            tracks[track].append(on(time, int(row[3]), int(row[4]), int(row[5])))
        elif kind == "Note_off_c":
            tracks[track].append(off(time, int(row[3]), int(row[4])))
        elif kind == "Program_c":
            tracks[track].append(program(time, int(row[3]), int(row[4])))
        elif kind == "Tempo":
            tracks[track].append(("tempo", time, int(row[3])))
        elif kind == "Text_t":
            tracks[track].append(("text", time, row[3]))
        elif kind not in ("End_track", "End_of_file"):
            raise AssertionError("unexpected event " + repr(row))
    return header, [tracks[t] for t in sorted(tracks)]


def mido_tracks(data):
    """The same events in mido's reading."""
    tracks = []
    for track in data["tracks"]:
        events = []
        for e in track:
            kind = e["type"]
            if kind == "note_on":
                events.append(on(e["time"], e["channel"], e["note"], e["velocity"]))
            elif kind == "note_off":
                events.append(off(e["time"], e["channel"], e["note"]))
            elif kind == "program_change":
                events.append(program(e["time"], e["channel"], e["program"]))
            elif kind == "set_tempo":
                events.append(("tempo", e["time"], e["tempo"]))
            elif kind == "text":
                events.append(("text", e["time"], e["text"]))
            elif kind != "end_of_track":
                raise AssertionError("unexpected event " + repr(e))
        tracks.append(events)
    return (data["type"], len(data["tracks"]), data["ticks"]), tracks


class MidiCase(TovraTestCase):
    def read_midi(self, path):
        """The tracks of the file; both readers must parse it and agree event for event."""
        reading = tovra_e2e.read_midi(self, path)
        header, tracks = midicsv_tracks(reading.text)
        self.assertEqual((header, tracks), mido_tracks(reading.mido), "midicsv and mido disagree on " + path)
        self.assertEqual(header, (1, len(tracks), 96))
        return tracks

    def prepare(self, axiom, map_text=FLAT_MAP, depth=0, rules=(), name="R"):
        """Writes the rule file NAME.L and the map file m.ini."""
        self.write(name + ".L", "%d\n90\n10\n%s\n%s@\n" % (depth, axiom, "".join(r + "\n" for r in rules)))
        self.write("m.ini", map_text)

    def compose(self, axiom, *options, map_text=FLAT_MAP, depth=0, rules=(), name="R", prefix=None):
        self.prepare(axiom, map_text, depth, rules, name)
        return self.run_tovra("-im.ini", *options, name + ".L", prefix=prefix)

    def assertNormalEnd(self, result, code=0):
        self.assertEqual(result.code, code, result.stdout + result.stderr)
        self.assertTrue(result.stdout.endswith("\nExiting Tovra\n"), result.stdout[-300:])

    def stray_files(self):
        return sorted(n for n in os.listdir(self.folder) if n.startswith(".tovra"))


class Tracks(MidiCase):
    def test_tracks_per_channel_and_per_instrument(self):
        hand_out = [0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 0]
        cases = [
            ("a list per channel, each on its own channel", "FF*(3)F*(6)F", False,
             [[program(0, 0, 0)] + note(0, 0) + note(NOTE, 0),
              [program(2 * NOTE, 2, 0)] + note(2 * NOTE, 2),
              [program(3 * NOTE, 5, 0)] + note(3 * NOTE, 5)]),
            ("instruments on one channel share its track; repeated programs written once",
             "c(3)FFc(7)Ft(2)c(3)F", False,
             [[program(0, 0, 3)] + note(0, 0) + note(NOTE, 0) + [program(2 * NOTE, 0, 7)] + note(2 * NOTE, 0)
              + [program(3 * NOTE, 0, 3)] + note(3 * NOTE, 0, 62)]),
            ("split: a track per instrument, each with its program at the start",
             "c(3)FFc(7)Ft(2)c(3)F", True,
             [[program(0, 0, 3)] + note(0, 0) + note(NOTE, 0) + note(3 * NOTE, 0, 62),
              [program(0, 1, 7)] + note(2 * NOTE, 1)]),
            ("split: channels are handed out in list order, not in time order",
             "F*(3)c(4)F*(1)c(9)F", True,
             [[program(0, 0, 0)] + note(0, 0),
              [program(0, 1, 9)] + note(2 * NOTE, 1),
              [program(0, 2, 4)] + note(NOTE, 2)]),
            ("split: a brace voice on its own list plays alongside",
             "{(2)c(4)FF}c(9)F", True,
             [[program(0, 0, 9)] + note(0, 0),
              [program(0, 1, 4)] + note(0, 1) + note(NOTE, 1)]),
            ("split: the percussion list stays on channel 9",
             "*(10)c(5)FF*(1)c(5)F*(10)c(6)F", True,
             [[program(0, 0, 5)] + note(2 * NOTE, 0),
              [program(0, 9, 5)] + note(0, 9) + note(NOTE, 9),
              [program(0, 9, 6)] + note(3 * NOTE, 9)]),
            ("split: thirteen programs get channels 0 to 8, 10, 12, 14 and 0 again",
             "".join("c(%d)F" % (i + 1) for i in range(13)), True,
             [[program(0, hand_out[i], i + 1)] + note(i * NOTE, hand_out[i]) for i in range(13)]),
        ]
        for name, axiom, split, expected in cases:
            with self.subTest(name):
                result = self.compose(axiom, *(["-t"] if split else []))
                self.assertNormalEnd(result)
                tracks = self.read_midi(result.path("R.mid"))
                self.assertEqual(tracks[0], [
                    ("text", 0, "Tovra v0.7CL: R.L : recursions=0, angle=90.00, Map file: m.ini "),
                    ("tempo", 0, 500000)])
                self.assertEqual(tracks[1:], expected)

    def test_no_notes_give_only_the_conductor_track(self):
        for split in (False, True):
            with self.subTest(split=split):
                result = self.compose("+f-", *(["-t"] if split else []))
                self.assertNormalEnd(result)
                self.assertIn("\nSaving midi interpretation to R.mid\n", result.stdout)
                tracks = self.read_midi(result.path("R.mid"))
                self.assertEqual(len(tracks), 1)
                self.assertEqual([e[0] for e in tracks[0]], ["text", "tempo"])

    def test_split_tracks_hold_the_same_notes(self):
        """Splitting moves notes between tracks and channels, never changes their times."""
        os.symlink(os.path.join(EXAMPLES, "trio.l"), os.path.join(self.folder, "trio.l"))
        os.symlink(os.path.join(EXAMPLES, "trio.ini"), os.path.join(self.folder, "trio.ini"))
        plain = self.run_tovra("-itrio.ini", "-fplain", "trio.l")
        split = self.run_tovra("-itrio.ini", "-fsplit", "-t", "trio.l")
        self.assertNormalEnd(plain)
        self.assertNormalEnd(split)
        plain_tracks = self.read_midi(plain.path("plain.mid"))
        split_tracks = self.read_midi(split.path("split.mid"))
        self.assertGreater(len(split_tracks), len(plain_tracks))

        def notes(tracks):
            return sorted((e[1], e[3], e[4]) for t in tracks[1:] for e in t if e[0] == "on")

        self.assertGreater(len(notes(plain_tracks)), 50)
        self.assertEqual(notes(plain_tracks), notes(split_tracks))
        for track in split_tracks[1:]:
            self.assertEqual(track[0][:2], ("program", 0))
            self.assertEqual([e for e in track if e[0] == "program"], [track[0]])
            self.assertEqual({e[2] for e in track}, {track[0][2]})
            self.assertEqual(sum(e[0] == "on" for e in track), sum(e[0] == "off" for e in track))


class ConductorTrack(MidiCase):
    def test_text_event(self):
        text = "Tovra v0.7CL: R.L : recursions=%s, angle=90.00, Map file: m.ini "
        cases = [
            ("written by default", FLAT_MAP, (), [("text", 0, text % "0")]),
            ("writeparameters off", FLAT_MAP + "writeparameters = off\n", (), []),
            ("writeparameters no", FLAT_MAP + "writeparameters=No\n", (), []),
            ("any other word leaves it on", FLAT_MAP + "writeparameters = false\n", (), [("text", 0, text % "0")]),
            ("recursions from -r", FLAT_MAP, ("-r2",), [("text", 0, text % "2")]),
        ]
        for name, map_text, options, expected in cases:
            with self.subTest(name):
                result = self.compose("F", *options, map_text=map_text)
                self.assertNormalEnd(result)
                tracks = self.read_midi(result.path("R.mid"))
                self.assertEqual(tracks[0], expected + [("tempo", 0, 500000)])

    def test_text_names_base_names_of_rule_and_map_files(self):
        self.write("rules/deep/Song.L", "0\n22.5\nF\n@\n")
        self.write("maps/My.ini", FLAT_MAP)
        result = self.run_tovra("-imaps/My.ini", "-fout", "rules/deep/Song.L")
        self.assertNormalEnd(result)
        tracks = self.read_midi(result.path("out.mid"))
        self.assertEqual(tracks[0][0], ("text", 0, "Tovra v0.7CL: Song.L : recursions=0, angle=22.50, Map file: My.ini "))

    def test_text_marks_a_mutated_rule_set(self):
        # Whether the mutations take depends on the clock; the text must say what happened.
        for attempt in range(4):
            result = self.compose("F", "-m5", depth=2, rules=("F=F[+F]F[-F]",), name="M%d" % attempt)
            self.assertNormalEnd(result)
            mutated = "\nSaving mutated rules to M%d.mx\n" % attempt in result.stdout
            tracks = self.read_midi(result.path("M%d.mid" % attempt))
            self.assertEqual(tracks[0][0][2].startswith("Tovra v0.7CL: M%d.L (mutated): " % attempt), mutated,
                             tracks[0][0])
            self.assertEqual(tracks[0][0][2].startswith("Tovra v0.7CL: M%d.L : " % attempt), not mutated)
            if mutated:
                return
        self.fail("no mutation took in four runs of five mutations")

    def test_tempo(self):
        cases = [("default", "", 500000), ("90", "tempo = 90\n", 666666), ("4", "tempo = 4\n", 15000000),
                 ("3 is slower than the format carries", "tempo = 3\n", 0xFFFFFF),
                 ("1", "tempo = 1\n", 0xFFFFFF),
                 ("above 60000000 gives 0", "tempo = 60000001\n", 0),
                 ("0 is refused: default kept", "tempo = 0\n", 500000)]
        for name, line, value in cases:
            with self.subTest(name):
                result = self.compose("F", map_text=FLAT_MAP + line + "writeparameters = off\n")
                self.assertNormalEnd(result)
                tracks = self.read_midi(result.path("R.mid"))
                self.assertEqual(tracks[0], [("tempo", 0, value)])


class FileFailures(MidiCase):
    def test_target_that_cannot_be_written_is_not_opened(self):
        cases = [
            ("a directory of the target's name", (), lambda: os.mkdir(os.path.join(self.folder, "R.mid"))),
            ("a folder under /proc", ("-f/proc/tovra-e2e",), None),
            ("a missing folder", ("-fmissing/out",), None),
            ("a name too long for the file system", ("-f" + "n" * 300,), None),
        ]
        for name, options, prepare in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                if prepare:
                    prepare()
                before = sorted(os.listdir(self.folder))
                result = self.compose("FF", *options)
                self.assertNormalEnd(result, code=1)  # the run goes on to its end, but wrote no MIDI file
                after = strip_banner(result.stdout)
                self.assertIn("\nUnable to open file for writing.\n\nExiting Tovra\n", after)
                self.assertNotIn("Saving midi", after)
                self.assertIn("\nUnable to open file for writing.\n", result.log)
                self.assertEqual(sorted(os.listdir(self.folder)), sorted(before + ["R.L", "m.ini", "TOVRA.LOG"]))
                if prepare:
                    self.assertTrue(os.path.isdir(os.path.join(self.folder, "R.mid")))

    def test_full_file_system_leaves_the_earlier_file(self):
        # The file is refused both when it fits the output buffer (at the end of a track) and
        # when it is longer than the buffer (in the middle of a track).
        cases = [("256 notes", 8), ("16384 notes", 14)]
        for name, depth in cases:
            with self.subTest(name):
                earlier = self.write("R.mid", b"earlier file")
                os.chmod(earlier, 0o640)
                result = self.compose("F", depth=depth, rules=("F=FF",), prefix=LIMITED)
                self.assertEqual(result.code, 1, result.stdout + result.stderr)
                self.assertTrue(result.stdout.endswith(
                    "\nSaving midi interpretation to R.mid\n\nError writing MIDI file R.mid: error writing\n"),
                    result.stdout[-300:])
                self.assertTrue(result.log.endswith("\nError writing MIDI file R.mid: error writing\n"))
                self.assertEqual(result.read("R.mid", "rb"), b"earlier file")
                self.assertEqual(stat.S_IMODE(os.stat(earlier).st_mode), 0o640)
                self.assertEqual(self.stray_files(), [])

    def test_file_that_fits_the_limit_is_written(self):
        result = self.compose("FFFF")
        self.assertNormalEnd(result)
        limited = self.compose("FFFF", "-flimited", prefix=LIMITED)
        self.assertNormalEnd(limited)
        self.assertEqual(self.read_midi(result.path("R.mid")), self.read_midi(limited.path("limited.mid")))

    def test_gap_too_long_for_the_format_fails_the_save(self):
        # A duration factor of 10000000 makes a note of 480000000 ticks, beyond 2^28 - 1.
        self.write("R.mid", b"earlier file")
        result = self.compose("d(10000000)FF")
        self.assertEqual(result.code, 1, result.stdout + result.stderr)
        self.assertTrue(result.stdout.endswith(
            "\nSaving midi interpretation to R.mid\n\nError writing MIDI file R.mid: "
            "delta time too large for a MIDI file\n"), result.stdout[-300:])
        self.assertEqual(result.read("R.mid", "rb"), b"earlier file")
        self.assertEqual(self.stray_files(), [])

    def test_longest_gap_the_format_carries_is_written(self):
        # 2796202 x 4 x 96 / 8 = 134217696 ticks a note: two notes end just below 2^28.
        result = self.compose("d(2796202)FF")
        self.assertNormalEnd(result)
        tracks = self.read_midi(result.path("R.mid"))
        length = 134217696
        self.assertEqual(tracks[1], [program(0, 0, 0), on(0, 0), off(length, 0), on(length, 0),
                                     off(2 * length, 0)])

    def test_a_piece_past_the_tick_clock_says_from_which_note_on_it_wrapped(self):
        # 134217696 ticks a note: the 33rd note ends past 2^32 ticks, so its note-off and every
        # later note lie at wrapped times. The clock keeps its wrap; standard error says so.
        # A rest that carries the time past the limit names the first note after it.
        cases = [("notes", "d(2796202)" + "F" * 40, 33, 40), ("a rest", "d(2796202)" + "F" * 32 + "fF", 33, 33),
                 ("no wrap", "d(2796202)" + "F" * 32, 0, 32)]
        for name, axiom, wrapped, notes in cases:
            with self.subTest(name):
                result = self.compose(axiom)
                self.assertNormalEnd(result)
                lines = [line for line in result.stderr.splitlines() if "tick clock" in line]
                if wrapped:
                    self.assertEqual(lines, ["tovra: the piece is longer than the tick clock's 2^32 ticks: from note "
                                             "%d of %d on, its times have wrapped round to the start, and those notes "
                                             "are placed among the earliest ones" % (wrapped, notes)])
                else:
                    self.assertEqual(lines, [])
                self.assertNotIn("tick clock", result.stdout + result.log)
                tracks = self.read_midi(result.path("R.mid"))
                self.assertEqual(sum(1 for e in tracks[1] if e[0] == "on"), notes)
                quiet = self.compose(axiom, "--quiet")
                self.assertEqual(quiet.stderr, "")

    def test_replaced_file_keeps_its_permissions(self):
        for mode in (0o600, 0o644, 0o755):
            with self.subTest(mode=oct(mode)):
                path = self.write("R.mid", b"earlier file")
                os.chmod(path, mode)
                result = self.compose("FF")
                self.assertNormalEnd(result)
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode)
                self.assertEqual(len(self.read_midi(path)), 2)
                self.assertEqual(self.stray_files(), [])


if __name__ == "__main__":
    unittest.main()
