#!/usr/bin/python3
"""Prints the figures of every gallery example as the rows of the README's gallery table.

    tools/gallery_figures.py [BUILD]      (default build; run from the source folder)

Each example runs with the command on its first line, in a scratch copy of examples/, with
BUILD/tovra; the figures are those that tests/e2e/test_gallery.py checks. Studies, whose output
changes from run to run, keep the notes and length that the README gives (ranges measured over
many runs) and show "varies" for the other figures. The "what it shows" column is copied from the
README's current table (empty for an example that is not in it yet)."""

import os
import re
import shutil
import sys
import tempfile

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
os.environ.setdefault("TOVRA_SOURCE", SOURCE)
os.environ.setdefault("TOVRA", os.path.join(SOURCE, sys.argv[1] if len(sys.argv) > 1 else "build", "tovra"))

import test_examples  # noqa: E402 (needs the environment above)
import test_gallery  # noqa: E402

HEADER = ("| file | what it shows | notes | length (s) | pitches | durations | repeats (%) | max \\|r\\| "
          "| at once | picture |\n|---|---|---|---|---|---|---|---|---|---|")


def main():
    table = test_examples.readme_gallery()
    print(HEADER)
    folder = tempfile.mkdtemp(prefix="tovra-gallery-")
    try:
        for name in test_examples.NAMES:
            completed, mid = test_examples.run_example(name, folder)
            if completed.returncode != 0 or not os.path.exists(mid):
                sys.exit("%s: the run failed" % name)
            f = test_gallery.figures(mid)
            row = table.get(name + ".l", {})
            if test_gallery.is_study(name):
                # Measured over many runs by hand; one run says little.
                cells = [row.get("notes", "varies"), row.get("length (s)", "varies")] + ["varies"] * 5
            else:
                cells = ["%d" % f["notes"], "%.1f" % f["length"], "%d" % f["pitches"], "%d" % f["durations"],
                         "%.0f" % f["repeat %"], "%.2f" % f["max |r|"], "%d" % f["polyphony"]]
            text = row.get("what it shows", "").replace("|", "\\|")
            print("| `%s.l` | %s | %s | — |" % (name, text, " | ".join(cells)))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
