"""--watch as a composer meets it: a storm of saves gives a handful of runs and the last save is
always run; a folder that is replaced is watched again, one that goes away for good ends the
loop with exit code 1; a symbolic link is followed to the file the editor saves; an empty save
keeps the previous outputs; the first run's seeds hold for every run until `n` asks for new
ones; and each run ends with a line saying the loop waits again. No test times the program:
the waits below only bound how long a test may take."""

import os
import re
import shutil
import signal
import subprocess
import time
import unittest

import tovra_e2e
from tovra_e2e import TovraTestCase, WatchedProgramCase, check_midi

# Depth 0, angle 30, then the axiom: a piece of as many notes as the axiom has F.
NUMBERS = "0\n30\n"
# A stochastic piece: which of the rules applies is drawn, so unheld seeds give other notes.
STOCHASTIC = "3\n30\nF\nF(0.5)=F+F\nF(0.5)=F-FF\n"


def notes(count):
    return NUMBERS + "F" * count + "\n"


class WatchCase(WatchedProgramCase):
    def start(self, *args, cwd=None):
        err = open(os.path.join(self.folder, "err.txt"), "wb")
        self.addCleanup(err.close)
        self.process = subprocess.Popen([tovra_e2e.TOVRA, "--watch"] + list(args), cwd=cwd or self.folder,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        self.until(lambda: "watching " in self.stderr_text(), 20, "the first run")

    def runs(self):
        return self.stderr_text().count("changed; running again")

    def midi_notes(self, path):
        try:
            return len(check_midi(self, path))
        except (AssertionError, FileNotFoundError, OSError):
            return None

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        self.assertEqual(self.process.wait(timeout=10), 0)


class Saves(WatchCase):
    def test_a_storm_of_saves_gives_a_handful_of_runs_and_the_last_save_is_run(self):
        rules = os.path.join(self.folder, "a.l")
        self.save(rules, notes(1))
        self.start("a.l")
        # About 100 saves a second for three seconds, each a piece of another length.
        started = time.monotonic()
        count = 0
        while time.monotonic() - started < 3:
            count += 1
            self.save(rules, notes(2 + count % 20))
            time.sleep(0.01)
        last = 40
        self.save(rules, notes(last))
        midi = os.path.join(self.folder, "a.mid")
        self.until(lambda: self.midi_notes(midi) == last, 30, "the last save run")
        time.sleep(0.5)
        runs = self.runs()
        self.assertGreaterEqual(runs, 1)
        self.assertLessEqual(runs, 10, "%d runs for %d saves" % (runs, count + 1))
        self.assertEqual(self.midi_notes(midi), last)
        # Every run ends with the line that says the loop waits again.
        self.until(lambda: self.stderr_text().count("waiting again: watching a.l ") == runs, 10,
                   "a waiting line after each run")
        self.stop()

    def test_an_empty_save_keeps_the_previous_outputs(self):
        rules = os.path.join(self.folder, "a.l")
        self.save(rules, notes(3))
        self.start("--events=a.csv", "a.l")
        midi = os.path.join(self.folder, "a.mid")
        before = os.stat(midi).st_ino, os.stat(os.path.join(self.folder, "a.csv")).st_ino
        open(rules, "w").close()  # an editor truncating before it writes
        self.until(lambda: "a.l reads as empty; the previous outputs are kept" in self.stderr_text(), 10,
                   "the empty save noticed")
        # A save whose piece has no notes keeps them as well.
        self.save(rules, NUMBERS + "+-\n")
        self.until(lambda: "a.l yields no notes; the previous outputs are kept" in self.stderr_text(), 10,
                   "the piece without notes noticed")
        self.assertEqual((os.stat(midi).st_ino, os.stat(os.path.join(self.folder, "a.csv")).st_ino), before)
        self.assertEqual(self.midi_notes(midi), 3)
        self.save(rules, notes(5))
        self.until(lambda: self.midi_notes(midi) == 5, 10, "the next save run")
        self.stop()

    def test_the_first_runs_seeds_hold_for_every_run(self):
        rules = os.path.join(self.folder, "s.l")
        self.save(rules, STOCHASTIC)
        self.start("s.l")
        midi = os.path.join(self.folder, "s.mid")
        first = check_midi(self, midi)
        said = re.search(r"seeds (--seed=[-0-9,]+) held \(n: new seeds\)", self.stderr_text())
        self.assertIsNotNone(said, self.stderr_text())
        # The same text saved again (a change of nothing but the time stamp): the same notes.
        for round in range(3):
            stamp = os.stat(midi).st_ino
            self.save(rules, STOCHASTIC)
            self.until(lambda: os.path.exists(midi) and os.stat(midi).st_ino != stamp, 10, "the run again")
            self.assertEqual(check_midi(self, midi), first)
        # The line follows the MIDI file's save: wait for the last run's.
        self.until(lambda: self.stderr_text().count(said.group(0)) >= 4, 10, "the last run's seeds line")
        self.assertEqual(self.stderr_text().count(said.group(0)), 4)
        self.stop()
        # The seeds said are the ones that repeat the piece.
        result = self.run_tovra(said.group(1), "s.l")
        self.assertEqual(check_midi(self, midi), first)


class NewSeeds(TovraTestCase):
    def test_n_at_the_keyboard_runs_again_with_new_seeds(self):
        from test_terminal import TerminalSession  # the pseudo-terminal with job control
        self.write("s.l", STOCHASTIC)
        session = TerminalSession(self, tovra_e2e.TOVRA, ["--watch", "s.l"])
        self.addCleanup(session.close)
        session.wait_for(lambda: "held (n: new seeds)" in session.screen(), "the first run")
        session.type(b"n")
        session.wait_for(lambda: "tovra: new seeds; running again" in session.screen(), "the new seeds")
        session.wait_for(lambda: "waiting again: watching s.l" in session.screen(), "the run with them")
        after = session.screen().split("new seeds; running again")[1]
        self.assertRegex(after, r"seeds --seed=[-0-9,]+ held \(n: new seeds\)")
        session.type(b"\x03")  # Ctrl-C ends the loop
        self.assertEqual(session.next_event(), "exited 0", session.screen()[-300:])


class Folders(WatchCase):
    def test_a_replaced_folder_is_watched_again(self):
        work = os.path.join(self.folder, "work")
        os.mkdir(work)
        self.save(os.path.join(work, "a.l"), notes(2))
        self.start("work/a.l")
        midi = os.path.join(self.folder, "work", "a.mid")
        self.assertEqual(self.midi_notes(midi), 2)
        # As a checkout or an unpack replaces a folder: a new one is made and moved in its place.
        fresh = os.path.join(self.folder, "fresh")
        os.mkdir(fresh)
        self.save(os.path.join(fresh, "a.l"), notes(4))
        os.rename(work, os.path.join(self.folder, "old"))
        os.rename(fresh, work)
        self.until(lambda: self.midi_notes(midi) == 4, 10, "the run in the new folder")
        # And it is still watched.
        self.save(os.path.join(work, "a.l"), notes(6))
        self.until(lambda: self.midi_notes(midi) == 6, 10, "a save in the new folder")
        self.stop()

    def test_a_folder_gone_for_good_ends_the_loop(self):
        work = os.path.join(self.folder, "work")
        os.mkdir(work)
        self.save(os.path.join(work, "a.l"), notes(2))
        self.start("work/a.l")
        shutil.rmtree(work)
        self.assertEqual(self.process.wait(timeout=30), 1)
        self.assertIn("tovra: stopped watching: the folder went away and did not come back", self.stderr_text())

    def test_a_symbolic_link_is_followed_to_the_file_saved(self):
        real = os.path.join(self.folder, "pieces")
        os.mkdir(real)
        self.save(os.path.join(real, "song.l"), notes(2))
        os.symlink("pieces/song.l", os.path.join(self.folder, "a.l"))
        self.start("a.l")
        midi = os.path.join(self.folder, "a.mid")
        self.assertEqual(self.midi_notes(midi), 2)
        self.save(os.path.join(real, "song.l"), notes(3))  # the editor saves the link's target
        self.until(lambda: self.midi_notes(midi) == 3, 10, "the run after a save of the target")
        # The link pointed elsewhere: that file is watched from then on.
        self.save(os.path.join(real, "other.l"), notes(5))
        os.symlink("pieces/other.l", os.path.join(self.folder, "b.l"))
        os.replace(os.path.join(self.folder, "b.l"), os.path.join(self.folder, "a.l"))
        self.until(lambda: self.midi_notes(midi) == 5, 10, "the run after the link moved")
        self.save(os.path.join(real, "other.l"), notes(7))
        self.until(lambda: self.midi_notes(midi) == 7, 10, "a save of the new target")
        self.stop()


if __name__ == "__main__":
    unittest.main()
