#!/usr/bin/python3
"""The cost of a note in a whole run of the real tovra binary, in instructions (callgrind) and in
pinned wall time.

Usage: note_cost.py TOVRA_BINARY [REPEATS] [OTHER_BINARY]

Runs the bush F=F[+F]F[-F]F (angle 25.7, depth 8: 390,625 notes) and the plant
F=F[+F&F]F[-F^F]F (depth 7: 823,543 notes) as `tovra -s65536 --seed=1 --quiet FILE` in a fresh
folder. With valgrind installed, each run once under callgrind: instructions for the whole run
and per note, beside the target (the bush at most 700 a note). Instructions repeat from run to run,
so they are the figure to compare across changes; wall times on a shared machine do not.

Then REPEATS timed runs of each piece (default 9) pinned to one CPU with taskset (the last one
this process may use), the median and the best. With OTHER_BINARY (for instance the build before
a change), the two binaries are run alternately, one after the other on the same CPU, and the
ratio of their medians is printed.

Ends with status 2 when a target was missed.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PIECES = [
    ("bush", "8\n25.7\nF\nF=F[+F]F[-F]F\n", 390625, 700),
    ("plant", "7\n25.7\nF\nF=F[+F&F]F[-F^F]F\n", 823543, None),
]
ARGS = ["-s65536", "--seed=1", "--quiet"]


def instructions(binary, folder, name):
    out = os.path.join(folder, "callgrind.out")
    run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, binary] + ARGS + [name + ".l"],
                         cwd=folder, capture_output=True, text=True)
    for line in run.stderr.splitlines():
        if "Collected" in line:
            return int(line.split(":")[1].strip().replace(",", ""))
    return None


def timed(command, folder):
    start = time.perf_counter()
    subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    binary = os.path.abspath(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    other = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
    cpu = max(os.sched_getaffinity(0))
    pin = ["taskset", "-c", str(cpu)] if shutil.which("taskset") else []
    missed = False
    folder = tempfile.mkdtemp(prefix="tovra-note-cost-")
    try:
        for name, text, notes, target in PIECES:
            with open(os.path.join(folder, name + ".l"), "w") as f:
                f.write(text)
        print("Note cost: the whole run, -s65536 --seed=1 --quiet")
        if shutil.which("valgrind"):
            print("%-6s %15s %12s %10s  %s" % ("piece", "instructions", "a note", "target", ""))
            for name, _, notes, target in PIECES:
                count = instructions(binary, folder, name)
                if count is None:
                    print("%-6s callgrind gave no count" % name)
                    continue
                per = count / notes
                verdict = "-" if target is None else ("met" if per <= target else "MISSED")
                missed = missed or verdict == "MISSED"
                print("%-6s %15s %12.0f %10s  %s" % (name, format(count, ","), per,
                                                     "-" if target is None else "<= %d" % target, verdict))
        else:
            print("instructions: left out (no valgrind)")
        where = "pinned to CPU %d" % cpu if pin else "not pinned (no taskset)"
        print("wall time, %d runs each, %s%s:" % (repeats, where, ", alternating with " + other if other else ""))
        for name, _, notes, _ in PIECES:
            command = ARGS + [name + ".l"]
            mine, theirs = [], []
            for i in range(repeats):
                order = [(mine, binary), (theirs, other)] if i % 2 == 0 else [(theirs, other), (mine, binary)]
                for times, program in order:
                    if program is not None:
                        times.append(timed(pin + [program] + command, folder))
            line = "%-6s median %7.1f ms, best %7.1f ms, %5.0f ns a note" % (
                name, statistics.median(mine) * 1e3, min(mine) * 1e3, statistics.median(mine) * 1e9 / notes)
            if theirs:
                line += "; other median %7.1f ms: %.2f x" % (statistics.median(theirs) * 1e3,
                                                            statistics.median(theirs) / statistics.median(mine))
            print(line)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 2 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
