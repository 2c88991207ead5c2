#!/usr/bin/env bash
# Tovra's benchmarks: production, interpretation, the stages of a whole run, the whole run of
# the real binary, pictures and note lists (in the library and through the binary) and, when the synthesizer and a General MIDI SoundFont are there, the render
# speed of --wav (bench/sound_bench.sh; BENCH_SOUND=0 leaves it out) and, when make web has
# built it, the playground's budgets in headless Chromium (bench/web_budgets.mjs; BENCH_WEB=0
# leaves them out). Called by `make bench` as: bench/run_benchmarks.sh BUILD_FOLDER
#
# The bench programs are compiled here against the libraries in BUILD_FOLDER, so they measure the
# same library that the tovra binary in that folder uses. Every figure is printed with its target
# and "met" or "MISSED". With perf installed, a profile of the whole run follows (BENCH_PROFILE=0
# leaves it out). The script ends with status 0; BENCH_STRICT=1 makes a missed target end it with 2.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${1:-build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
tovra="$build/tovra"
library="$build/libtovra_driver.a"
libraries=("$build/libtovra_driver.a" "$build/libtovra_system.a" "$build/libtovra_engine.a" -ldl)
if [ ! -x "$tovra" ] || [ ! -f "$library" ]; then
  echo "bench: $tovra or $library is missing; build first (make build)" >&2
  exit 1
fi

cxx="${CXX:-g++}"
flags=(-std=c++20 -O2 -ffp-contract=off -fno-fast-math -Wall -Wextra -Wshadow -I "$root/src" -I "$here")
out="$build/bench"
mkdir -p "$out"
programs=(production_bench interpretation_bench stages_bench picture_bench)
pids=()
for p in "${programs[@]}"; do
  "$cxx" "${flags[@]}" "$here/$p.cpp" "${libraries[@]}" -o "$out/$p" &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid" || { echo "bench: compiling the bench programs failed" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/tovra-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
missed=()
run() {  # name, command...: runs in the scratch folder; status 2 means a target was missed
  local name="$1"
  shift
  (cd "$work" && "$@")
  local status=$?
  if [ $status -eq 2 ]; then
    missed+=("$name")
  elif [ $status -ne 0 ]; then
    echo "bench: $name failed with status $status" >&2
    exit 1
  fi
  echo
}

echo "Tovra benchmarks on $(nproc) cores, $(uname -m); library $library"
echo
run production "$out/production_bench"
run interpretation "$out/interpretation_bench"
run stages "$out/stages_bench" 5
run "whole run" /usr/bin/python3 "$here/whole_run.py" "$tovra" 7
run "note cost" /usr/bin/python3 "$here/note_cost.py" "$tovra" 9
run pictures "$out/picture_bench" 5
run "pictures, whole run" /usr/bin/python3 "$here/picture_run.py" "$tovra" 7
if [ "${BENCH_SOUND:-1}" != 0 ]; then
  if pkg-config --exists fluidsynth 2>/dev/null &&
     { compgen -G "/usr/share/sounds/sf2/*.sf2" || compgen -G "/usr/share/sounds/sf3/*.sf3"; } >/dev/null; then
    run sound "$here/sound_bench.sh" "$build"
  else
    echo "Sound: left out (no libfluidsynth or no SoundFont in /usr/share/sounds)"
    echo
  fi
fi
if [ "${BENCH_WEB:-1}" != 0 ]; then
  if [ -f "$build/web/tovra_engine.wasm" ] && [ -d "$root/web/node_modules/puppeteer-core" ]; then
    run playground node "$here/web_budgets.mjs" "$build"
  else
    echo "Playground: left out (build it with make web)"
    echo
  fi
fi

if [ "${BENCH_PROFILE:-1}" != 0 ] && command -v perf >/dev/null 2>&1; then
  printf '# the bush at depth 8\n8\n25.7\n10\nF\nF=F[+F]F[-F]F\n' >"$work/bush.l"
  if (cd "$work" && perf record -q -F 20000 -o perf.data "$tovra" bush.l >/dev/null 2>&1); then
    echo "Profile of the whole bush run (perf, self time, functions above 1 %)"
    (cd "$work" && perf report -i perf.data --no-children --stdio -F overhead,sym 2>/dev/null) |
      awk '/^ +[0-9.]+%/ { v = $1; sub("%", "", v); v += 0
                             if ($2 == "[k]") kernel += v; else user += v
                             if (v >= 1.0 && shown++ < 25) print "  " $0 }
           END { printf "  (user code %.1f %%, kernel %.1f %%: page faults of fresh memory, writes)\n", user, kernel }' 
    echo
  fi
fi

if [ ${#missed[@]} -gt 0 ]; then
  echo "bench: targets missed in: ${missed[*]}"
  [ "${BENCH_STRICT:-0}" = 1 ] && exit 2
else
  echo "bench: every target met"
fi
exit 0
