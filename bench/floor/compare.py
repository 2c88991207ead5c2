#!/usr/bin/python3
"""tovra against the floor program on the bush and the plant: the same bytes, then instructions
per note (callgrind) and pinned wall time, alternating, medians.

Usage: compare.py [--repeats N] [--cpu N] [--durable] [--no-callgrind] TOVRA [FLOOR]

Without FLOOR the floor program is compiled beside TOVRA (g++ -std=c++20 -O2 -ffp-contract=off).

Runs `tovra -s65536 --seed=1 --quiet FILE.l` and `floor FILE.l` in fresh folders (no map file)
for the bush (F=F[+F]F[-F]F, angle 25.7, depth 8: 390,625 notes) and the plant
(F=F[+F&F]F[-F^F]F, depth 7: 823,543 notes). First the two MIDI files are compared byte for
byte (a difference prints the first differing offset and the first lines of the midicsv diff,
and the script ends with status 1). Then each program once under callgrind, and REPEATS (default
15) runs of each pinned to one CPU (the idlest at the start unless --cpu), tovra and the floor
in turn, the order swapped every round. --durable adds the floor that saves as tovra does
(temporary, fdatasync, rename, the folder's fsync) as a third program.

Target: the bush at most 1.5x the floor (goal 1.25x). Ends with status 2 when it is missed.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import pinned  # noqa: E402

PIECES = [
    ("bush", "8\n25.7\nF\nF=F[+F]F[-F]F\n", 390625, 1.5),
    ("plant", "7\n25.7\nF\nF=F[+F&F]F[-F^F]F\n", 823543, None),
]
TOVRA_ARGS = ["-s65536", "--seed=1", "--quiet"]


def first_difference(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        x, y = fa.read(), fb.read()
    for i in range(min(len(x), len(y))):
        if x[i] != y[i]:
            return i
    return min(len(x), len(y)) if len(x) != len(y) else None


def midicsv_diff(a, b, lines=12):
    if not shutil.which("midicsv"):
        return "(midicsv not installed)"
    ta = subprocess.run(["midicsv", a], capture_output=True, text=True).stdout.splitlines()
    tb = subprocess.run(["midicsv", b], capture_output=True, text=True).stdout.splitlines()
    out = []
    for i in range(max(len(ta), len(tb))):
        la = ta[i] if i < len(ta) else "<none>"
        lb = tb[i] if i < len(tb) else "<none>"
        if la != lb:
            out.append("  line %d: tovra %s | floor %s" % (i + 1, la, lb))
            if len(out) >= lines:
                break
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=15)
    parser.add_argument("--cpu", type=int, default=None)
    parser.add_argument("--durable", action="store_true")
    parser.add_argument("--no-callgrind", action="store_true")
    parser.add_argument("tovra")
    parser.add_argument("floor", nargs="?", help="the floor program; built beside TOVRA when left out")
    options = parser.parse_args()
    tovra = os.path.abspath(options.tovra)
    floor = os.path.abspath(options.floor) if options.floor else pinned.build_floor(tovra)
    cpu = options.cpu if options.cpu is not None else pinned.idlest_cpu()
    missed = False
    folder = tempfile.mkdtemp(prefix="tovra-floor-")
    try:
        sides = {"tovra": os.path.join(folder, "tovra"), "floor": os.path.join(folder, "floor")}
        for side in sides.values():
            os.mkdir(side)
            for name, text, _, _ in PIECES:
                with open(os.path.join(side, name + ".l"), "w") as f:
                    f.write(text)
        print("tovra %s (commit %s) against the floor %s; load average %s; pinned to CPU %d" %
              (tovra, pinned.commit_of(tovra), floor, pinned.load_average(), cpu))
        for name, _, _, _ in PIECES:
            subprocess.run([tovra] + TOVRA_ARGS + [name + ".l"], cwd=sides["tovra"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=True)
            subprocess.run([floor, name + ".l"], cwd=sides["floor"], check=True)
            a = os.path.join(sides["tovra"], name + ".mid")
            b = os.path.join(sides["floor"], name + ".mid")
            where = first_difference(a, b)
            if where is not None:
                print("%s: the MIDI files differ, first at byte offset %d (tovra %d bytes, floor %d bytes)" %
                      (name, where, os.path.getsize(a), os.path.getsize(b)))
                print(midicsv_diff(a, b))
                return 1
            print("%s: the same %s bytes" % (name, format(os.path.getsize(a), ",")))
        if not options.no_callgrind:
            print("%-6s %16s %8s %16s %8s %8s" % ("piece", "tovra instr.", "a note", "floor instr.", "a note", "ratio"))
            for name, _, notes, _ in PIECES:
                t = pinned.callgrind_instructions([tovra] + TOVRA_ARGS + [name + ".l"], sides["tovra"])
                f = pinned.callgrind_instructions([floor, name + ".l"], sides["floor"])
                if t is None or f is None:
                    print("%-6s callgrind gave no count (valgrind missing?)" % name)
                    continue
                print("%-6s %16s %8.0f %16s %8.0f %7.2fx" % (name, format(t, ","), t / notes, format(f, ","), f / notes,
                                                            t / f))
        print("wall time, median of %d, alternating, pinned to CPU %d:" % (options.repeats, cpu))
        for name, _, notes, target in PIECES:
            commands = [[tovra] + TOVRA_ARGS + [name + ".l"], [floor, name + ".l"]]
            if options.durable:
                commands.append([floor, "--durable", name + ".l"])
            # Both programs write NAME.mid in one folder: the floor's file is the same bytes.
            runs = pinned.alternate(commands, sides["tovra"], options.repeats, cpu)
            t, f = pinned.median_ms(runs[0]), pinned.median_ms(runs[1])
            tc, fc = pinned.median_cpu_ms(runs[0]), pinned.median_cpu_ms(runs[1])
            ratio = t / f
            verdict = ""
            if target is not None:
                ok = ratio <= target
                missed = missed or not ok
                verdict = "  target <= %.2fx: %s" % (target, "met" if ok else "MISSED")
            tm = pinned.peak_rss_mb(commands[0], sides["tovra"]) or 0.0
            fm = pinned.peak_rss_mb(commands[1], sides["tovra"]) or 0.0
            line = "%-6s tovra %7.1f ms (%5.1f MB)  floor %7.1f ms (%5.1f MB)  tovra/floor %5.2fx%s" % (
                name, t, tm, f, fm, ratio, verdict)
            line += "\n%-6s CPU time: tovra %7.1f ms, floor %7.1f ms: %5.2fx" % ("", tc, fc, tc / fc)
            if target is not None:
                line += "  (target on CPU time: %s)" % ("met" if tc / fc <= target else "MISSED")
            if options.durable:
                d = pinned.median_ms(runs[2])
                dc = pinned.median_cpu_ms(runs[2])
                line += "\n%-6s durable floor %7.1f ms (CPU %7.1f ms): tovra/durable floor %5.2fx (CPU %5.2fx)" % (
                    "", d, dc, t / d, tc / dc)
            print(line, flush=True)
        print("load average at the end %s" % pinned.load_average())
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 2 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
