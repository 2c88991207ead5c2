#!/usr/bin/python3
"""Whole runs of the real binary on the shapes the speed work is measured by, one binary or two
alternating (before and after), median wall time, peak resident memory and nanoseconds per note.

Usage: shapes.py [--large] [--repeats N] TOVRA [OTHER_TOVRA]
       shapes.py --huge [--repeats N] [--cpu N] [--sizes 5,6,7,8] TOVRA [OTHER_TOVRA]

--large adds the runs of 10^6 to 10^7 notes that show whether the cost per note stays flat.
With two binaries every shape runs them in turn, A B A B ..., and the ratio A / B is printed.

--huge runs instead the plant, braces and one-list shapes at about 10^5, 10^6, 10^7 and 10^8
symbols (a depth, and an axiom of one to five F so the sizes land near the powers of ten), as
`tovra -sN --seed=1 --quiet shape.l` with the production space N just large enough, pinned to one
CPU (the idlest unless --cpu), medians of 15, 15, 5 and 3 runs by size unless --repeats, peak
resident memory from wait4 (through GNU time, see bench/pinned.py), no faketime. A trivial run
(1\n90\nF\nF=F\n) takes turns with each size, so the cost per note is also given net of a run's
fixed cost, in wall and in CPU time. It prints ns per note and per symbol, the spread of the cost
per note from the smallest to the largest size (target: within 1.3x; at 10^5 symbols the fixed
cost is most of a run, so read the net figures) and, for the runs of about 10^8 symbols, wall
time and peak memory against their targets (under 5 s, under 0.6 GiB). Ends with status 2 when a
target was missed.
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


# name, rule: every F of the production becomes the rule's successor at each level.
HUGE_SHAPES = [
    ("plant", "F=F[+F&F]F[-F^F]F"),
    ("braces", "F=F{+F}F{-F}F"),
    ("one list", "F=F{*(1)+F}F{*(1)-F}F"),
]
# Per shape, (depth, F in the axiom) for about 10^5, 10^6, 10^7 and 10^8 symbols.
HUGE_SIZES = {
    "plant": [(5, 2), (6, 3), (7, 5), (9, 1)],
    "braces": [(6, 2), (7, 4), (9, 2), (10, 4)],
    "one list": [(6, 1), (7, 3), (9, 1), (10, 2)],
}
HUGE_WALL_TARGET = 5.0  # seconds, for the runs of about 10^8 symbols
HUGE_MEMORY_TARGET = 0.6 * 1024  # MiB
FLAT_TARGET = 1.3


def production_size(rule, depth, axiom_moves):
    """Symbols and notes of the production: every F becomes the successor at each level."""
    successor = rule.split("=", 1)[1]
    moves = successor.count("F")
    symbols, notes = axiom_moves, axiom_moves
    for _ in range(depth):
        symbols += notes * (len(successor) - 1)
        notes *= moves
    return symbols, notes


def huge(options, binaries):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import pinned

    cpu = options.cpu if options.cpu is not None else pinned.idlest_cpu()
    # Small runs are short and the machine's noise is large against them: more repeats there.
    repeats_of = {5: 15, 6: 15, 7: 5, 8: 3}
    if options.repeats_given:
        repeats_of = {k: options.repeats for k in repeats_of}
    levels = [int(v) for v in options.sizes.split(",")] if options.sizes else [5, 6, 7, 8]
    folder = tempfile.mkdtemp(prefix="tovra-huge-")
    missed = False
    try:
        print("shapes --huge: %s (commit %s); pinned to CPU %d; medians of %s runs; load average %s" %
              (" ".join(binaries), ",".join(pinned.commit_of(b) for b in binaries), cpu,
               "/".join(str(repeats_of[k]) for k in sorted(repeats_of)), pinned.load_average()))
        # The fixed cost of a run (start-up, the banner, the log, the save of a one-note file),
        # measured on a trivial rule file in turn with each size, so that both meet the same load:
        # the cost per note is given with it and without it, as at 10^5 symbols it is most of the run.
        with open(os.path.join(folder, "trivial.l"), "w") as f:
            f.write("1\n90\nF\nF=F\n")
        trivial = [[b, "--seed=1", "--quiet", "trivial.l"] for b in binaries]
        print("%-9s %6s %13s %11s" % ("shape", "depth", "symbols", "notes") +
              "".join("%10s %9s %9s %8s %8s %8s %8s" % ("wall ms", "CPU ms", "peak MB", "ns/note", "net",
                                                          "net CPU", "ns/sym") for _ in binaries) + "  trivial ms")
        for shape, rule in HUGE_SHAPES:
            per_note = [[] for _ in binaries]
            net_per_note = [[] for _ in binaries]
            net_cpu_per_note = [[] for _ in binaries]
            for power, (depth, axiom) in zip([5, 6, 7, 8], HUGE_SIZES[shape]):
                if power not in levels:
                    continue
                symbols, notes = production_size(rule, depth, axiom)
                space = (symbols + 10) // 1024 + 64  # KB: the whole production and its end, with room
                with open(os.path.join(folder, "shape.l"), "w") as f:
                    f.write("%d\n25.7\n10\n%s\n%s\n@\n" % (depth, "F" * axiom, rule))
                commands = [[b, "-s%d" % space, "--seed=1", "--quiet", "shape.l"] for b in binaries]
                runs = pinned.alternate(commands + trivial, folder, repeats_of[power], cpu, warm=power < 8,
                                        gnu_time=True)
                fixed = [pinned.median_ms(r) for r in runs[len(binaries):]]
                fixed_cpu = [pinned.median_cpu_ms(r) for r in runs[len(binaries):]]
                runs = runs[:len(binaries)]
                line = "%-9s %6s %13s %11s" % (shape, "%dx%d" % (depth, axiom), format(symbols, ","),
                                               format(notes, ","))
                for i, r in enumerate(runs):
                    wall = pinned.median_ms(r)
                    used = pinned.median_cpu_ms(r)
                    peak = max(run.peak_mb for run in r)
                    per_note[i].append(wall * 1e6 / notes)
                    net_per_note[i].append((wall - fixed[i]) * 1e6 / notes)
                    net_cpu_per_note[i].append((used - fixed_cpu[i]) * 1e6 / notes)
                    line += "%10.0f %9.0f %9.1f %8.0f %8.0f %8.0f %8.1f" % (
                        wall, used, peak, wall * 1e6 / notes, (wall - fixed[i]) * 1e6 / notes,
                        (used - fixed_cpu[i]) * 1e6 / notes, wall * 1e6 / symbols)
                    if power == 8:
                        ok_wall = wall / 1e3 < HUGE_WALL_TARGET
                        ok_memory = peak < HUGE_MEMORY_TARGET
                        missed = missed or not (ok_wall and ok_memory)
                        line += "  (< 5 s: %s, < 0.6 GiB: %s)" % ("met" if ok_wall else "MISSED",
                                                                   "met" if ok_memory else "MISSED")
                line += "  " + ", ".join("%.1f/%.1f" % (w, c) for w, c in zip(fixed, fixed_cpu))
                print(line, flush=True)
            for i in range(len(binaries)):
                for what, costs in (("whole run", per_note[i]), ("net of the trivial run", net_per_note[i]),
                                    ("CPU time net of the trivial run's", net_cpu_per_note[i])):
                    if len(costs) < 2 or min(costs) <= 0:
                        continue
                    spread = max(costs) / min(costs)
                    ok = spread <= FLAT_TARGET
                    missed = missed or not ok
                    print("%-9s ns a note, %s%s: %s; spread %.2fx (target <= %.1fx: %s)" % (
                        shape, what, "" if len(binaries) == 1 else " (%s)" % binaries[i],
                        " ".join("%.0f" % c for c in costs), spread, FLAT_TARGET, "met" if ok else "MISSED"),
                        flush=True)
        print("load average at the end %s" % pinned.load_average())
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 2 if missed else 0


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
    parser.add_argument("--huge", action="store_true")
    parser.add_argument("--repeats", type=int, default=None)
    parser.add_argument("--cpu", type=int, default=None)
    parser.add_argument("--sizes", default=None, help="--huge: the powers of ten to run, e.g. 5,6,7")
    parser.add_argument("binaries", nargs="+")
    options = parser.parse_args()
    options.repeats_given = options.repeats is not None
    if options.repeats is None:
        options.repeats = 7
    binaries = [os.path.abspath(b) for b in options.binaries]
    if options.huge:
        return huge(options, binaries)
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
