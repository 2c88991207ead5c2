"""Trust on a shared machine, through the real program: a symbolic link another user planted in a
shared sticky folder is never followed by any output (the user's own links still are), two
outputs of one run never share a file, no output is named after a device, and a save that fails
says which file and why. The second user is made with setpriv, so these tests need root."""

import csv
import io
import os
import resource
import signal
import subprocess
import time
import unittest

import tovra_e2e
from tovra_e2e import TovraTestCase, check_midi

BUILD = os.path.dirname(os.path.abspath(tovra_e2e.TOVRA))
HAVE_PICTURES = os.path.exists(os.path.join(BUILD, "tovra-picture.so"))
ROOT = os.geteuid() == 0
RULES = "2\n30\nF\nF=F[+F]F\n"
VICTIM_TEXT = "the victim's own notes\n"
USER, OTHER = 65534, 65533  # two unprivileged users beside root


def as_user(uid):
    return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"]


def planted_link(uid, target, name):
    """A symbolic link made by the user uid."""
    subprocess.run(as_user(uid) + ["ln", "-s", target, name], check=True)


# Every output the program writes, as (the options that ask for it, the name it is written to,
# whether this build writes it). The rule file is r.l, run in the shared folder. (The WAV file is
# written by the synthesizer's own writer, which replaces a link rather than following it.)
OUTPUTS = [
    ([], "r.mid", True),
    (["-m1"], "r.mx", True),
    (["--production=p.txt"], "p.txt", True),
    (["--events=e.csv"], "e.csv", True),
    (["--picture=p.png"], "p.png", HAVE_PICTURES),
    (["--score=s.musicxml"], "s.musicxml", True),
    ([], "TOVRA.LOG", True),
]


@unittest.skipUnless(ROOT, "acting as a second user needs root (setpriv)")
class SharedFolder(TovraTestCase):
    """A sticky folder writable by all, owned by root, as /tmp is."""

    def setUp(self):
        super().setUp()
        os.chmod(self.folder, 0o755)
        self.shared = os.path.join(self.folder, "shared")
        os.mkdir(self.shared)
        os.chmod(self.shared, 0o1777)
        self.private = os.path.join(self.folder, "private")
        os.mkdir(self.private)
        with open(os.path.join(self.shared, "r.l"), "w") as f:
            f.write(RULES)

    def victim(self, owner=0):
        path = os.path.join(self.private, "notes.txt")
        with open(path, "w") as f:
            f.write(VICTIM_TEXT)
        os.chown(self.private, owner, owner)
        os.chown(path, owner, owner)
        return path

    def run_shared(self, *args, prefix=None):
        completed = subprocess.run((prefix or []) + [tovra_e2e.TOVRA] + list(args), cwd=self.shared,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   timeout=120, env=dict(os.environ, TOVRA_AUDIO_DRIVER="none"))
        return completed.returncode, completed.stderr.decode("latin-1")

    def clear(self, keep=("r.l",)):
        for name in os.listdir(self.shared):
            if name not in keep:
                os.unlink(os.path.join(self.shared, name))

    def test_a_link_another_user_planted_is_refused_for_every_output(self):
        for options, name, written in OUTPUTS:
            if not written:
                continue
            with self.subTest(output=name):
                self.clear()
                notes = self.victim()
                planted_link(USER, notes, os.path.join(self.shared, name))
                code, stderr = self.run_shared(*options, "r.l")
                self.assertEqual(code, 1, stderr)
                self.assertIn("tovra: %s: " % name, stderr)
                self.assertIn("a symbolic link another user made in a shared folder", stderr)
                with open(notes) as f:
                    self.assertEqual(f.read(), VICTIM_TEXT)
                self.assertTrue(os.path.islink(os.path.join(self.shared, name)))
                self.assertEqual([n for n in os.listdir(self.shared) if n.startswith(".tovra-")], [])

    def test_a_link_the_user_made_is_written_through(self):
        for options, name, written in OUTPUTS:
            if not written:
                continue
            with self.subTest(output=name):
                self.clear()
                target = os.path.join(self.private, "out-" + name)
                os.symlink(target, os.path.join(self.shared, name))
                code, stderr = self.run_shared(*options, "r.l")
                self.assertEqual(code, 0, stderr)
                self.assertTrue(os.path.islink(os.path.join(self.shared, name)))
                self.assertGreater(os.path.getsize(target), 0)
                if name == "r.mid":
                    check_midi(self, target)

    def test_an_unprivileged_user_follows_the_folder_owners_link_and_not_a_strangers(self):
        notes = self.victim(owner=USER)
        os.symlink(notes, os.path.join(self.shared, "r.mid"))  # root owns the folder and the link
        code, stderr = self.run_shared("r.l", prefix=as_user(USER))
        self.assertEqual(code, 0, stderr)
        check_midi(self, notes)
        self.clear()
        notes = self.victim(owner=USER)
        planted_link(OTHER, notes, os.path.join(self.shared, "r.mid"))
        code, stderr = self.run_shared("r.l", prefix=as_user(USER))
        self.assertEqual(code, 1, stderr)
        self.assertIn("tovra: r.mid: cannot write the MIDI file (a symbolic link another user made", stderr)
        with open(notes) as f:
            self.assertEqual(f.read(), VICTIM_TEXT)


