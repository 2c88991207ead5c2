"""Differential check: a few hundred generated rule files run through the program, each outcome
(exit code, screen text, TOVRA.LOG, the MIDI file, a mutated rule file) hashed and compared with
the hashes recorded in differential_hashes.txt. A change that only makes the program faster must
leave every hash as it is.

The cases come from a generator with a fixed seed: axioms and rules over the whole symbol alphabet
(moves, turns, rolls, scalings, brackets, braces with channels, the time stack, "*(n)" rewinds,
programs, transpositions, factors and their stacks, maps), context rules, stochastic rules, "-t",
"-r", "-m" and map files with the keys a map may hold. Every run sees the same frozen clock
(faketime), so the clock seed, and with it stochastic rules and mutations, repeats.

To record the hashes again after a change whose effect on the music is understood:

    python3 tests/e2e/test_differential.py --record          # uses build/tovra, or $TOVRA

and to see which cases changed, each marked when only note-on velocities differ (the velocity-blind
hash matched) and when the case is listed as a velocity-edge case:

    python3 tests/e2e/test_differential.py --changed
"""

import concurrent.futures
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tovra_e2e  # noqa: E402

HASHES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "differential_hashes.txt")
SEED = 16016
CASES = 320
CLOCK = "2026-01-01 10:00:07.37 x0"  # a frozen clock: clock seed 37 * 7

QUANTITIES = ["x", "y", "z", "forwardx", "forwardy", "forwardz", "upx", "upy", "upz", "leftx", "lefty", "leftz",
              "length", "drawlength", "thickness"]
SCALES = ["twelvetone", "major", "penta1", "minor", "blue1", "whole", "diminished", "1 3 5 8 10", "2 5 9"]
PITCH_FUNCTIONS = ["constant", "slideto", "steps", "ignore"]
VARIABLES = "ABXY"


class Case:
    def __init__(self, name, rules, mapfile, args, velocity_edge):
        self.name = name
        self.rules = rules        # the rule file's text
        self.mapfile = mapfile    # the map file's text, or None
        self.args = args          # the command line behind the program's name
        # True when a note's velocity may come out above 127 or below 1 before its reduction to
        # seven bits: a velocity factor (v, V with a number) or a map's vspread beyond 64/15.
        self.velocity_edge = velocity_edge


def number(rng, low, high, places):
    value = rng.uniform(low, high)
    text = ("%." + str(places) + "f") % value
    return text.rstrip("0").rstrip(".") if "." in text else text


def parameter(rng, kind):
    """A parameter text behind a symbol, or nothing."""
    if rng.random() < 0.55:
        return ""
    if kind == "move":
        value = rng.choice(["5", "10", "20", "30", "0.5", "7.25", number(rng, 1, 40, 2)])
    elif kind == "turn":
        value = rng.choice(["90", "45", "30", "12.5", "180", number(rng, 1, 120, 1)])
    elif kind == "scale":
        value = rng.choice(["0.5", "1.5", "2", "0.9", "1.1", number(rng, 0.2, 3, 2)])
    elif kind == "channel":
        value = str(rng.randint(1, 17))
    elif kind == "program":
        value = str(rng.randint(1, 130))
    elif kind == "transpose":
        value = rng.choice(["12", "-12", "7", "-5", "3", "0"])
    elif kind == "factor":
        value = rng.choice(["0.5", "1.5", "2", "0.25", "3", "0.01", "40", "0"])
    elif kind == "map":
        value = str(rng.randint(0, 11))
    else:
        value = str(rng.randint(1, 50))
    if kind == "transpose" and value.startswith("-"):
        return "(" + value + ")"
    return rng.choice(["(%s)", "%s"]) % value if value[0].isdigit() else "(" + value + ")"


