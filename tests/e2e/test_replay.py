"""Mutation that replays: after a mutated run one line names the option that plays the saved
.mx to the same notes, for stochastic rules too (the production's draws go on from where the
mutations left the generator, a whole 64-bit state that --seed takes as 0x and hex digits).
Notes are compared through midicsv and mido."""

import re
import unittest

from tovra_e2e import TovraTestCase, check_midi

# Stochastic: the generator decides which rule rewrites each F.
WEEDS = "4\n25\n10\nF\nF(0.5)=F[+F]F\nF(0.6)=F[-F]\nF=FF\n"


class Replay(TovraTestCase):
    def test_the_saved_rules_replay_to_the_same_notes(self):
        self.write("weeds.l", WEEDS)
        for seed in ("12", "12,7", "-3"):
            with self.subTest(seed=seed):
                mutated = self.run_tovra("-m2", "--seed=" + seed, "weeds.l")
                self.assertEqual(mutated.code, 0, mutated.stderr)
                line = re.search(r"^tovra: replay weeds\.mx with (--seed=0x[0-9a-f]{16},-?[0-9]+)$", mutated.stderr,
                                 re.M)
                self.assertIsNotNone(line, mutated.stderr)
                # The line comes after the MIDI file's summary, the last of the run.
                self.assertTrue(mutated.stderr.endswith(line.group(0) + "\n"), mutated.stderr)
                notes = check_midi(self, mutated.path("weeds.mid"))
                self.assertGreater(len(notes), 1)

                replayed = self.run_tovra(line.group(1), "-freplay", "weeds.mx")
                self.assertEqual(replayed.code, 0, replayed.stderr)
                self.assertEqual(check_midi(self, replayed.path("replay.mid")), notes)
                self.assertIn("repeat with %s" % line.group(1), replayed.stderr)
                self.assertNotIn("replay", replayed.stderr.replace("replay.mid", ""))
                # Seeded with N itself, the .mx starts its production elsewhere.
                again = self.run_tovra("--seed=" + seed, "-fagain", "weeds.mx")
                self.assertNotEqual(check_midi(self, again.path("again.mid")), notes)

    def test_a_state_is_hex_and_at_most_64_bits(self):
        self.write("weeds.l", WEEDS)
        first = self.run_tovra("--seed=0x00000000DEADBEEF,5", "weeds.l")
        second = self.run_tovra("--seed=0xdeadbeef,5", "weeds.l")
        self.assertEqual(first.code, 0, first.stderr)
        self.assertEqual(check_midi(self, first.path("weeds.mid")), check_midi(self, second.path("weeds.mid")))
        for bad in ("0x", "0x12345678901234567", "0xg1", "12x"):
            with self.subTest(bad=bad):
                made = self.run_tovra("--seed=" + bad, "weeds.l")
                self.assertEqual(made.code, 2, made.stderr)
                self.assertIn("generator state, 0x and up to 16 hexadecimal digits", made.stderr)


if __name__ == "__main__":
    unittest.main()