class OneFilePerOutput(TovraTestCase):
    def test_two_outputs_naming_one_file_are_refused_before_anything_is_written(self):
        cases = [
            (["--production=r.mid"], "r.mid", "the production would replace the MIDI file r.mid"),
            (["-m2", "--production=r.mx"], "r.mx", "the production would replace the mutated rule file r.mx"),
            (["--production=TOVRA.LOG"], "TOVRA.LOG", "the production would replace the log TOVRA.LOG"),
            (["--production=e.csv", "--events=e.csv"], "e.csv", "the note list would replace the production e.csv"),
            (["--production=alias.txt"], "alias.txt", "the production would replace the MIDI file r.mid"),
            (["--production=hard.txt"], "hard.txt", "the production would replace the MIDI file r.mid"),
            # (--wav=TOVRA.LOG is refused sooner, for its extension.)
            (["--wav=r.wav", "--production=r.wav"], "r.wav", "the WAV file would replace the production r.wav"),
            (["--events=r.csv", "--score=alias.txt"], "alias.txt", "the score would replace the MIDI file r.mid"),
            (["-fsub/../r", "--production=./r.mid"], "./r.mid", "the production would replace the MIDI file sub/../r.mid"),
        ]
        for options, shown, message in cases:
            with self.subTest(options=options):
                for name in os.listdir(self.folder):
                    os.unlink(os.path.join(self.folder, name)) if not os.path.isdir(
                        os.path.join(self.folder, name)) else None
                self.write("r.l", RULES)
                self.write("r.mid", "old")
                os.makedirs(os.path.join(self.folder, "sub"), exist_ok=True)
                os.symlink("r.mid", os.path.join(self.folder, "alias.txt"))
                os.link(os.path.join(self.folder, "r.mid"), os.path.join(self.folder, "hard.txt"))
                result = self.run_tovra(*options, "r.l")
                self.assertEqual(result.code, 1, result.stderr)
                self.assertIn("tovra: %s: %s, another output of this run; nothing was written" % (shown, message),
                              result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.read("r.mid"), "old")
                self.assertEqual(sorted(os.listdir(self.folder)), ["alias.txt", "hard.txt", "r.l", "r.mid", "sub"])

    def test_outputs_named_after_a_device_are_refused(self):
        cases = [
            (["/dev/null"], "the MIDI file cannot be named after it (name the MIDI file with -f)"),
            (["-m1", "-fx", "/dev/null"], "the mutated rule file cannot be named after it"),
        ]
        for options, message in cases:
            with self.subTest(options=options):
                result = self.run_tovra(*options)
                self.assertEqual(result.code, 1, result.stderr)
                self.assertIn("tovra: /dev/null: the rule file is not a regular file, so " + message, result.stderr)
                self.assertFalse(os.path.exists("/dev/null.mid"))
                self.assertFalse(result.exists("x.mid"))
        # A device read as an (empty) rule file with the MIDI file named is a run like any other.
        result = self.run_tovra("-fx", "/dev/null")
        self.assertEqual(result.code, 0, result.stderr)
        check_midi(self, result.path("x.mid"))


class Modules(TovraTestCase):
    def test_a_copied_program_loads_no_module_from_the_folder_above_it(self):
        os.mkdir(os.path.join(self.folder, "bin"))
        program = os.path.join(self.folder, "bin", "tovra")
        with open(tovra_e2e.TOVRA, "rb") as source, open(program, "wb") as copy:
            copy.write(source.read())
        os.chmod(program, 0o755)
        planted = self.write("tovra-picture.so", "not a module")  # a file someone left one folder up
        self.write("r.l", RULES)
        result = self.run_tovra("--picture=r.png", "r.l", binary=program)
        self.assertEqual(result.code, 1, result.stderr)
        self.assertIn("the picture module is missing: looked for", result.stderr)
        self.assertNotIn(planted, result.stderr)
        self.assertFalse(result.exists("r.png"))


