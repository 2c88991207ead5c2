#!/usr/bin/env bash
# valgrind memcheck over every example, each run with the command on its first line, from a
# scratch copy of examples/. Fails when valgrind reports an error or a leak.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
tovra="$root/$build/tovra"
command -v valgrind >/dev/null || { echo "memcheck: valgrind is not installed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root"/examples/* "$work"/
cd "$work"
status=0
for rules in *.l; do
  line=$(head -n 1 "$rules")
  args=${line#\# tovra }
  # shellcheck disable=SC2086
  if valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
      "$tovra" $args >/dev/null 2>"$work/valgrind.txt"; then
    echo "memcheck: $rules clean"
  else
    echo "memcheck: $rules FAILED"
    cat "$work/valgrind.txt"
    status=1
  fi
done
exit $status
