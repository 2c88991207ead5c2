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
status=$?

# The gallery as a user renders it, through the program: each example at the default level
# (-16 LUFS) into a WAV file, the render's own figures read from its summary line ("0:38.0 of
# audio, rendered in 2.1 s"). The SoundFont's loading counts in every render, so short pieces
# render fewer times faster than real time than long ones.
gallery="$work/gallery"
mkdir -p "$gallery"
cp "$root"/examples/*.l "$root"/examples/*.ini "$gallery"/
echo
echo "Sound: the gallery rendered to WAV files at -16 LUFS by the program (wall time of the render)"
printf '  %-12s %10s %10s %12s\n' "example" "audio s" "render s" "x real time"
factors=()
for rules in "$gallery"/*.l; do
  name="$(basename "$rules" .l)"
  [ "$name" = mutant ] && continue  # a study: its length changes from run to run
  line="$(cd "$gallery" && "$tovra" -i"$name.ini" --seed=1 --wav="$name.wav" "$name.l" 2>&1 >/dev/null |
          grep "^tovra: wrote $name.wav")"
  audio="$(sed -n 's/.*(\([0-9]*\):\([0-9.]*\) of audio.*/\1 \2/p' <<<"$line" | awk '{print $1 * 60 + $2}')"
  took="$(sed -n 's/.*rendered in \([0-9.]*\) s.*/\1/p' <<<"$line")"
  if [ -z "$audio" ] || [ -z "$took" ]; then
    echo "  $name: no render ($line)"
    continue
  fi
  factor="$(awk -v a="$audio" -v t="$took" 'BEGIN { printf "%.0f", (t > 0 ? a / t : 0) }')"
  factors+=("$factor")
  printf '  %-12s %10.1f %10.1f %12s\n' "$name" "$audio" "$took" "$factor"
done
if [ ${#factors[@]} -gt 0 ]; then
  sorted=($(printf '%s\n' "${factors[@]}" | sort -n))
  echo "  gallery: ${sorted[0]} to ${sorted[-1]} times real time, median ${sorted[$(( ${#sorted[@]} / 2 ))]}"
fi
exit $status
