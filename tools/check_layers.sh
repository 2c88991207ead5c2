#!/usr/bin/env bash
# The layering the design asks for, checked on the sources and the built engine:
#   - base/ includes nothing else of ours; nothing below driver/ includes driver/;
#   - the engine and the rooms under it include neither driver/ nor the program's services;
#   - no room below driver/ ends the process;
#   - the engine library needs no terminal, inotify, loader, signal handler, Cairo or FluidSynth.
#   tools/check_layers.sh [BUILD_FOLDER]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cd "$root"
status=0
fail() { echo "layers: $*" >&2; status=1; }

found=$(grep -rn '#include "' src/base | grep -v '#include "base/' || true)
[ -z "$found" ] || fail "base/ includes another room: $found"
found=$(grep -rln '#include "driver/' src | grep -v '^src/driver/' || true)
[ -z "$found" ] || fail "below driver/, driver/ is included by: $found"
found=$(grep -rnE '\b(exit|_exit|endProgram|abort)\(' src | grep -v '^src/driver/' || true)
[ -z "$found" ] || fail "the process is ended below driver/: $found"
engine_rooms="src/engine src/lsystem src/mutation src/turtle src/mapping src/interpret src/score"
found=$(grep -rnE '#include "(driver|sound|render)/|#include "base/(files|modules)\.h"' $engine_rooms || true)
[ -z "$found" ] || fail "the engine reaches the program's services: $found"

library="$build/libtovra_engine.a"
if [ -f "$library" ]; then
  symbols=$(nm -u "$library" 2>/dev/null | grep -E '\b(tc[gs]etattr|cfmakeraw|inotify_[a-z_]+|dlopen|dlsym|sigaction|signal|cairo_[a-z_]+|fluid_[a-z_]+|new_fluid_[a-z_]+|fopen|open|clock_gettime)\b' | sort -u || true)
  [ -z "$symbols" ] || fail "the engine library needs: $symbols"
else
  fail "$library is missing; build first"
fi
[ $status = 0 ] && echo "layers: as designed"
exit $status
