"""The set-up script that make demo, make test and CI share: silent when nothing is missing, the
exact apt-get line and status 2 for a user who is not root, the packages named off Debian. The
system's own commands are stood in for by small scripts on PATH, so nothing is installed."""

import os
import stat
import subprocess
import unittest

from tovra_e2e import SOURCE, TovraTestCase

SETUP = os.path.join(SOURCE, "tools", "setup.sh")


class Setup(TovraTestCase):
    def fake(self, name, body):
        path = os.path.join(self.folder, "bin", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, os.stat(path).st_mode | stat.S_IEXEC)

    def setup_run(self, purpose, uid, installed, with_dpkg=True):
        self.fake("id", 'echo %d' % uid)
        if with_dpkg:
            # Reports "install ok installed" for the packages named in `installed`.
            self.fake("dpkg-query", 'for p in %s; do [ "$3" = "$p" ] && { printf "install ok installed"; exit 0; }; '
                                    'done; exit 1' % " ".join(installed))
        self.fake("apt-get", 'echo "apt-get $*" >> "%s/apt.log"' % self.folder)
        env = {"PATH": os.path.join(self.folder, "bin") + ":/usr/bin:/bin"}
        if not with_dpkg:
            env["PATH"] = os.path.join(self.folder, "bin") + ":/nonexistent"
        return subprocess.run(["/bin/bash", SETUP, purpose], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=60)

    def test_nothing_missing_is_silent(self):
        everything = ("cmake g++ make pkg-config libfluidsynth-dev libcairo2-dev fluid-soundfont-gm librtmidi-dev "
                      "libgtest-dev midicsv python3-mido faketime fluidsynth sox groff-base libxml2-utils "
                      "poppler-utils lilypond nodejs jackd2").split()
        result = self.setup_run("test", 1000, everything)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))

    def test_a_user_who_is_not_root_gets_the_exact_line(self):
        result = self.setup_run("demo", 1000, ["cmake", "g++", "make", "pkg-config"])
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"  sudo apt-get install -y libfluidsynth-dev libcairo2-dev fluid-soundfont-gm librtmidi-dev\n", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.folder, "apt.log")))

    def test_root_installs_what_is_missing(self):
        result = self.setup_run("demo", 0, ["cmake", "g++", "make", "pkg-config", "libcairo2-dev"])
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.folder, "apt.log")) as f:
            self.assertIn("apt-get install -y -q libfluidsynth-dev fluid-soundfont-gm librtmidi-dev\n", f.read())

    def test_jack_is_installed_without_its_question_and_its_control_panel(self):
        self.fake("debconf-set-selections", 'cat >> "%s/apt.log"' % self.folder)
        self.fake("npm", "exit 0")
        result = self.setup_run("test", 0, ["cmake", "g++", "make", "pkg-config", "libfluidsynth-dev", "libcairo2-dev",
                                            "fluid-soundfont-gm", "librtmidi-dev", "libgtest-dev", "midicsv",
                                            "python3-mido", "faketime", "fluidsynth", "sox", "groff-base", "lilypond",
                                            "nodejs"])
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.folder, "apt.log")) as f:
            log = f.read()
        self.assertIn("jackd2 jackd/tweak_rt_limits boolean false\n"
                      "apt-get install -y -q --no-install-recommends jackd2\n"
                      "apt-get install -y -q libxml2-utils poppler-utils\n", log)

    def test_off_debian_it_names_the_packages_and_goes_on(self):
        result = self.setup_run("demo", 1000, [], with_dpkg=False)
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"not a Debian system", result.stderr)
        self.assertIn(b"libfluidsynth-dev", result.stderr)


if __name__ == "__main__":
    unittest.main()
