#!/usr/bin/python3
"""What the outputs beside the MIDI file cost, and what a run costs when it has nothing to do:
pinned, alternating, medians.

Usage: extras.py [--repeats N] [--cpu N] TOVRA [FLOOR]

FLOOR is the floor program (bench/floor/floor.cpp; compiled beside TOVRA when left out). Every
command runs in one scratch folder, pinned to one CPU (the idlest at the start unless --cpu), all
of them in turn, the order reversed every other round, REPEATS (default 15) runs each:

  plain        tovra -s65536 --seed=1 --quiet bush.l        (the bush: 390,625 notes)
  picture      the same with --picture=bush.png               (1600x900 PNG, the default sheet)
  events       the same with --events=bush.csv
  tiny         tovra -s65536 --seed=1 --quiet tiny.l        (1\\n90\\nF\\nF=F\\n: one note)
  tiny picture the same with --picture=tiny.png               (the same sheet for one note)
  true         /bin/true
  floor tiny   floor floor/tiny.l                                  (the floor's start-up and one note)

Targets:
- what --picture adds beyond encoding the image, (picture - plain) - (tiny picture - tiny), the
  second term being the sheet's fixed cost (its surface, drawing and PNG encoding), at most half
  of a plain bush run;
- the --events run at most 2x the plain run;
- the trivial run (tiny) within 2x of /bin/true plus the floor's start-up, that is of the floor's
  run on the trivial input (the floor tiny row: a process that starts, reads the rule file and
  writes its one-note file).

The outputs are checked once before timing: the PNGs' signature and size, the CSV's rows (one per
note and a header) and the floor's trivial file against tovra's, byte for byte. Ends with status 2
when a target was missed.
"""
import argparse
import csv
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pinned  # noqa: E402

