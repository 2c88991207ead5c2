"""The map file changes the music: the real binary renders a rule file under different maps and the
MIDI files are read back with midicsv and mido."""

import os
import unittest

from tovra_e2e import TovraTestCase, check_midi, read_midi, strip_banner

# Moves along y with turns: x, the forward vector and the step vary, so pitch and velocity spread.
PLANT = "2\n30\nF\nF=F[+F]F\n"
# Four moves straight along y: every mapped quantity but y is constant, so each note is the centre
# note 60 with velocity 64 and the base duration.
STRAIGHT = "0\n30\nFFFF\n"


class Render:
    def __init__(self, testcase, result, midi):
        self.result = result
        reading = read_midi(testcase, midi)
        self.notes = reading.notes  # (track, time, channel, note, velocity)
        self.rows = reading.rows
        self.mido = reading.mido
        with open(midi, "rb") as f:
            self.bytes = f.read()

    def pitches(self):
        return [n[3] for n in self.notes]

    def tempo_rows(self):
        return [int(r[3]) for r in self.rows if len(r) >= 4 and r[2] == "Tempo"]

    def mido_tempos(self):
        return [e["tempo"] for t in self.mido["tracks"] for e in t if e["type"] == "set_tempo"]

    def text_rows(self):
        return [r for r in self.rows if len(r) >= 3 and r[2] == "Text_t"]

    def mido_texts(self):
        return [e["text"] for t in self.mido["tracks"] for e in t if e["type"] == "text"]

    def durations(self):
        """(start, note, ticks) of each note, as midicsv's note-on and note-off rows give them;
        mido's reading must agree."""
        def from_events(events):
            out, pending = [], {}
            for time, on, channel, note in events:
                if on:
                    pending.setdefault((channel, note), []).append(len(out))
                    out.append((time, note))
                else:
                    index = pending[(channel, note)].pop(0)
                    start, n = out[index]
                    out[index] = (start, n, time - start)
            return out

        csv_events = []
        for r in self.rows:
            if len(r) >= 6 and r[2] in ("Note_on_c", "Note_off_c"):
                on = r[2] == "Note_on_c" and int(r[5]) > 0
                csv_events.append((int(r[1]), on, int(r[3]), int(r[4])))
        mido_events = []
        for track in self.mido["tracks"]:
            for e in track:
                if e["type"] in ("note_on", "note_off"):
                    on = e["type"] == "note_on" and e["velocity"] > 0
                    mido_events.append((e["time"], on, e["channel"], e["note"]))
        a, b = from_events(csv_events), from_events(mido_events)
        assert a == b, (a, b)
        return a