def symbol(rng, velocity):
    """One symbol with its parameter; velocity[0] is set when a velocity factor appears."""
    roll = rng.random()
    if roll < 0.004:  # a step or a scaling that overflows the float range
        return rng.choice(["F(" + "9" * 40 + ")", "'(" + "9" * 20 + ")", "!(" + "9" * 20 + ")"])
    if roll < 0.30:
        return rng.choice("FFFfgZz") + parameter(rng, "move")
    if roll < 0.52:
        return rng.choice("+-&^<>") + parameter(rng, "turn")
    if roll < 0.56:
        return rng.choice("|%$")
    if roll < 0.58:
        return "~" + parameter(rng, "turn")
    if roll < 0.64:
        return rng.choice("'\"!?:;") + parameter(rng, "scale")
    if roll < 0.70:
        return rng.choice("cC") + parameter(rng, "program")
    if roll < 0.74:
        return rng.choice("tT") + parameter(rng, "transpose")
    if roll < 0.82:
        s = rng.choice("dDvV")
        p = parameter(rng, "factor")
        if (s == "v" and p) or s == "V":  # a bare V pops the factor stack, 0 when it is empty
            velocity[0] = True
        return s + p
    if roll < 0.86:
        return "m" + parameter(rng, "map")
    if roll < 0.90:
        return "*" + parameter(rng, "channel")
    if roll < 0.93:
        return "\\" + parameter(rng, "channel")
    if roll < 0.95:
        return "/"
    return rng.choice(VARIABLES)


def sequence(rng, length, depth, velocity, balanced=True):
    """A string of symbols with nested [ ], { } and \\ / groups."""
    out = []
    for _ in range(length):
        roll = rng.random()
        if depth < 3 and roll < 0.16:
            inner = sequence(rng, rng.randint(1, 4), depth + 1, velocity, balanced)
            if rng.random() < 0.5:
                out.append("[" + inner + "]")
            else:
                rewind = rng.choice(["", "", "*(1)", "*(2)", "*1"])
                out.append("{" + parameter(rng, "channel") + rewind + inner + "}")
        elif depth < 3 and roll < 0.20:
            out.append("\\" + parameter(rng, "channel") + sequence(rng, rng.randint(1, 3), depth + 1, velocity) + "/")
        else:
            out.append(symbol(rng, velocity))
    text = "".join(out)
    if not balanced and rng.random() < 0.5:
        text += rng.choice(["]", "}", "[", "{F"])
    return text


def rule_file(rng, velocity):
    balanced = rng.random() > 0.06
    depth = rng.randint(2, 6)
    lines = ["# generated case", str(depth), number(rng, 5, 95, 1), str(rng.choice([1, 5, 10, 20]))]
    lines.append("F" + rng.choice(VARIABLES) + sequence(rng, rng.randint(1, 6), 0, velocity, balanced))
    predecessors = ["F"] + rng.sample(VARIABLES, rng.randint(0, 3))
    for p in predecessors:
        for _ in range(rng.randint(1, 2)):
            head = p
            roll = rng.random()
            if roll < 0.15:
                head += "<" + rng.choice("F+-[X")
            elif roll < 0.28:
                head += ">" + rng.choice("F+-]Y")
            if rng.random() < 0.22:
                head += "(" + rng.choice(["0.5", "0.3", "0.8", "1", "0"]) + ")"
            length = rng.randint(1, 3 if depth >= 5 else 4 if depth >= 3 else 6)
            body = sequence(rng, length, 1 if depth >= 3 else 0, velocity, balanced)
            # Most successors keep a step and their own symbol, so the string grows and sounds.
            for keep in ("F", p, rng.choice(VARIABLES)):
                if rng.random() < 0.9:
                    at = rng.randint(0, len(body))
                    while at < len(body) and (body[at] in "().0123456789" or (at and body[at - 1] in "*\\{")):
                        at += 1
                    body = body[:at] + keep + body[at:]
            lines.append(head + "=" + body)
    if rng.random() < 0.02:
        lines.append("A(0.5=FF")  # a badly formed stochastic rule
    lines.append("@")
    return "\n".join(lines) + "\n"


