"""Fault injection: memory limits that make the production space or the event lists fail. Each
gives its message and exit code and leaves an earlier MIDI file intact."""

import unittest

from tovra_e2e import SANITIZED, TovraTestCase, TOVRA

BUSH = "8\n25.7\nF\nF=F[+F]F[-F]F\n"  # 390,625 notes
# The same number of notes in voices that rewind time into one list: that list's events are held
# one by one (the bush's list only grows at its end and is kept as its track's 3 MB of bytes).
VOICES = "8\n25.7\nF\nF=F{*(1)+F}F{*(1)-F}F\n"


@unittest.skipIf(SANITIZED, "the sanitizer's address space reservation cannot run under ulimit -v")
class MemoryLimits(TovraTestCase):
    def run_limited(self, kilobytes, *args):
        return self.run_tovra(*args, prefix=["sh", "-c", 'ulimit -v %d; exec "$0" "$@"' % kilobytes])

    def test_event_lists_that_cannot_grow_end_with_exit_code_1(self):
        self.write("bush.l", VOICES)
        self.write("bush.mid", b"earlier file")
        result = self.run_limited(30000, "bush.l")
        self.assertEqual(result.code, 1)
        self.assertTrue(result.stdout.endswith("\nmidinotelist allocation error\n"), result.stdout[-200:])
        self.assertTrue(result.log.endswith("\nmidinotelist allocation error\n"))
        self.assertEqual(result.read("bush.mid", "rb"), b"earlier file")

    def test_production_space_that_cannot_be_allocated(self):
        self.write("bush.l", BUSH)
        self.write("bush.mid", b"earlier file")
        result = self.run_limited(60000, "-s65536", "bush.l")
        self.assertEqual(result.code, 1)
        self.assertTrue(result.stdout.endswith("\nRecursion level 0\n\nMemory allocation error\nExiting...\n"),
                        result.stdout[-200:])
        self.assertNotIn("Memory allocation error", result.log)  # the screen alone
        self.assertEqual(result.read("bush.mid", "rb"), b"earlier file")


if __name__ == "__main__":
    unittest.main()
