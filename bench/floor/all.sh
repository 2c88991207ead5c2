#!/usr/bin/env bash
# Every figure of the floor section of bench/README.md in one go, one script after the other (so
# that they do not disturb each other): the floor comparison, the extras, the npm peer (unpinned,
# then both pinned to one CPU) and the runs of 10^5 to 10^8 symbols. About six minutes.
# Usage: bench/floor/all.sh TOVRA_BINARY   (the floor is compiled beside it when missing)
# Ends with status 2 when a target was missed, 1 when a script failed.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
tovra="${1:?usage: all.sh TOVRA_BINARY}"
worst=0
step() {
  echo "== $*"
  "$@"
  local status=$?
  echo
  if [ $status -eq 1 ] || [ $status -gt 2 ]; then worst=1; elif [ $status -eq 2 ] && [ $worst -eq 0 ]; then worst=2; fi
}
echo "bench/floor/all.sh on $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $(date)"
step python3 "$here/floor/compare.py" --durable "$tovra"
step python3 "$here/extras.py" "$tovra"
step bash "$here/peer/run_peer.sh" "$tovra" 9
cpu=$(python3 -c "import sys; sys.path.insert(0, '$here'); import pinned; print(pinned.idlest_cpu())")
step env PIN="$cpu" bash "$here/peer/run_peer.sh" "$tovra" 9
step python3 "$here/shapes.py" --huge "$tovra"
exit $worst
