#!/usr/bin/python3
"""What --picture and --events cost a whole run of the real tovra binary.

Usage: picture_run.py TOVRA_BINARY [REPEATS]

Runs the bush F=F[+F]F[-F]F (basic angle 25.7, depth 8: 390,625 notes) in a fresh temporary
folder without the options and with each of them, best of REPEATS, and prints each run's wall
time and what the option adds to the plain run: the trace the emitting pass keeps, the loading of
the picture module (Cairo and its fonts) and the drawing or writing. Target: a picture adds
under a second.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

TARGET = 1.0  # seconds a picture may add
BUSH = "# the bush at depth 8\n8\n25.7\n10\nF\nF=F[+F]F[-F]F\n"


def best_of(binary, folder, args, repeats):
    walls = []
    for _ in range(repeats):
        start = time.perf_counter()
        completed = subprocess.run([binary] + args, cwd=folder, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        walls.append(time.perf_counter() - start)
        if completed.returncode != 0:
            raise SystemExit("bench: %s ended with %d: %s" % (" ".join(args), completed.returncode,
                                                             completed.stderr.decode("latin-1").strip()))
    walls.sort()
    return walls[0], walls[len(walls) // 2]


def main():
    binary = os.path.abspath(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    folder = tempfile.mkdtemp(prefix="tovra-bench-")
    try:
        with open(os.path.join(folder, "bush.l"), "w") as f:
            f.write(BUSH)
        subprocess.run([binary, "bush.l"], cwd=folder, stdout=subprocess.DEVNULL)  # warm the caches
        plain, plain_median = best_of(binary, folder, ["bush.l"], repeats)
        print("Pictures and note lists through the real binary: the bush at depth 8, 390,625 notes (best of %d)"
              % repeats)
        print("  %-24s %8.1f ms (median %6.1f)" % ("without options", plain * 1e3, plain_median * 1e3))
        missed = False
        options = ["--picture=bush.png", "--picture=bush.svg", "--picture=bush.pdf", "--events=bush.csv",
                   "--events=bush.json"]
        probe = subprocess.run([binary, "--picture=probe.png", "bush.l"], cwd=folder, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
        if probe.returncode != 0:
            print("  pictures left out: %s" % probe.stderr.decode("latin-1").strip().splitlines()[0])
            options = [o for o in options if not o.startswith("--picture")]
        for option in options:
            wall, median = best_of(binary, folder, [option, "bush.l"], repeats)
            added = wall - plain
            line = "  %-24s %8.1f ms (median %6.1f)  adds %7.1f ms" % (option, wall * 1e3, median * 1e3, added * 1e3)
            if option.startswith("--picture"):
                met = added < TARGET
                missed = missed or not met
                line += "   target < %.0f ms: %s" % (TARGET * 1e3, "met" if met else "MISSED")
            print(line)
        return 2 if missed else 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
