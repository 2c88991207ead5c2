#!/usr/bin/python3
"""Whole runs of the real tovra binary: wall time and peak resident memory of each run.

Usage: whole_run.py TOVRA_BINARY [REPEATS]

Runs the bush F=F[+F]F[-F]F (basic angle 25.7, depth 8: 976,561 symbols, 390,625 notes) in a
fresh temporary folder with standard output going to a file, as a user's redirected run would,
and checks the MIDI file it writes with midicsv when that is installed.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

WALL_TARGET = 0.1  # seconds
MEMORY_TARGET = 100.0  # MB

BUSH = "# the bush at depth 8\n8\n25.7\n10\nF\nF=F[+F]F[-F]F\n"


def timed_run(binary, folder, args):
    with open(os.path.join(folder, "screen.txt"), "wb") as screen:
        start = time.perf_counter()
        child = subprocess.Popen([binary] + args, cwd=folder, stdin=subprocess.DEVNULL, stdout=screen,
                                 stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_maxrss / 1024.0, child.returncode, usage.ru_minflt


def count_note_ons(path):
    if shutil.which("midicsv") is None:
        return None
    out = subprocess.run(["midicsv", path], capture_output=True, check=True).stdout
    return sum(1 for line in out.splitlines() if b", Note_on_c," in line and not line.endswith(b", 0"))


def main():
    binary = os.path.abspath(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    folder = tempfile.mkdtemp(prefix="tovra-bench-")
    try:
        with open(os.path.join(folder, "bush.l"), "w") as f:
            f.write(BUSH)
        timed_run(binary, folder, ["bush.l"])  # warm the page cache and the binary
        walls, peaks, faults = [], [], []
        for _ in range(repeats):
            wall, peak, code, minor = timed_run(binary, folder, ["bush.l"])
            if code != 0:
                print("  the run ended with exit code %d" % code)
                return 1
            walls.append(wall)
            peaks.append(peak)
            faults.append(minor)
        walls.sort()
        notes = count_note_ons(os.path.join(folder, "bush.mid"))
        size = os.path.getsize(os.path.join(folder, "bush.mid"))
        print("Whole run of the real binary: bush F=F[+F]F[-F]F, angle 25.7, depth 8 (best of %d)" % repeats)
        best, median, peak = walls[0], walls[len(walls) // 2], max(peaks)
        print("  %-40s %8.1f ms   (median %.1f ms)   target <= %.0f ms: %s"
              % ("wall time", best * 1e3, median * 1e3, WALL_TARGET * 1e3,
                 "met" if best <= WALL_TARGET else "MISSED"))
        print("  %-40s %8.1f MB   target <= %.0f MB: %s"
              % ("peak resident memory", peak, MEMORY_TARGET, "met" if peak <= MEMORY_TARGET else "MISSED"))
        print("  %-40s %8d" % ("minor page faults", min(faults)))
        checked = "not checked (no midicsv)" if notes is None else "%d note-ons read back by midicsv" % notes
        print("  %-40s %8d bytes, %s" % ("MIDI file", size, checked))
        if notes is not None and notes != 390625:
            print("  the MIDI file does not hold the 390,625 notes of the bush")
            return 1
        return 0 if best <= WALL_TARGET and peak <= MEMORY_TARGET else 2
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
