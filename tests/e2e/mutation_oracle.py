"""An independent model of Tovra's rule mutation, used to compute expected mutated rule sets.

It re-implements the generator (64-bit LCG, state * 0x5DEECE66D + 11, draws are bits 16..46) and
the six kinds of edit with their exact order of draws. It shares no code with the program.

Run as a script to print the rules after a number of requested mutations:
    python3 mutation_oracle.py SEED COUNT RULE...
"""

import sys

MASK64 = (1 << 64) - 1

OPERATOR_FLIPS = [("+", "-"), ("-", "+"), ("&", "^"), ("^", "&"), (">", "<"), ("<", ">"),
                  ("|", "%"), ("%", "|"), (":", ";"), (";", ":"), ("'", '"'), ('"', "'")]
DRAWING_FLIPS = [("F", "Z"), ("Z", "F"), ("f", "z"), ("z", "f"), ("!", "?"), ("?", "!")]


class Generator:
    def __init__(self, seed):
        # A 32-bit seed's bit pattern, upper half zero.
        self.state = seed & 0xFFFFFFFF

    def draw(self):
        self.state = (self.state * 0x5DEECE66D + 11) & MASK64
        return (self.state >> 16) & 0x7FFFFFFF

    def index(self, n):
        return (self.draw() * n) // (1 << 31)

    def chance(self, p):
        return self.draw() / 2147483648.0 < p


def successor(rule):
    """The text after the first "=", or "" for a rule without one."""
    at = rule.find("=")
    return "" if at < 0 else rule[at + 1:]


def _insert(rules, gen, k, make_group):
    head_length = rules[k].find("=") + 1
    succ = rules[k][head_length:]
    pos = gen.index(len(succ))
    if pos < 1:
        pos = 1
    if len(succ) - pos > 390:
        return 0
    group = make_group()
    rules[k] = rules[k][:head_length] + succ[:pos] + group + succ[pos:]
    return 1


def _flip(rules, gen, table):
    n = len(rules)
    for _ in range(1000):
        k = gen.index(n)
        if "=" not in rules[k]:
            continue
        head_length = rules[k].find("=") + 1
        text = list(rules[k])
        for i in range(head_length + 2, len(text)):
            s = gen.index(len(table))
            if text[i] == table[s][0]:
                text[i] = table[s][1]
                rules[k] = "".join(text)
                return 1
    return 0


def mutate_once(rules, gen, trace=None):
    """One attempt on the list of rule texts (changed in place): 1, 0 or -1."""
    n = len(rules)
    if n == 0:
        return -1
    kind = gen.index(6)
    if trace is not None:
        trace.append(kind)
    if kind == 0:
        j = gen.index(n)
        from_succ = successor(rules[j])
        if from_succ == "" or from_succ[0] in "[]{}":
            return 0
        c = from_succ[0]
        k = gen.index(n)
        if successor(rules[k]) == "":
            return 0
        return _insert(rules, gen, k, lambda: "[" + c + "]" if gen.chance(0.5) else "{" + c + "}")
    if kind == 1:
        j = gen.index(n)
        c = rules[j][0]
        k = gen.index(n)
        if successor(rules[k]) == "":
            return 0

        def group():
            if gen.chance(0.33):
                return "\\" + c + "/"
            return "[" + c + "]" if gen.chance(0.5) else "{" + c + "}"
        return _insert(rules, gen, k, group)
    if kind == 2:
        draws = 0
        while True:
            a = gen.index(n)
            b = gen.index(n)
            draws += 1
            if draws == 101:
                return 0
            sa, sb = successor(rules[a]), successor(rules[b])
            if sa == "" or sb == "":
                continue
            c1, c2 = sa[0], sb[0]
            if c1 == c2 or c1 in "[]{}()" or c2 in "[]{}()":
                continue
            break
        for _ in range(1000):
            k = gen.index(n)
            if "=" not in rules[k]:
                continue
            head_length = rules[k].find("=") + 1
            at = rules[k].find(c1, head_length)
            if at >= 0:
                rules[k] = rules[k][:at] + c2 + rules[k][at + 1:]
                return 1
        return 0
    if kind == 3:
        a = gen.index(n)
        b = gen.index(n)
        if "=" in rules[b]:
            rules[b] = rules[b] + successor(rules[a])
        return 1
    if kind == 4:
        return _flip(rules, gen, OPERATOR_FLIPS)
    return _flip(rules, gen, DRAWING_FLIPS)


def mutate(rules, seed, count, gen=None):
    """count requested mutations from a generator seeded with seed (or the given generator).
    Returns (new rule list, mutated flag)."""
    rules = list(rules)
    gen = gen or Generator(seed)
    mutated = False
    for _ in range(count):
        result = 0
        for _ in range(101):
            result = mutate_once(rules, gen)
            if result != 0:
                break
        if result == 1:
            mutated = True
    return rules, mutated


def main(argv):
    seed, count = int(argv[1]), int(argv[2])
    rules, mutated = mutate(argv[3:], seed, count)
    for rule in rules:
        print(rule)
    print("mutated" if mutated else "not mutated")


if __name__ == "__main__":
    main(sys.argv)