class MapFile(TovraTestCase):
    def render(self, map_text=None, rule=PLANT, args=(), map_name="tovra.ini"):
        """Runs the rule file MYLSYS01.L under map_text (written to map_name; None: no map file)."""
        self.write("MYLSYS01.L", rule)
        map_path = os.path.join(self.folder, map_name)
        if map_text is None:
            if os.path.isfile(map_path):
                os.remove(map_path)
        else:
            self.write(map_name, map_text)
        result = self.run_tovra(*args, "MYLSYS01.L")
        self.assertEqual(result.code, 0, result.stdout + result.stderr)
        self.assertTrue(strip_banner(result.stdout).endswith("\nExiting Tovra\n"), result.stdout)
        return Render(self, result, result.path("MYLSYS01.mid"))

    def test_tempo(self):
        cases = [
            ("none", None, 500000),
            ("ninety", "tempo = 90\n", 666666),
            ("comment after the value", "tempo = 90# ninety\n", 666666),
            ("key in capitals, no blanks", "TEMPO=90\n", 666666),
            ("blanks inside the key", "t e m p o = 90\n", 666666),
            ("carriage return line ends", "# map\r\ntempo = 90\r\n", 666666),
            ("seven", "tempo = 7\n", 8571428),
            ("zero ignored", "tempo = 0\n", 500000),
            ("negative ignored", "tempo = -60\n", 500000),
            ("not a number ignored", "tempo = fast\n", 500000),
            ("zero keeps the earlier tempo", "tempo = 90\ntempo = 0\n", 666666),
            ("in another map's section", "mapnumber = 5\ntempo = 90\n", 666666),
            ("@ ends the map", "tempo = 90\n@\ntempo = 60\n", 666666),
            ("nothing read after @", "  @\ntempo = 90\n", 500000),
            ("a long comment line is one comment", "#" + "x" * 253 + "tempo = 90\n", 500000),
            ("a long line is one setting", "tempo = 90" + " " * 300 + "\n", 666666),
            ("line without =", "tempo 90\n", 500000),
        ]
        for name, text, microseconds in cases:
            with self.subTest(name):
                render = self.render(text)
                self.assertEqual(render.tempo_rows(), [microseconds], name)
                self.assertEqual(render.mido_tempos(), [microseconds], name)

    def test_parameters_text(self):
        cases = [
            ("default", None, True),
            ("off", "writeparameters = off\n", False),
            ("n in capitals", "WriteParameters = N\n", False),
            ("0", "writeparameters=0\n", False),
            ("false leaves it on", "writeparameters = false\n", True),
            ("on", "writeparameters = off\nwriteparameters = on\n", True),
        ]
        for name, text, shown in cases:
            with self.subTest(name):
                render = self.render(text)
                self.assertEqual(len(render.text_rows()), 1 if shown else 0, name)
                self.assertEqual(len(render.mido_texts()), 1 if shown else 0, name)
                self.assertEqual(render.tempo_rows(), [500000], name)  # the tempo is written either way
                self.assertEqual(len(render.notes), 9, name)
        self.assertTrue(self.render(None).mido_texts()[0].endswith(", Map file: tovra.ini "))

    def test_transpose_shifts_every_note(self):
        base = self.render(None)
        self.assertGreater(len(set(base.pitches())), 2)
        for name, text, shift in [("up", "transpose = 5\n", 5), ("down", "transpose = -7 # a fifth\n", -7),
                                  ("mapnumber 12 fills map 0", "mapnumber = 12\ntranspose = 2\n", 2),
                                  ("mapnumber -1 fills map 0", "mapnumber = -1\ntranspose = 2\n", 2),
                                  ("another map only", "mapnumber = 3\ntranspose = 2\n", 0)]:
            with self.subTest(name):
                render = self.render(text)
                self.assertEqual([(t, c, n + shift, v) for _, t, c, n, v in base.notes],
                                 [(t, c, n, v) for _, t, c, n, v in render.notes], name)

    def test_pitch_functions_and_scales(self):
        base = self.render(None)
        constant = self.render("scalefn = constant\n")
        self.assertEqual(set(constant.pitches()), {60})
        self.assertEqual([(n[1], n[4]) for n in constant.notes], [(n[1], n[4]) for n in base.notes])
        self.assertEqual(set(self.render("scalefn = Con Stant\ntranspose = 3\n").pitches()), {63})
        # A scale of the root alone: "slide to" lifts every pitch to a C.
        roots = self.render("scale = 1\n").pitches()
        self.assertTrue(all(p % 12 == 0 for p in roots), roots)
        self.assertGreater(len(set(roots)), 1)
        # "ignore" passes the offset through; "twelve tone" leaves nothing to slide to.
        ignore = self.render("scalefn = ignore\n").pitches()
        self.assertEqual(self.render("scale = twelvetone\n").pitches(), ignore)
        self.assertEqual(self.render("scale = 1 2 3 4 5 6 7 8 9 10 11 12\n").pitches(), ignore)
        self.assertNotEqual(ignore, base.pitches())
        # A user's list equal to the major scale changes nothing; words it does not know neither.
        for text in ["scale = 1, 3 5 6 8 10 12\n", "scale = -1 3\n", "scale = lydian\n", "scale = 0, -3\n",
                     "scalefn = bend\n", "scale = Major\nscalefn = Slide To\n"]:
            with self.subTest(text):
                self.assertEqual(self.render(text).bytes, base.bytes, text)

    def test_limits_are_applied(self):
        for limited, at_limit in [("pspread = 7\n", "pspread = 4\n"), ("pspread = -9\n", "pspread = -4\n"),
                                  ("dspread = 8.5\n", "dspread = 8\n"), ("vspread = -1e999\n", "vspread = -8\n"),
                                  ("dmultiplier = 5\n", "dmultiplier = 4\n"),
                                  ("dmultiplier = -0.5\n", "dmultiplier = 0.5\n")]:
            with self.subTest(limited):
                a, b = self.render(limited), self.render(at_limit)
                self.assertEqual(a.bytes, b.bytes, limited)
        self.assertNotEqual(self.render("pspread = 4\n").pitches(), self.render(None).pitches())

    def test_constant_quantities_give_the_centre_values(self):
        cases = [
            # map, ticks of every note, pitch, velocity
            ("defaults", None, 48, 60, 64),
            ("duration multiplier 2", "dmultiplier = 2\n", 96, 60, 64),
            ("duration multiplier limited", "dmultiplier = 9\n", 192, 60, 64),
            ("duration multiplier negative", "dmultiplier = -.5\n", 24, 60, 64),
            ("transposed", "transpose = -3\n", 48, 57, 64),
            ("map 0 over another map", "mapnumber = 1\ntranspose = 9\nmapnumber = 0\ntranspose = 1\n", 48, 61, 64),
        ]
        for name, text, ticks, pitch, velocity in cases:
            with self.subTest(name):
                render = self.render(text, rule=STRAIGHT)
                self.assertEqual([(s, n, d) for s, n, d in render.durations()],
                                 [(i * ticks, pitch, ticks) for i in range(4)], name)
                self.assertEqual({n[4] for n in render.notes}, {velocity}, name)

    def test_bindings(self):
        # Straight along y: y spreads the pitch, x does not.
        self.assertEqual(set(self.render(None, rule=STRAIGHT).pitches()), {60})
        # The range of y runs from the origin, 0 to 40, so the moves to 10, 20, 30 and 40 give the
        # offsets -7, 0, 7 and 15, which "slide to" on Major bends to -7, 0, 7 and 16.
        spread = self.render("pitch = y\n", rule=STRAIGHT).pitches()
        self.assertEqual(spread, [53, 60, 67, 76])
        self.assertEqual(self.render("p i t c h = Y\n", rule=STRAIGHT).pitches(), spread)
        self.assertEqual(set(self.render("pitch = statelength\n", rule=STRAIGHT).pitches()), {60})
        # "statelength" is only a pitch word: for duration it changes nothing.
        self.assertEqual(self.render("duration = statelength\n", rule=STRAIGHT).bytes,
                         self.render(None, rule=STRAIGHT).bytes)
        louder = [n[4] for n in self.render("volume = y\n", rule=STRAIGHT).notes]
        self.assertEqual(louder, sorted(louder))
        self.assertEqual(len(set(louder)), 4)
        self.assertEqual([n[4] for n in self.render("velocity = Y\n", rule=STRAIGHT).notes], louder)
        longer = [d for _, _, d in self.render("dspread = 2\nduration = y\n", rule=STRAIGHT).durations()]
        self.assertEqual(longer, sorted(longer))
        self.assertEqual(len(set(longer)), 4)

    def test_maps_selected_by_the_string(self):
        rule = "0\n30\nFm(1)Fm(2)Fm(12)Fm(0)F\n"
        text = ("mapnumber = 1\ntranspose = 12\n"
                "mapnumber = 2\nscalefn = ignore\ntranspose = -5\npitch = y\n"
                "mapnumber = 0\n")
        render = self.render(text, rule=rule)
        pitches = render.pitches()
        self.assertEqual(pitches[0], 60)
        self.assertEqual(pitches[1], 72)
        # Map 2 reads y, which rises along the way: with "ignore" each step is a semitone count.
        self.assertLess(pitches[2], pitches[3])
        self.assertEqual(pitches[4], 60)

    def test_stack_switches_of_map_0_only(self):
        plain, selecting = "0\n30\nFT(5)FD(2)F\n", "0\n30\nm(3)FT(5)FD(2)F\n"
        off = [(60, 48), (60, 48), (60, 48)]
        cases = [
            # rule, map, (pitch, ticks) of the three notes
            ("both off", plain, None, off),
            ("tstack on", plain, "tstack = on\n", [(60, 48), (65, 48), (65, 48)]),
            ("factorstacks yes", plain, "FactorStacks = yes\n", [(60, 48), (60, 48), (60, 96)]),
            ("both on", plain, "transposestack = Y\nfstacks = 1\n", [(60, 48), (65, 48), (65, 96)]),
            ("true and 2 are not yes", plain, "tstack = true\nfstacks = 2\n", off),
            ("another map's switches", plain, "mapnumber = 3\ntstack = on\nfstacks = on\n", off),
            ("another map's switches, that map selected", selecting, "mapnumber = 3\ntstack = on\nfstacks = on\n",
             off),
        ]
        for name, rule, text, expected in cases:
            with self.subTest(name):
                render = self.render(text, rule=rule)
                self.assertEqual([(n, d) for _, n, d in render.durations()], expected, name)

    def test_seed(self):
        rule = "0\n30\nF~F~F~F~F~F~F\n"
        text = "pitch = z\nvelocity = ux\n"
        # Clock seeds 31 x 7 and 77 x 41 (hundredths times seconds).
        early, late = "@2026-01-01 10:00:07.31", "@2026-01-01 10:00:41.77"

        def run(map_text, when):
            self.write("MYLSYS01.L", rule)
            self.write("tovra.ini", map_text)
            result = self.run_tovra("MYLSYS01.L", faketime=when)
            self.assertEqual(result.code, 0, result.stdout)
            check_midi(self, result.path("MYLSYS01.mid"))
            return result.read("MYLSYS01.mid", "rb")

        for seed in ["seed = 5\n", "seed = -1\n"]:
            with self.subTest(seed):
                a, b = run(text + seed, early), run(text + seed, late)
                self.assertEqual(a, b, "a seed in the map file makes the tumbles independent of the clock")
                self.assertEqual(run(text + "random" + seed, late), a, "randomseed is the same key")
        self.assertNotEqual(run(text + "seed = 5\n", early), run(text + "seed = 6\n", early))
        self.assertNotEqual(run(text, early), run(text, late), "without a seed the clock decides")

    def test_map_file_that_cannot_be_read_leaves_the_defaults(self):
        base = self.render(None)
        os.mkdir(os.path.join(self.folder, "MAPDIR"))
        for name, args in [("missing", ["-iNONE.INI"]), ("directory", ["-iMAPDIR"]), ("empty -i", ["-i"])]:
            with self.subTest(name):
                # A tovra.ini in the folder is not read when -i names another map file.
                render = self.render("tempo = 90\ntranspose = 5\n", args=args)
                self.assertEqual(render.notes, base.notes, name)
                self.assertEqual(render.tempo_rows(), [500000], name)
                self.assertEqual(strip_banner(render.result.stdout), strip_banner(base.result.stdout), name)
                # What went wrong is said on standard error only, as diagnostic lines.
                for line in render.result.stderr.splitlines():
                    self.assertTrue(line.startswith("tovra: "), line)
        self.assertTrue(self.render(None, args=["-i"]).mido_texts()[0].endswith(", Map file:  "))

    def test_map_file_named_by_the_option(self):
        self.write("maps/Slow.ini", "tempo = 60\nscalefn = constant\n")
        render = self.render(None, args=["-imaps/Slow.ini"])
        self.assertEqual(render.tempo_rows(), [1000000])
        self.assertEqual(set(render.pitches()), {60})
        self.assertTrue(render.mido_texts()[0].endswith(", Map file: Slow.ini "), render.mido_texts())
        # The default name is read from the current folder without the option.
        self.assertEqual(self.render("tempo = 60\n").tempo_rows(), [1000000])


if __name__ == "__main__":
    unittest.main()
