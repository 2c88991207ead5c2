#!/usr/bin/env bash
# Shows that an engine built for another target writes the program's bytes: every example is
# rendered by the program (BUILD/tovra) and by that build's tovra-engine-run, with the same seeds
# and names, and the MIDI files are compared byte for byte.
#   tools/engine_bytes.sh BUILD_FOLDER ENGINE_RUN
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tovra="$(cd "$1" && pwd)/tovra"
engine="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
work="$(mktemp -d "${TMPDIR:-/tmp}/tovra-engine-bytes.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp "$root"/examples/*.l "$root"/examples/*.ini "$work"/
cd "$work"
status=0
count=0
for rules in *.l; do
  name="${rules%.l}"
  map="$name.ini"
  [ -f "$map" ] || map=none.ini
  "$tovra" -i"$map" --seed=7,11 --quiet "$rules" >/dev/null 2>&1 || true
  if ! "$engine" "$rules" "$map" 7 11 >"$name.engine.mid" 2>/dev/null; then
    [ -f "$name.mid" ] && { echo "engine-bytes: $rules: the engine failed where the program wrote a file" >&2; status=1; }
    continue
  fi
  if ! cmp -s "$name.mid" "$name.engine.mid"; then
    echo "engine-bytes: $rules: the bytes differ" >&2
    status=1
  fi
  count=$((count + 1))
done
echo "engine-bytes: $count examples compared; $([ $status = 0 ] && echo identical || echo DIFFERENT)"
exit $status
