#!/usr/bin/env bash
# The layout of .clang-format on the C++ files a change touched: those that differ from BASE
# (default: the previous commit), or the files given. Tables laid out by hand stand between
# "// clang-format off" and "// clang-format on".
#   tools/format_check.sh [BASE | FILE...]
set -uo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null 2>&1; then
  echo "format: clang-format is not installed (Debian: clang-format); not checked" >&2
  exit 0
fi
if [ $# -gt 0 ] && [ -f "$1" ]; then
  files=("$@")
else
  base="${1:-HEAD~1}"
  mapfile -t files < <(git diff --name-only --diff-filter=AM "$base" -- '*.cpp' '*.h' 2>/dev/null)
fi
status=0
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "format: $f differs from .clang-format (clang-format -i $f)" >&2
    status=1
  fi
done
[ $status = 0 ] && echo "format: ${#files[@]} file(s) as .clang-format lays them out"
exit $status
