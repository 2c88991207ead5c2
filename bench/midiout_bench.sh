#!/usr/bin/env bash
# The timing of --midi-out over a long piece, in real time (about four minutes with the default
# piece): the player in the program into a sink that notes the time of each message
# (midiout_bench.cpp), then the real binary through a JACK server with the dummy driver to
# jack_midi_dump (midiout_run.py). Prints lateness, jitter and drift; nothing is asserted.
#
#   bench/midiout_bench.sh [BUILD_FOLDER] [RULEFILE MAPFILE]
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${1:-build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
rules="${2:-$root/examples/hilbert3d.l}"
maps="${3:-$root/examples/hilbert3d.ini}"
libraries=("$build/libtovra_driver.a" "$build/libtovra_system.a" "$build/libtovra_engine.a" -ldl)
if [ ! -x "$build/tovra" ] || [ ! -f "$build/libtovra_driver.a" ]; then
  echo "midiout_bench: $build/tovra or its libraries are missing; build first (make build)" >&2
  exit 1
fi
out="$build/bench"
mkdir -p "$out"
"${CXX:-g++}" -std=c++20 -O2 -ffp-contract=off -fno-fast-math -Wall -Wextra -Wshadow -I "$root/src" \
  "$here/midiout_bench.cpp" "${libraries[@]}" -o "$out/midiout_bench" || exit 1

work="$(mktemp -d "${TMPDIR:-/tmp}/tovra-midiout-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp "$rules" "$work/piece.l"
cp "$maps" "$work/piece.ini"
(cd "$work" && "$build/tovra" -ipiece.ini --seed=1 piece.l >/dev/null 2>&1) || exit 1
"$out/midiout_bench" "$work/piece.mid"
echo
/usr/bin/python3 "$here/midiout_run.py" "$build" "$rules" "$maps"
