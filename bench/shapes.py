#!/usr/bin/python3
"""Whole runs of the real binary on the shapes the speed work is measured by, one binary or two
alternating (before and after), median wall time, peak resident memory and nanoseconds per note.

Usage: shapes.py [--large] [--repeats N] TOVRA [OTHER_TOVRA]

--large adds the runs of 10^6 to 10^7 notes that show whether the cost per note stays flat.
With two binaries every shape runs them in turn, A B A B ..., and the ratio A / B is printed.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

# name, rule, depth, extra arguments, notes (for ns/note)
SHAPES = [
    ("bush d8", "F=F[+F]F[-F]F", 8, [], 390625),
    ("plant d7", "F=F[+F&F]F[-F^F]F", 7, [], 823543),
    ("plant d6", "F=F[+F&F]F[-F^F]F", 6, [], 117649),
    ("braces d8", "F=F{+F}F{-F}F", 8, [], 390625),
    ("braces d7", "F=F{+F}F{-F}F", 7, [], 78125),
    ("one list d7", "F=F{*(1)+F}F{*(1)-F}F", 7, [], 78125),
    ("one list d8", "F=F{*(1)+F}F{*(1)-F}F", 8, [], 390625),
    ("128 programs d8", "F=cF[+cF]cF[-cF]cF", 8, [], 390625),
    ("128 programs d8 -t", "F=cF[+cF]cF[-cF]cF", 8, ["-t"], 390625),
    ("mutations -m10000", "F=FF", 1, ["-m10000"], None),
]
LARGE = [
    ("plant d8", "F=F[+F&F]F[-F^F]F", 8, ["-s65536"], 5764801),
    ("braces d10", "F=F{+F}F{-F}F", 10, ["-s65536"], 9765625),
    ("one list d9", "F=F{*(1)+F}F{*(1)-F}F", 9, ["-s65536"], 1953125),
    ("one list d10", "F=F{*(1)+F}F{*(1)-F}F", 10, ["-s262144"], 9765625),
]


def timed_run(binary, folder, args):
    with open(os.path.join(folder, "screen.txt"), "wb") as screen:
        start = time.perf_counter()
        child = subprocess.Popen(["faketime", "-f", "2026-01-01 10:00:07.37 x0", binary] + args, cwd=folder,
                                 stdin=subprocess.DEVNULL, stdout=screen, stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
    return wall, usage.ru_maxrss / 1024.0, os.waitstatus_to_exitcode(status)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--large", action="store_true")
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("binaries", nargs="+")
    options = parser.parse_args()
    binaries = [os.path.abspath(b) for b in options.binaries]
    folder = tempfile.mkdtemp(prefix="tovra-shapes-")
    try:
        shapes = SHAPES + (LARGE if options.large else [])
        header = "%-22s" % "shape" + "".join("%14s %8s %8s" % ("ms (median)", "MB", "ns/note") for _ in binaries)
        print(header + ("   ratio" if len(binaries) == 2 else ""))
        for name, rule, depth, args, notes in shapes:
            with open(os.path.join(folder, "shape.l"), "w") as f:
                f.write("%d\n25.7\n10\nF\n%s\n@\n" % (depth, rule))
            repeats = options.repeats if (notes or 0) < 2000000 else 3
            walls = [[] for _ in binaries]
            peaks = [0.0 for _ in binaries]
            for b in binaries:
                timed_run(b, folder, args + ["shape.l"])  # warm up
            for _ in range(repeats):
                for i, b in enumerate(binaries):
                    wall, peak, code = timed_run(b, folder, args + ["shape.l"])
                    if code != 0:
                        print("%s: exit code %d" % (name, code))
                        return 1
                    walls[i].append(wall)
                    peaks[i] = max(peaks[i], peak)
            line = "%-22s" % name
            medians = []
            for i in range(len(binaries)):
                w = sorted(walls[i])
                median = w[len(w) // 2]
                medians.append(median)
                per = "%8.0f" % (median * 1e9 / notes) if notes else "%8s" % "-"
                line += "%14.1f %8.1f %s" % (median * 1e3, peaks[i], per)
            if len(binaries) == 2:
                line += "   %5.2fx" % (medians[0] / medians[1])
            print(line, flush=True)
        return 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
