"""The keyboard on a real terminal: a pseudo-terminal is the program's standard input and output,
and a small job-control helper makes it the controlling terminal with the program as its
foreground job, as a shell would. Escape stops a long production with the last complete level;
Ctrl-C, signals and a suspend give the terminal back the settings it had before."""

import os
import queue
import select
import signal
import subprocess
import sys
import termios
import threading
import time
import unittest

from tovra_e2e import TOVRA, TOVRA_PRODUCTION_FILE, TovraTestCase, check_midi

# Runs as a session leader that owns the terminal, starts the program in its own process group,
# gives that group the terminal, and reports what becomes of it, one line per change.
JOB_CONTROL = r"""
import fcntl, os, signal, sys, termios
fd = int(sys.argv[1])
os.setsid()
fcntl.ioctl(fd, termios.TIOCSCTTY, 0)
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTTOU])
    os.tcsetpgrp(fd, os.getpid())
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGTTOU])
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    for target in (0, 1, 2):
        os.dup2(fd, target)
    os.execv(sys.argv[2], sys.argv[2:])
print("pid", pid, flush=True)
while True:
    _, status = os.waitpid(pid, os.WUNTRACED | os.WCONTINUED)
    if os.WIFSTOPPED(status):
        print("stopped", os.WSTOPSIG(status), flush=True)
    elif os.WIFCONTINUED(status):
        print("continued", flush=True)
    elif os.WIFEXITED(status):
        print("exited", os.WEXITSTATUS(status), flush=True)
        break
    elif os.WIFSIGNALED(status):
        print("signaled", os.WTERMSIG(status), flush=True)
        break
"""

# Grows by one symbol a level, so each level takes a little longer than the one before and the
# whole production runs far longer than any test waits: X, XF, XFF, ...
LONG_RULES = "100000\n30\nX\nX=XF\n"
TIMEOUT = 120


class TerminalSession:
    def __init__(self, testcase, binary, args):
        self.master, self.slave = os.openpty()
        self.before = termios.tcgetattr(self.slave)
        self.helper = subprocess.Popen([sys.executable, "-c", JOB_CONTROL, str(self.slave), binary] + list(args),
                                       cwd=testcase.folder, pass_fds=(self.slave,), stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE)
        self.events = queue.Queue()
        self.output = bytearray()
        self.lock = threading.Lock()
        self.running = True
        self.threads = [threading.Thread(target=self._read_events, daemon=True),
                        threading.Thread(target=self._read_screen, daemon=True)]
        for thread in self.threads:
            thread.start()
        first = self.next_event()
        assert first.startswith("pid "), first
        self.pid = int(first.split()[1])

    def _read_events(self):
        for line in self.helper.stdout:
            self.events.put(line.decode().strip())

    def _read_screen(self):
        while self.running:
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if ready:
                try:
                    data = os.read(self.master, 65536)
                except OSError:
                    break
                with self.lock:
                    self.output += data

    def screen(self):
        with self.lock:
            return self.output.decode("latin-1").replace("\r\n", "\n")

    def next_event(self):
        return self.events.get(timeout=TIMEOUT)

    def wait_for(self, predicate, what):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if predicate():
                return
            time.sleep(0.02)
        raise AssertionError("gave up waiting for " + what + "; screen ends " + repr(self.screen()[-300:]))

    def settings(self):
        return termios.tcgetattr(self.slave)

    def in_key_mode(self):
        lflag = self.settings()[3]
        return lflag & (termios.ICANON | termios.ECHO) == 0 and lflag & termios.ISIG != 0

    def type(self, data):
        os.write(self.master, data)

    def close(self):
        if self.helper.poll() is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.helper.wait(timeout=TIMEOUT)
        self.running = False
        for thread in self.threads:
            thread.join(timeout=5)
        os.close(self.master)
        os.close(self.slave)


class Terminal(TovraTestCase):
    def start(self, binary=TOVRA):
        self.write("LONG.L", LONG_RULES)
        session = TerminalSession(self, binary, ["LONG.L"])
        self.addCleanup(session.close)
        session.wait_for(lambda: "\nRecursion level 3\n" in session.screen(), "the production to start")
        self.assertTrue(session.in_key_mode(), "the terminal is not in key-at-a-time mode during the run")
        self.assertNotEqual(session.settings(), session.before)
        return session

    def test_escape_stops_the_production_with_the_last_complete_level(self):
        session = self.start(TOVRA_PRODUCTION_FILE)
        session.type(b"\x1b")
        self.assertEqual(session.next_event(), "exited 0", session.screen()[-300:])
        self.assertEqual(session.settings(), session.before)

        # The program has exited; what it wrote may still be on its way through the terminal.
        session.wait_for(lambda: session.screen().endswith("\nExiting Tovra\n"), "the end of the run")
        screen = session.screen()
        # The level that was running when Escape came is abandoned: the last complete one is
        # interpreted, and it is the one in the production file.
        last = screen.rindex("\nRecursion level ")
        running = int(screen[last:].split()[2])
        self.assertGreater(running, 3)
        self.assertEqual(screen.count("\nRecursion level %d\n" % running), 1)
        with open(os.path.join(self.folder, "LONG.out"), "rb") as f:
            self.assertEqual(f.read(), b"X" + b"F" * (running - 1))
        self.assertEqual(len(check_midi(self, os.path.join(self.folder, "LONG.mid"))), running - 1)

    def test_ways_out_give_the_terminal_back(self):
        cases = [
            ("Ctrl-C typed", lambda s: s.type(b"\x03"), signal.SIGINT),
            ("SIGINT sent", lambda s: os.kill(s.pid, signal.SIGINT), signal.SIGINT),
            ("SIGTERM sent", lambda s: os.kill(s.pid, signal.SIGTERM), signal.SIGTERM),
            ("SIGHUP sent", lambda s: os.kill(s.pid, signal.SIGHUP), signal.SIGHUP),
        ]
        for name, stop, number in cases:
            with self.subTest(name):
                session = self.start()
                stop(session)
                self.assertEqual(session.next_event(), "signaled %d" % number, name)
                self.assertEqual(session.settings(), session.before, name)
                self.assertNotIn("Exiting Tovra", session.screen(), name)

    def test_suspend_gives_the_terminal_back_until_the_program_resumes(self):
        session = self.start()
        session.type(b"\x1a")  # Ctrl-Z
        self.assertEqual(session.next_event(), "stopped %d" % signal.SIGTSTP)
        self.assertEqual(session.settings(), session.before)
        os.kill(session.pid, signal.SIGCONT)
        self.assertEqual(session.next_event(), "continued")
        session.wait_for(session.in_key_mode, "key-at-a-time mode after the resume")
        # Still running, and the keyboard still works: Escape ends the production.
        session.type(b"\x1b")
        self.assertEqual(session.next_event(), "exited 0", session.screen()[-300:])
        self.assertEqual(session.settings(), session.before)
        session.wait_for(lambda: session.screen().endswith("\nExiting Tovra\n"), "the end of the run")


if __name__ == "__main__":
    unittest.main()
