"""Per-map ranges: a map with "ranges = map" scales its notes over ranges of its own, so a bass
composed alone keeps its rhythm and its tune when drums come in beside it; with the default
("piece", the same bytes as no key at all) the drums' longer steps widen the one range every map
scales over and the bass's durations change. Notes are read with midicsv and mido."""

import unittest

from tovra_e2e import TovraTestCase, check_midi, mido_read

# A bass of sixteenths, eighths and quarters (steps of 10, 20 and 30 with dspread 2) that turns
# as it goes, so its pitch (the height) moves; the drums beside it step 40 at a time.
BASS = "*1m1F(10)+F(20)-F(30)-F(10)+F(20)+F(30)"
DRUMS = "\\10m2F(40)F(40)F(40)F(40)/"
MAPS = """tempo = 120
mapnumber = 1            # the bass
pitch = y
duration = drawlength
dspread = 2
%s
mapnumber = 2            # a kick drum
scalefn = constant
transpose = -24
duration = thickness
%s
"""


def notes(case, path):
    """(channel, start, duration, key) of every note, through mido, after both readers agree."""
    check_midi(case, path)
    found = []
    for track in mido_read(path)["tracks"]:
        sounding = {}
        for event in track:
            key = (event.get("channel"), event.get("note"))
            if event["type"] == "note_on" and event["velocity"] > 0:
                sounding[key] = event["time"]
            elif event["type"] in ("note_off", "note_on") and key in sounding:
                start = sounding.pop(key)
                found.append((key[0], start, event["time"] - start, key[1]))
    return sorted(found)


class Ranges(TovraTestCase):
    def piece(self, name, axiom, ranges):
        self.write(name + ".l", "0\n30\n10\n%s\n" % axiom)
        self.write(name + ".ini", MAPS % (ranges, ranges))
        made = self.run_tovra("-i%s.ini" % name, "--seed=3", name + ".l")
        self.assertEqual(made.code, 0, made.stderr)
        return made, notes(self, made.path(name + ".mid"))

    def bass(self, found):
        return [n for n in found if n[0] == 0]

    def test_the_bass_keeps_its_rhythm_when_the_drums_come_in(self):
        _, alone = self.piece("alone", BASS, "ranges = map")
        _, band = self.piece("band", DRUMS + BASS, "ranges = map")
        self.assertEqual([n[2] for n in alone], [24, 48, 96, 24, 48, 96])
        self.assertGreater(len(set(n[3] for n in alone)), 3)  # a tune, not one key
        self.assertEqual(self.bass(band), alone)
        self.assertEqual([n[2] for n in band if n[0] == 9], [48] * 4)

    def test_piece_ranges_are_the_default_and_let_the_drums_move_the_bass(self):
        plain, alone = self.piece("p", BASS, "")
        plain_bytes = plain.read("p.mid", "rb")
        named, same = self.piece("p", BASS, "ranges = piece")
        self.assertEqual(same, alone)
        self.assertEqual(named.read("p.mid", "rb"), plain_bytes)
        _, band = self.piece("band", DRUMS + BASS, "ranges = PIECE")
        self.assertNotEqual([n[2] for n in self.bass(band)], [n[2] for n in alone])

    def test_a_value_that_is_neither_is_said_and_keeps_the_ranges(self):
        made, found = self.piece("odd", DRUMS + BASS, "ranges = own")
        self.assertIn("odd.ini:6: ranges 'own' is neither piece nor map; the map keeps its ranges", made.stderr)
        _, piece = self.piece("band", DRUMS + BASS, "")
        self.assertEqual(found, piece)


if __name__ == "__main__":
    unittest.main()
