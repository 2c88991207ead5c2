#!/bin/sh
# The long fuzzing (`make fuzz-long`): each target run to a count of executions with a fast
# coverage-only build (no sanitizers, -O2), then the corpus it grew replayed once under
# AddressSanitizer and UBSan, so every input that found new coverage is also checked for what
# only the sanitizers see.
#   FUZZ_RUNS         executions per target (default 10000000)
#   FUZZ_JOBS         fuzzing processes per target, in fork mode (default 4)
#   FUZZ_MAX_SECONDS  a bound on each target's fuzzing time (default 0: none)
#   FUZZ_TARGETS      targets to run (default: rules maps interpret command_line engine)
#   FUZZ_FAST_BUILD   the coverage-only build folder (default build-fuzz-fast)
#   FUZZ_BUILD        the sanitized build folder (default build-fuzz)
# Logs go to FAST_BUILD/logs/TARGET.log and TARGET.replay.log; the corpus grows in
# FAST_BUILD/corpus/TARGET; a crashing input lands in FAST_BUILD/artifacts/TARGET/. One line per
# target gives the executions reached, the corpus and the replay's result. Exit code 1 when a
# target or a replay found a fault.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
fast=${FUZZ_FAST_BUILD:-$root/build-fuzz-fast}
slow=${FUZZ_BUILD:-$root/build-fuzz}
runs=${FUZZ_RUNS:-10000000}
jobs=${FUZZ_JOBS:-4}
seconds=${FUZZ_MAX_SECONDS:-0}
targets=${FUZZ_TARGETS:-"rules maps interpret command_line engine"}

FUZZ_FAST=1 "$root/fuzz/build_fuzzers.sh" "$fast"
"$root/fuzz/build_fuzzers.sh" "$slow"

. "$root/fuzz/targets.sh"

status=0
mkdir -p "$fast/logs"
for target in $targets; do
  corpus="$fast/corpus/$target"
  artifacts="$fast/artifacts/$target/"
  log="$fast/logs/$target.log"
  replay="$fast/logs/$target.replay.log"
  mkdir -p "$corpus" "$artifacts"
  started=$(date +%s)
  if "$fast/fuzz_$target" -runs="$runs" -fork="$jobs" -max_total_time="$seconds" -max_len="$(max_len "$target")" \
    -timeout=20 -rss_limit_mb=2560 -dict="$root/fuzz/$target.dict" -artifact_prefix="$artifacts" \
    "$corpus" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
  fi
  elapsed=$(( $(date +%s) - started ))
  line=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  executions=$(printf '%s' "$line" | sed -E 's/^#([0-9]+).*/\1/')
  # Every input of the grown corpus once more, under the sanitizers.
  if "$slow/fuzz_$target" -runs=0 -max_len="$(max_len "$target")" -timeout=60 -rss_limit_mb=2560 "$corpus" \
    >"$replay" 2>&1; then
    replayed=clean
  else
    replayed=FAILED
    status=1
  fi
  inputs=$(ls "$corpus" | wc -l)
  echo "fuzz-long $target: $result, ${executions:-?} executions in ${elapsed} s, corpus $inputs inputs; replay under ASan+UBSan: $replayed (logs: $log, $replay)"
done
exit $status
