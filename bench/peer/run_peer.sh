#!/usr/bin/env bash
# The npm peer against tovra on the bush and the plant, alternating, whole processes timed.
# Installs lindenmayer and midi-file with npm into a scratch folder (never into the tree).
# Usage: bench/peer/run_peer.sh TOVRA_BINARY [REPEATS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tovra="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
repeats="${2:-5}"
work="$(mktemp -d "${TMPDIR:-/tmp}/tovra-peer.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp "$here/package.json" "$here/peer.js" "$work/"
if ! (cd "$work" && npm install --no-audit --no-fund --silent >/dev/null 2>&1); then
  echo "peer: npm could not install lindenmayer and midi-file; left out"
  exit 0
fi
ms() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N); echo $(((e - s) / 1000000)); }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
for shape in "bush F=F[+F]F[-F]F 8" "plant F=F[+F&F]F[-F^F]F 7"; do
  set -- $shape
  printf '%s\n25.7\n10\nF\n%s\n@\n' "$3" "$2" >"$work/$1.l"
  t=() p=()
  for _ in $(seq "$repeats"); do
    t+=("$(cd "$work" && ms "$tovra" "$1.l")")
    p+=("$(cd "$work" && ms node peer.js "$2" "$3" peer.mid)")
  done
  tm=$(printf '%s\n' "${t[@]}" | median)
  pm=$(printf '%s\n' "${p[@]}" | median)
  echo "$1 depth $3: tovra $tm ms, npm peer $pm ms (median of $repeats, alternating): $(awk -v a="$pm" -v b="$tm" 'BEGIN { printf "%.1f", a / b }') x"
done
