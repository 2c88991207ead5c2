#!/bin/sh
# Builds the fuzz targets and runs each for a bounded time (`make fuzz` calls this).
#   FUZZ_SECONDS  seconds per target (default 60)
#   FUZZ_BUILD    build folder (default build-fuzz in the repository)
#   FUZZ_TARGETS  targets to run (default: rules maps interpret command_line engine timetable)
#   FUZZ_JOBS     fuzzing processes per target, in fork mode (default 1)
# Each target fuzzes a working corpus in the build folder, started from the seeds in
# fuzz/corpus/TARGET, and writes its log to BUILD/logs/TARGET.log. A crashing input lands in
# BUILD/artifacts/TARGET/. The exit code is 1 when any target found a fault.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
targets=${FUZZ_TARGETS:-"rules maps interpret command_line engine timetable"}
jobs=${FUZZ_JOBS:-1}

"$root/fuzz/build_fuzzers.sh" "$build"

. "$root/fuzz/targets.sh"

status=0
mkdir -p "$build/logs"
for target in $targets; do
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target/"
  log="$build/logs/$target.log"
  mkdir -p "$corpus" "$artifacts"
  set -- -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=20 -rss_limit_mb=2560 \
    -dict="$root/fuzz/$target.dict" -artifact_prefix="$artifacts" -print_final_stats=1
  # Several processes share one corpus in fork mode, which keeps a single log and a running total.
  if [ "$jobs" -gt 1 ]; then set -- "$@" -fork="$jobs"; fi
  # ASan's leak check stays on: every run must release what it allocates.
  if "$build/fuzz_$target" "$@" "$corpus" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
  fi
  # The last status line gives executions (#N), coverage (cov) and features (ft).
  line=$(grep -E '^#[0-9]+(:|[[:space:]]+(DONE|pulse|NEW|REDUCE|INITED))' "$log" | tail -1 || true)
  echo "fuzz $target: $result; ${line:-no status line} (log: $log)"
done
exit $status
