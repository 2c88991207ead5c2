#!/usr/bin/env bash
# The sound room's render speed on the bush F=F[+F]F[-F]F (angle 25.7): depth 8 (its first ten
# minutes) and depth 5 (whole, into a WAV file). Prints seconds of audio, seconds of wall time and
# the factor over real time.
#
#   bench/sound_bench.sh [BUILD_FOLDER] [RUNS]
#
# Ends with status 2 when the factor misses its target, 0 otherwise.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${1:-build}"
runs="${2:-3}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
tovra="$build/tovra"
library="$build/libtovra_driver.a"
libraries=("$build/libtovra_driver.a" "$build/libtovra_system.a" "$build/libtovra_engine.a" -ldl)
if [ ! -x "$tovra" ] || [ ! -f "$library" ]; then
  echo "sound_bench: $tovra or $library is missing; build first (make build)" >&2
  exit 1
fi

sound_libs=()
if pkg-config --exists fluidsynth 2>/dev/null; then
  read -r -a sound_libs <<<"$(pkg-config --libs fluidsynth)"
fi
out="$build/bench"
mkdir -p "$out"
"${CXX:-g++}" -std=c++20 -O2 -ffp-contract=off -fno-fast-math -Wall -Wextra -Wshadow -I "$root/src" -I "$here" \
  "$here/sound_bench.cpp" "${libraries[@]}" "${sound_libs[@]}" -o "$out/sound_bench" ||
  { echo "sound_bench: compiling failed" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/tovra-sound-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
for depth in 8 5; do
  printf '# the bush at depth %s\n%s\n25.7\n10\nF\nF=F[+F]F[-F]F\n' "$depth" "$depth" >"$work/bush$depth.l"
  (cd "$work" && "$tovra" "bush$depth.l" >/dev/null) || { echo "sound_bench: tovra failed on the bush" >&2; exit 1; }
done
"$out/sound_bench" "$work/bush8.mid" "$work/bush5.mid" "$work" "$runs"
