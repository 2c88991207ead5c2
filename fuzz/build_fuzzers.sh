#!/bin/sh
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UBSan.
#   fuzz/build_fuzzers.sh [BUILD_FOLDER]     (default: build-fuzz in the repository)
# Needs clang++ and the libFuzzer runtime (Debian: clang, libclang-rt-14-dev).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${FUZZ_BUILD:-$root/build-fuzz}}
cxx=${CXX_FUZZ:-}
if [ -z "$cxx" ]; then
  for candidate in clang++ clang++-14 clang++-15 clang++-16; do
    if command -v "$candidate" >/dev/null 2>&1; then cxx=$candidate; break; fi
  done
fi
if [ -z "$cxx" ]; then
  echo "fuzz: clang++ not found (apt-get install clang libclang-rt-14-dev)" >&2
  exit 2
fi
jobs=${JOBS:-4}
# FUZZ_FAST=1: coverage only, optimised, no sanitizers: many times the executions a second, for
# growing a corpus that the sanitized build then replays (fuzz/run_long.sh).
if [ "${FUZZ_FAST:-0}" = 1 ]; then
  sanitize=""
  optimise="-O2"
else
  sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
  optimise="-O1"
fi
# The same floating-point rules as the program's own build: no contraction, no fast-math.
flags="-std=c++20 -g $optimise -fno-omit-frame-pointer -ffp-contract=off -fno-fast-math -Wall -Wextra -Wshadow $sanitize"
mkdir -p "$build/obj"

# The synthesizer and the MIDI ports are left out: the fuzz targets take the sound room's and the
# MIDI output room's stubs, which answer that there is none, and the picture's stub stands for the
# drawing (draw.cpp needs Cairo).
sources=$(cd "$root" && ls src/*/*.cpp | grep -v -e 'src/driver/main.cpp' -e 'src/driver/build_switches.cpp' \
  -e 'src/sound/sound.cpp' -e 'src/sound/module.cpp' -e 'src/sound/loader.cpp' \
  -e 'src/render/module.cpp' -e 'src/render/loader.cpp' -e 'src/render/draw.cpp' \
  -e 'src/midiout/module.cpp' -e 'src/midiout/loader.cpp')
# Compile the program's sources once, instrumented for coverage, in parallel; skip what is current.
for s in $sources; do echo "$s"; done | xargs -P "$jobs" -I{} sh -c '
  src="$1"; obj="$2/obj/$(echo "$src" | tr / _).o"
  if [ ! -f "$obj" ] || [ "$3/$src" -nt "$obj" ] || [ -n "$(find "$3/src" -name "*.h" -newer "$obj" 2>/dev/null | head -1)" ]; then
    $4 $5 -fsanitize=fuzzer-no-link -I"$3/src" -c "$3/$src" -o "$obj" || exit 255
  fi' _ {} "$build" "$root" "$cxx" "$flags"
objects=$(for s in $sources; do printf '%s ' "$build/obj/$(echo "$s" | tr / _).o"; done)

for target in rules maps interpret command_line engine timetable; do
  out="$build/fuzz_$target"
  $cxx $flags -fsanitize=fuzzer -I"$root/src" -I"$root" "$root/fuzz/fuzz_$target.cpp" $objects -o "$out"
done
echo "fuzz: targets built in $build"