BUSH = "8\n25.7\nF\nF=F[+F]F[-F]F\n"
TINY = "1\n90\nF\nF=F\n"
ARGS = ["-s65536", "--seed=1", "--quiet"]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def csv_rows(path):
    with open(path, newline="") as f:
        return sum(1 for _ in csv.reader(f))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=15)
    parser.add_argument("--cpu", type=int, default=None)
    parser.add_argument("tovra")
    parser.add_argument("floor", nargs="?", help="the floor program; built beside TOVRA when left out")
    options = parser.parse_args()
    tovra = os.path.abspath(options.tovra)
    floor = os.path.abspath(options.floor) if options.floor else pinned.build_floor(tovra)
    cpu = options.cpu if options.cpu is not None else pinned.idlest_cpu()
    folder = tempfile.mkdtemp(prefix="tovra-extras-")
    missed = False
    try:
        for name, text in (("bush", BUSH), ("tiny", TINY)):
            with open(os.path.join(folder, name + ".l"), "w") as f:
                f.write(text)
        commands = {
            "plain": [tovra] + ARGS + ["bush.l"],
            "picture": [tovra] + ARGS + ["--picture=bush.png", "bush.l"],
            "events": [tovra] + ARGS + ["--events=bush.csv", "bush.l"],
            "tiny": [tovra] + ARGS + ["tiny.l"],
            "tiny picture": [tovra] + ARGS + ["--picture=tiny.png", "tiny.l"],
            "true": ["/bin/true"],
            "floor tiny": [floor, "floor/tiny.l"],  # the same name, so the same bytes as tovra's
        }
        os.mkdir(os.path.join(folder, "floor"))
        shutil.copy(os.path.join(folder, "tiny.l"), os.path.join(folder, "floor", "tiny.l"))
        for name, command in list(commands.items()):
            run = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True)
            if run.returncode != 0 and "picture" not in name:
                print("%s: %s ended with status %d: %s" % (name, " ".join(command), run.returncode, run.stderr))
                return 1
        pictures = all(os.path.exists(os.path.join(folder, png)) for png in ("bush.png", "tiny.png"))
        if not pictures:  # a build without Cairo says so on standard error and draws nothing
            print("--picture: no picture was drawn (a build without the picture module?); left out")
            del commands["picture"], commands["tiny picture"]
        for png in ("bush.png", "tiny.png") if pictures else ():
            size = png_size(os.path.join(folder, png))
            if size is None:
                print("%s is not a PNG image" % png)
                return 1
            print("%s: PNG %dx%d, %s bytes" % (png, size[0], size[1],
                                             format(os.path.getsize(os.path.join(folder, png)), ",")))
        rows = csv_rows(os.path.join(folder, "bush.csv"))
        print("bush.csv: %s rows (390,625 notes and a header)" % format(rows, ","))
        if rows != 390626:
            return 1
        with open(os.path.join(folder, "tiny.mid"), "rb") as a, open(os.path.join(folder, "floor", "tiny.mid"), "rb") as b:
            if a.read() != b.read():
                print("the floor's trivial file differs from tovra's")
                return 1

        print("tovra %s (commit %s); load average %s; pinned to CPU %d; median of %d, alternating" %
              (tovra, pinned.commit_of(tovra), pinned.load_average(), cpu, options.repeats))
        names = list(commands)
        runs = pinned.alternate([commands[n] for n in names], folder, options.repeats, cpu)
        ms = {n: pinned.median_ms(r) for n, r in zip(names, runs)}
        cpu_ms = {n: sorted(x.cpu_s for x in r)[len(r) // 2] * 1e3 for n, r in zip(names, runs)}
        for n in names:
            peak = pinned.peak_rss_mb(commands[n], folder)
            print("  %-13s %8.1f ms wall  %8.1f ms CPU  %7s MB peak" % (
                n, ms[n], cpu_ms[n], "%.1f" % peak if peak is not None else "-"))

        def verdict(ok):
            return "met" if ok else "MISSED"

        if pictures:
            added = ms["picture"] - ms["plain"]
            fixed = ms["tiny picture"] - ms["tiny"]
            beyond = added - fixed
            ok = beyond <= ms["plain"] / 2
            missed = missed or not ok
            print("--picture adds %.1f ms to the bush; the sheet's fixed cost (a tiny piece's picture) is %.1f ms; "
                  "beyond it %.1f ms = %.2fx a plain bush run (target <= 0.5x): %s" % (
                      added, fixed, beyond, beyond / ms["plain"], verdict(ok)))
            beyond_cpu = (cpu_ms["picture"] - cpu_ms["plain"]) - (cpu_ms["tiny picture"] - cpu_ms["tiny"])
            print("  in CPU time: beyond the sheet %.1f ms = %.2fx a plain run" % (beyond_cpu,
                                                                               beyond_cpu / cpu_ms["plain"]))
        ratio = ms["events"] / ms["plain"]
        ok = ratio <= 2
        missed = missed or not ok
        print("--events=bush.csv: %.2fx a plain run (target <= 2x): %s; in CPU time %.2fx" % (
            ratio, verdict(ok), cpu_ms["events"] / cpu_ms["plain"]))
        ratio = ms["tiny"] / ms["floor tiny"]
        ok = ratio <= 2
        missed = missed or not ok
        print("a trivial run: %.1f ms against /bin/true %.1f ms and the floor's trivial run %.1f ms (its start-up "
              "%.1f ms beyond /bin/true): %.2fx (target <= 2x): %s" % (
                  ms["tiny"], ms["true"], ms["floor tiny"], ms["floor tiny"] - ms["true"], ratio, verdict(ok)))
        print("  in CPU time: %.1f ms against %.1f ms: %.2fx (a CPU that other work shares stretches the wall time "
              "of short runs most)" % (cpu_ms["tiny"], cpu_ms["floor tiny"], cpu_ms["tiny"] / cpu_ms["floor tiny"]))
        print("load average at the end %s" % pinned.load_average())
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 2 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