def map_file(rng, velocity):
    lines = []
    if rng.random() < 0.4:
        lines.append("tempo = %d" % rng.choice([60, 90, 120, 200, 0, -5]))
    if rng.random() < 0.5:
        lines.append("seed = %d" % rng.randint(-50, 100000))
    if rng.random() < 0.2:
        lines.append("writeparameters = %s" % rng.choice(["off", "on", "0", "maybe"]))
    for _ in range(rng.randint(1, 3)):
        if rng.random() < 0.6:
            lines.append("mapnumber = %d" % rng.randint(0, 10))
        for key in rng.sample(["pitch", "duration", "velocity", "pspread", "dspread", "vspread", "scale",
                               "scalefn", "dmultiplier", "transpose", "tstack", "fstacks", "volume"],
                              rng.randint(1, 7)):
            if key in ("pitch", "duration", "velocity", "volume"):
                value = rng.choice(QUANTITIES + (["statelength"] if key == "pitch" else []) + ["nothing"])
            elif key == "pspread":
                value = number(rng, -5, 5, 2)
            elif key in ("dspread", "vspread"):
                value = number(rng, -9, 9, 2)
                if key == "vspread" and abs(float(value)) > 64 / 15:
                    velocity[0] = True
            elif key == "scale":
                value = rng.choice(SCALES)
            elif key == "scalefn":
                value = rng.choice(PITCH_FUNCTIONS)
            elif key == "dmultiplier":
                value = number(rng, -2, 5, 2)
            elif key == "transpose":
                value = str(rng.randint(-30, 30))
            else:
                value = rng.choice(["on", "off", "yes", "1"])
            lines.append("%s = %s" % (key, value))
    return "\n".join(lines) + "\n"


def generate_cases():
    rng = random.Random(SEED)
    cases = []
    for i in range(CASES):
        velocity = [False]
        rules = rule_file(rng, velocity)
        args = []
        mapfile = None
        if rng.random() < 0.6:
            mapfile = map_file(rng, velocity)
            args.append("-imap.ini")
        if rng.random() < 0.2:
            args.append("-t")
        if rng.random() < 0.1:
            args.append("-r%d" % rng.randint(0, 4))
        if rng.random() < 0.1:
            args.append("-m%d" % rng.randint(1, 6))
        if rng.random() < 0.03:
            args.append("-s1")
        args.append("case.l")
        cases.append(Case("case%03d" % i, rules, mapfile, args, velocity[0]))
    # The shapes the benchmarks time, small: bush, plant, parallel braces, braces rewinding one
    # list, many programs on one channel split by -t, stochastic growth.
    shapes = [("F=F[+F]F[-F]F", "4", []), ("F=F[+F&F]F[-F^F]F", "3", []), ("F=F{+F}F{-F}F", "4", []),
              ("F=F{*(1)+F}F{*(1)-F}F", "4", []), ("F=cF[+cF]cF[-cF]cF", "4", ["-t"]),
              ("F=cF[+cF]cF[-cF]cF", "4", []), ("F(0.6)=F[+F]F{-F}F", "5", []),
              ("F=F{*(1)+d(2)F}F{*(1)-d(0.5)F}F", "4", ["-t"])]
    for i, (rule, depth, args) in enumerate(shapes):
        rules = "%s\n25.7\n10\nF\n%s\n@\n" % (depth, rule)
        mapfile = "duration = x\ndspread = 2\nvelocity = y\n"
        cases.append(Case("shape%d" % i, rules, mapfile, ["-imap.ini"] + args + ["case.l"], False))
    return cases


def without_banner(text):
    """The screen or log text without the build date of the banner."""
    if text.startswith(tovra_e2e.BANNER_PREFIX) and tovra_e2e.BANNER_SUFFIX in text:
        return tovra_e2e.strip_banner(text)
    return text


def velocity_blind(midi):
    """The MIDI bytes with the velocity of every note-on set to 0 (tracks walked event by event;
    the writer never uses running status)."""
    data = bytearray(midi)
    at = 14
    while at + 8 <= len(data) and data[at:at + 4] == b"MTrk":
        length = int.from_bytes(data[at + 4:at + 8], "big")
        i, end = at + 8, at + 8 + length
        while i < end:
            while data[i] & 0x80:  # the delta
                i += 1
            i += 1
            status = data[i]
            if status == 0xFF:
                i += 2
                size = 0
                while True:
                    size = (size << 7) | (data[i] & 0x7F)
                    i += 1
                    if not data[i - 1] & 0x80:
                        break
                i += size
            elif status & 0xF0 in (0xC0, 0xD0):
                i += 2
            else:
                if status & 0xF0 == 0x90:
                    data[i + 2] = 0
                i += 3
        at = end
    return bytes(data)


