#!/usr/bin/env bash
# The npm peer against tovra on the bush and the plant, alternating, whole processes timed.
# Installs lindenmayer and midi-file with npm into a scratch folder (never into the tree).
# Usage: bench/peer/run_peer.sh TOVRA_BINARY [REPEATS]
# tovra runs as `tovra -s65536 --seed=1 --quiet FILE.l` (TOVRA_ARGS replaces the options), the
# peer as `node peer.js RULE DEPTH peer.mid`; the two take turns, the order swapped every round,
# REPEATS (default 9) runs each, medians. PIN=N pins both to CPU N with taskset (node then runs
# its garbage collector's threads on that one CPU too); unpinned by default.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tovra="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
repeats="${2:-9}"
read -r -a args <<<"${TOVRA_ARGS:--s65536 --seed=1 --quiet}"
pin=()
if [ -n "${PIN:-}" ]; then pin=(taskset -c "$PIN"); fi
work="$(mktemp -d "${TMPDIR:-/tmp}/tovra-peer.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp "$here/package.json" "$here/peer.js" "$work/"
if ! (cd "$work" && npm install --no-audit --no-fund --silent >/dev/null 2>&1); then
  echo "peer: npm could not install lindenmayer and midi-file; left out"
  exit 0
fi
ms() {  # the command's wall time in milliseconds (to 0.1); a failing command ends the script
  local s e
  s=$(date +%s%N)
  if ! "$@" >/dev/null 2>&1; then echo "peer: $* failed" >&2; exit 1; fi
  e=$(date +%s%N)
  awk -v d=$((e - s)) 'BEGIN { printf "%.1f", d / 1e6 }'
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
echo "peer: tovra ${args[*]} (commit $(git -C "$(dirname "$tovra")/.." rev-parse --short HEAD 2>/dev/null || echo '?')), node $(node --version), load average $(cut -d' ' -f1-3 /proc/loadavg)${PIN:+, pinned to CPU $PIN}"
for shape in "bush F=F[+F]F[-F]F 8" "plant F=F[+F&F]F[-F^F]F 7"; do
  set -- $shape
  printf '%s\n25.7\n10\nF\n%s\n@\n' "$3" "$2" >"$work/$1.l"
  (cd "$work" && "${pin[@]}" "$tovra" "${args[@]}" "$1.l" >/dev/null 2>&1 && "${pin[@]}" node peer.js "$2" "$3" peer.mid >/dev/null 2>&1)
  t=() p=()
  for i in $(seq "$repeats"); do
    if [ $((i % 2)) -eq 1 ]; then
      t+=("$(cd "$work" && ms "${pin[@]}" "$tovra" "${args[@]}" "$1.l")")
      p+=("$(cd "$work" && ms "${pin[@]}" node peer.js "$2" "$3" peer.mid)")
    else
      p+=("$(cd "$work" && ms "${pin[@]}" node peer.js "$2" "$3" peer.mid)")
      t+=("$(cd "$work" && ms "${pin[@]}" "$tovra" "${args[@]}" "$1.l")")
    fi
  done
  tm=$(printf '%s\n' "${t[@]}" | median)
  pm=$(printf '%s\n' "${p[@]}" | median)
  ratio=$(awk -v a="$pm" -v b="$tm" 'BEGIN { printf "%.1f", a / b }')
  verdict=$(awk -v r="$ratio" 'BEGIN { print (r >= 10 ? "met" : "MISSED") }')
  echo "$1 depth $3: tovra $tm ms, npm peer $pm ms (median of $repeats, alternating): $ratio x (target >= 10x: $verdict)"
done