class DeepestDepth(TovraTestCase):
    def test_the_deepest_depth_ends_and_a_closed_screen_costs_nothing(self):
        self.write("r.l", "2147483647\n30\nA\nA=F\n")
        process = subprocess.Popen([tovra_e2e.TOVRA, "r.l"], cwd=self.folder, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        process.stdout.read(200)
        process.stdout.close()  # the reader goes away, as "| head" does
        stderr = process.stderr.read().decode("latin-1")
        process.stderr.close()
        self.assertEqual(process.wait(timeout=120), 0, stderr)
        self.assertIn("tovra: wrote r.mid", stderr)
        self.assertEqual(len(check_midi(self, os.path.join(self.folder, "r.mid"))), 1)


class Memory(TovraTestCase):
    """Allocations refused through the test hook (TOVRA_FAIL_ALLOCATION), and one real limit."""

    def run_refusing(self, sites, *args):
        env = dict(os.environ, TOVRA_FAIL_ALLOCATION=sites) if sites else None
        return self.run_tovra("--seed=3", *args, "r.l", env=env)

    def test_a_picture_or_list_without_memory_fails_alone_and_the_midi_file_is_kept(self):
        self.write("r.l", RULES)
        whole = self.run_refusing("", "--picture=r.png" if HAVE_PICTURES else "--events=r.csv")
        self.assertEqual(whole.code, 0, whole.stderr)
        expected = check_midi(self, whole.path("r.mid"))
        picture = ["--picture=r.png"] if HAVE_PICTURES else []
        picture_said = ["tovra: r.png: not enough memory for the picture"] if HAVE_PICTURES else []
        events_said = "tovra: r.csv: not enough memory for the events"
        cases = [
            # The kept notes cannot grow: neither export can be made.
            ("trace", picture + ["--events=r.csv"], picture_said + [events_said]),
            # The lists cannot grow once: the kept notes give their memory up for the MIDI file.
            ("lists:1", picture + ["--events=r.csv"], picture_said + [events_said]),
            ("events", ["--events=r.csv"], [events_said]),
        ]
        if HAVE_PICTURES:
            cases.append(("picture", ["--picture=r.png", "--events=r.csv"], picture_said))
        for sites, options, said in cases:
            with self.subTest(sites=sites, options=options):
                for name in ("r.mid", "r.png", "r.csv", "TOVRA.LOG"):
                    if os.path.exists(os.path.join(self.folder, name)):
                        os.unlink(os.path.join(self.folder, name))
                result = self.run_refusing(sites, *options)
                self.assertEqual(result.code, 1, result.stderr)
                for line in said:
                    self.assertIn(line, result.stderr)
                self.assertIn("tovra: wrote r.mid", result.stderr)
                self.assertEqual(check_midi(self, result.path("r.mid")), expected)
                self.assertTrue(result.log.endswith("\nExiting Tovra\n"), result.log[-200:])
                written = [n for n in ("r.png", "r.csv") if result.exists(n)]
                self.assertEqual(written, [n for n in ("r.png", "r.csv") if "--%s=%s" % (
                    "picture" if n.endswith("png") else "events", n) in options and not any(n in l for l in said)])

    def test_lists_without_memory_say_so_on_standard_error_and_keep_the_old_file(self):
        self.write("r.l", RULES)
        self.write("r.mid", "old")
        result = self.run_refusing("lists", "--events=r.csv")
        self.assertEqual(result.code, 1, result.stderr)
        self.assertIn("\nmidinotelist allocation error\n", result.stdout)
        self.assertIn("tovra: r.mid: not enough memory for the notes (the channel lists could not grow)", result.stderr)
        self.assertEqual(result.read("r.mid"), "old")

    @unittest.skipIf(tovra_e2e.SANITIZED, "the sanitizers cannot start under a memory limit")
    def test_under_a_real_limit_the_kept_notes_give_way_to_the_midi_file(self):
        # A million notes; the lowest limit on the address space (in steps of 4 MiB) at which the
        # MIDI file alone is written, then the same run asked for a picture and a note list too,
        # with a quarter more room: the MIDI file is the same, and an export that did not fit
        # says so. (The kept notes give their memory back to the lists and the MIDI writer, but
        # under an address-space limit freed heap pages still count, hence the margin.)
        self.write("r.l", "20\n30\nF\nF=FF\n")

        def run(limit, *options):
            def limited():
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
            completed = subprocess.run([tovra_e2e.TOVRA, "-s65536", "--seed=1"] + list(options) + ["r.l"],
                                       cwd=self.folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE, preexec_fn=limited, timeout=120)
            return completed.returncode, completed.stderr.decode("latin-1")

        low, high = 64 << 20, 1 << 30
        self.assertEqual(run(high)[0], 0)
        while high - low > 4 << 20:
            middle = (low + high) // 2
            if run(middle)[0] == 0:
                high = middle
            else:
                low = middle
        self.assertEqual(run(high)[0], 0)
        with open(os.path.join(self.folder, "r.mid"), "rb") as f:
            alone = f.read()
        options = (["--picture=r.png"] if HAVE_PICTURES else []) + ["--events=r.csv"]
        code, stderr = run(high + high // 4, *options)
        self.assertIn("tovra: wrote r.mid: 1,048,576 notes", stderr)
        if code != 0:
            self.assertIn("not enough memory for the", stderr)
        with open(os.path.join(self.folder, "r.mid"), "rb") as f:
            self.assertEqual(f.read(), alone)


class Killed(TovraTestCase):
    def test_a_kill_at_any_moment_leaves_no_half_file_and_a_first_save_no_hidden_copy(self):
        # The bush at depth 7: a MIDI file of about 600 kB, written in the last part of the run.
        self.write("bush.l", "7\n25.7\n10\nF\nF=F[+F]F[-F]F\n")
        whole = self.run_tovra("--seed=1", "bush.l")
        self.assertEqual(whole.code, 0, whole.stderr)
        with open(whole.path("bush.mid"), "rb") as f:
            complete = f.read()
        started = time.monotonic()
        self.run_tovra("--seed=1", "bush.l")
        length = time.monotonic() - started
        for trial in range(12):
            if os.path.exists(whole.path("bush.mid")):
                os.unlink(whole.path("bush.mid"))
            process = subprocess.Popen([tovra_e2e.TOVRA, "--seed=1", "bush.l"], cwd=self.folder,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(length * (0.5 + trial / 12.0))
            process.send_signal(signal.SIGKILL)
            process.wait(timeout=60)
            names = os.listdir(self.folder)
            self.assertEqual([n for n in names if n.startswith(".tovra-")], [], "trial %d" % trial)
            if "bush.mid" in names:
                with open(whole.path("bush.mid"), "rb") as f:
                    self.assertEqual(f.read(), complete, "trial %d" % trial)


def limited_file_size():
    """In the child: files may not grow past 1 KiB, and passing it is an error, not a signal."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))


class FailedSaves(TovraTestCase):
    def run_limited(self, *args):
        completed = subprocess.run([tovra_e2e.TOVRA] + list(args), cwd=self.folder, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limited_file_size,
                                   timeout=120)
        return completed.returncode, completed.stderr.decode("latin-1")

    def test_a_save_that_fails_says_which_file_and_the_systems_reason(self):
        reason = os.strerror(27)  # EFBIG: what a full disk is to this one file
        # 256 notes: the MIDI file outgrows the limit.
        self.write("big.l", "4\n30\nF\nF=FFFF\n")
        self.write("big.mid", "old")
        code, stderr = self.run_limited("big.l")
        self.assertEqual(code, 1, stderr)
        self.assertIn("tovra: big.mid: cannot write the MIDI file (%s); nothing was replaced" % reason, stderr)
        self.assertEqual(self.read_text("big.mid"), "old")
        # 64 notes: the MIDI file fits, the note list does not.
        self.write("small.l", "3\n30\nF\nF=FFFF\n")
        code, stderr = self.run_limited("--events=small.csv", "small.l")
        self.assertEqual(code, 1, stderr)
        self.assertIn("tovra: small.csv: the note list could not be written (%s)" % reason, stderr)
        check_midi(self, os.path.join(self.folder, "small.mid"))
        self.assertFalse(os.path.exists(os.path.join(self.folder, "small.csv")))
        self.assertEqual([n for n in os.listdir(self.folder) if n.startswith(".tovra-")], [])

    def read_text(self, name):
        with open(os.path.join(self.folder, name), encoding="latin-1") as f:
            return f.read()


if __name__ == "__main__":
    unittest.main()
