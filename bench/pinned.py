"""Pinned, alternating timings of whole processes, shared by the whole-run scripts of bench/.

Each command runs pinned to one CPU with taskset; the programs compared run in turn (A B A B ...,
the order reversed every other round, so neither always follows the other), and the figure is
the median. Wall time is measured around the child's whole life; CPU time comes from wait4, peak resident
memory from wait4 in a separate run under GNU time (see peak_rss_mb).
"""
import os
import shutil
import statistics
import subprocess
import time


def load_average():
    return "%.1f %.1f %.1f" % os.getloadavg()


def idlest_cpu(sample=2.0):
    """The CPU of this process's affinity that was idlest over `sample` seconds (/proc/stat)."""
    allowed = sorted(os.sched_getaffinity(0))

    def idle():
        times = {}
        with open("/proc/stat") as stat:
            for line in stat:
                name = line.split()[0]
                if name.startswith("cpu") and name != "cpu":
                    fields = [int(v) for v in line.split()[1:]]
                    times[int(name[3:])] = (fields[3] + fields[4], sum(fields))
        return times

    try:
        before = idle()
        time.sleep(sample)
        after = idle()
    except OSError:
        return max(allowed)
    best, best_share = max(allowed), -1.0
    for cpu in allowed:
        if cpu in before and cpu in after:
            total = after[cpu][1] - before[cpu][1]
            share = (after[cpu][0] - before[cpu][0]) / total if total else 0.0
            if share > best_share:
                best, best_share = cpu, share
    return best


def pin_prefix(cpu):
    return ["taskset", "-c", str(cpu)] if cpu is not None and shutil.which("taskset") else []


class Run:
    def __init__(self, wall, peak_mb, cpu_s, code):
        self.wall, self.peak_mb, self.cpu_s, self.code = wall, peak_mb, cpu_s, code


def timed(command, folder, stdout=subprocess.DEVNULL, gnu_time=False):
    """One run of `command` in `folder`: wall seconds, peak RSS in MiB, user+system seconds, exit code.
    With gnu_time the command runs under /usr/bin/time, whose wait4 gives the true peak (see
    peak_rss_mb; it adds a fork and an exec, about a millisecond, to the wall time)."""
    report = None
    if gnu_time and os.path.exists("/usr/bin/time"):
        report = os.path.join(folder, ".peak-rss")
        command = ["/usr/bin/time", "-f", "%M", "-o", report] + command
    start = time.perf_counter()
    child = subprocess.Popen(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=stdout,
                             stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    peak = usage.ru_maxrss / 1024.0
    if report is not None:
        try:
            with open(report) as f:
                peak = int(f.read().strip().splitlines()[-1]) / 1024.0
        except (OSError, ValueError, IndexError):
            pass
    return Run(wall, peak, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status))


def alternate(commands, folder, repeats, cpu, warm=True, gnu_time=False):
    """Runs each command of `commands` (a list of argument lists) `repeats` times, in turn,
    pinned to `cpu`. Returns one list of Run per command. A failing run raises."""
    pin = pin_prefix(cpu)
    runs = [[] for _ in commands]
    if warm:
        for command in commands:
            timed(pin + command, folder)
    for i in range(repeats):
        order = list(range(len(commands)))
        if i % 2 == 1:
            order.reverse()
        for k in order:
            run = timed(pin + commands[k], folder, gnu_time=gnu_time)
            if run.code != 0:
                raise RuntimeError("%s ended with status %d" % (" ".join(commands[k]), run.code))
            runs[k].append(run)
    return runs


def peak_rss_mb(command, folder):
    """Peak resident memory of one run of `command`, in MiB: wait4's figure, taken by GNU time
    (/usr/bin/time -f %M), whose child starts small. A child forked from this Python process
    would carry the interpreter's resident size into its peak (Linux keeps the high-water mark
    across exec), which hides anything below about 30 MB. None without /usr/bin/time."""
    if not os.path.exists("/usr/bin/time"):
        return None
    run = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, cwd=folder, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        return int(run.stderr.strip().splitlines()[-1]) / 1024.0
    except (ValueError, IndexError):
        return None


def median_ms(runs):
    return statistics.median(r.wall for r in runs) * 1e3


def median_cpu_ms(runs):
    """User and system time: on a CPU shared with other work, wall time also holds the time the
    run waited for the CPU; this figure does not (the caches still do)."""
    return statistics.median(r.cpu_s for r in runs) * 1e3


def callgrind_instructions(command, folder):
    """Instructions of the whole run under callgrind, or None without valgrind."""
    if not shutil.which("valgrind"):
        return None
    out = os.path.join(folder, "callgrind.out")
    run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + command,
                         cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    for line in run.stderr.splitlines():
        if "Collected" in line:
            return int(line.split(":")[1].strip().replace(",", ""))
    return None


def commit_of(binary):
    """The short commit of the work tree the binary was built in (its build folder's parent), or '?'."""
    folder = os.path.dirname(os.path.dirname(os.path.abspath(binary)))
    try:
        return subprocess.run(["git", "-C", folder, "rev-parse", "--short", "HEAD"], capture_output=True,
                              text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "?"


FLOOR_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "floor", "floor.cpp")
FLOOR_FLAGS = ["-std=c++20", "-O2", "-ffp-contract=off"]


def build_floor(beside):
    """Compiles the floor program (bench/floor/floor.cpp) into the folder of the binary `beside`
    when it is missing or older than its source; returns its path."""
    target = os.path.join(os.path.dirname(os.path.abspath(beside)), "floor")
    if not os.path.exists(target) or os.path.getmtime(target) < os.path.getmtime(FLOOR_SOURCE):
        subprocess.run([os.environ.get("CXX", "g++")] + FLOOR_FLAGS + ["-o", target, FLOOR_SOURCE], check=True)
    return target