def run_case(case, binary):
    """(full hash, velocity-blind hash) of one case's outcome."""
    folder = tempfile.mkdtemp(prefix="tovra-diff-")
    try:
        with open(os.path.join(folder, "case.l"), "w", encoding="latin-1") as f:
            f.write(case.rules)
        if case.mapfile is not None:
            with open(os.path.join(folder, "map.ini"), "w", encoding="latin-1") as f:
                f.write(case.mapfile)
        command = ["faketime", "-f", CLOCK, binary] + case.args
        completed = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, timeout=60)
        parts = [b"exit %d" % completed.returncode,
                 without_banner(completed.stdout.decode("latin-1")).encode("latin-1")]
        for name in ("TOVRA.LOG", "case.mx"):
            path = os.path.join(folder, name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    text = f.read().decode("latin-1")
                parts.append(name.encode() + b"\0" + without_banner(text).encode("latin-1"))
        midi = b""
        if os.path.exists(os.path.join(folder, "case.mid")):
            with open(os.path.join(folder, "case.mid"), "rb") as f:
                midi = f.read()
        full = hashlib.sha256(b"\1".join(parts + [midi])).hexdigest()[:24]
        try:
            blind_midi = velocity_blind(midi)
        except IndexError:
            blind_midi = midi
        blind = hashlib.sha256(b"\1".join(parts + [blind_midi])).hexdigest()[:24]
        return full, blind
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def run_all(cases, binary):
    workers = max(2, min(16, os.cpu_count() or 2))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        return list(pool.map(lambda c: run_case(c, binary), cases))


def read_hashes():
    recorded = {}
    with open(HASHES, encoding="ascii") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, full, blind = line.split()[:3]
            recorded[name] = (full, blind)
    return recorded


def record(binary):
    cases = generate_cases()
    results = run_all(cases, binary)
    with open(HASHES, "w", encoding="ascii") as f:
        f.write("# Outcome hashes of the generated cases of test_differential.py: name, hash of the exit code,\n"
                "# screen text, TOVRA.LOG, mutated rule file and MIDI bytes, the same with note-on velocities\n"
                "# set to 0, and 'velocity-edge' for a case whose velocities may leave 1 to 127 before their\n"
                "# reduction. Recorded with: python3 tests/e2e/test_differential.py --record\n")
        for case, (full, blind) in zip(cases, results):
            f.write("%s %s %s%s\n" % (case.name, full, blind, " velocity-edge" if case.velocity_edge else ""))
    print("recorded %d cases in %s" % (len(cases), HASHES))


@unittest.skipUnless(shutil.which("faketime"), "faketime is missing")
class DifferentialTest(unittest.TestCase):
    def test_every_generated_case_gives_the_recorded_outcome(self):
        cases = generate_cases()
        recorded = read_hashes()
        self.assertEqual(sorted(recorded), sorted(c.name for c in cases), "the hash file lists other cases")
        results = run_all(cases, tovra_e2e.TOVRA)
        changed = [c.name for c, (full, _) in zip(cases, results) if recorded[c.name][0] != full]
        if changed:
            first = cases[[c.name for c in cases].index(changed[0])]
            self.fail("%d of %d cases changed: %s\nfirst one, %s %s:\n%s%s" % (
                len(changed), len(cases), " ".join(changed), first.name, " ".join(first.args), first.rules,
                first.mapfile or ""))

    def test_the_cases_cover_the_alphabet_and_the_options(self):
        cases = generate_cases()
        text = "".join(c.rules for c in cases)
        for s in "FfgZz+-&^<>|%$~'\"!?:;[]{}\\/*cCtTdDvVm()":
            self.assertIn(s, text)
        self.assertIn("*(1)", text)
        args = [a for c in cases for a in c.args]
        for option in ("-t", "-imap.ini"):
            self.assertIn(option, args)
        self.assertTrue(any(a.startswith("-m") for a in args))
        self.assertTrue(any(c.velocity_edge for c in cases))


def changed(binary):
    cases = generate_cases()
    recorded = read_hashes()
    results = run_all(cases, binary)
    count = 0
    for case, (full, blind) in zip(cases, results):
        old_full, old_blind = recorded.get(case.name, ("-", "-"))
        if old_full != full:
            count += 1
            print("%s%s%s" % (case.name, " velocities only" if old_blind == blind else " OTHER BYTES",
                              " (velocity-edge)" if case.velocity_edge else ""))
    print("%d of %d cases changed" % (count, len(cases)))


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] in ("--record", "--changed"):
        binary = os.path.abspath(tovra_e2e.TOVRA)
        (record if sys.argv[1] == "--record" else changed)(binary)
    else:
        unittest.main()
