#!/usr/bin/env bash
# Runs every fuzzer of a fuzzing build for a set time each, at low priority,
# a few at a time, starting from the saved inputs in fuzz/corpus/<topic>/.
# New interesting inputs go to <build>/fuzz-corpus/<topic>/, findings to
# <build>/fuzz-findings/; a finding makes the run fail. fuzz/<topic>.dict and
# fuzz/<topic>.options, when present, add a dictionary and libFuzzer flags. The executions of
# every fuzzer are summed up in <build>/fuzz-summary.txt.
#
#   fuzz/run-fuzzers.sh BUILD_DIR SECONDS [PARALLEL] [FUZZER ...]
set -uo pipefail

build="${1:?build directory}"
seconds="${2:?seconds per fuzzer}"
parallel="${3:-2}"
shift $(( $# >= 3 ? 3 : $# ))
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

fuzzers=()
if [ "$#" -gt 0 ]; then
  for f in "$@"; do fuzzers+=("$build/fuzz/$f"); done
else
  for f in "$build"/fuzz/*_fuzz; do [ -x "$f" ] && fuzzers+=("$f"); done
fi
if [ "${#fuzzers[@]}" -eq 0 ]; then
  echo "run-fuzzers: no fuzzers in $build/fuzz" >&2
  exit 2
fi

mkdir -p "$build/fuzz-findings" "$build/fuzz-logs"

run_one() {
  local bin="$1" name topic corpus seeds dict log
  name="$(basename "$bin")"
  topic="${name%_fuzz}"
  corpus="$build/fuzz-corpus/$topic"
  seeds="$here/corpus/$topic"
  log="$build/fuzz-logs/$topic.log"
  mkdir -p "$corpus"
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -max_len=8192
              -print_final_stats=1 -artifact_prefix="$build/fuzz-findings/$topic-")
  dict="$here/$topic.dict"
  [ -f "$dict" ] && args+=(-dict="$dict")
  # fuzz/<topic>.options: further libFuzzer flags, one a line; they override
  # the ones above.
  if [ -f "$here/$topic.options" ]; then
    while read -r opt; do
      case "$opt" in ''|'#'*) ;; *) args+=("$opt") ;; esac
    done <"$here/$topic.options"
  fi
  local dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  nice -n 19 "$bin" "${args[@]}" "${dirs[@]}" >"$log" 2>&1
  local rc=$?
  local execs
  execs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$')"
  printf '%-22s %s executions in %ss, exit %d\n' "$topic" "${execs:-?}" "$seconds" "$rc"
  return $rc
}

status=0
summary="$build/fuzz-summary.txt"
: >"$summary"
running=0
pids=()
for bin in "${fuzzers[@]}"; do
  run_one "$bin" >>"$summary" &
  pids+=($!)
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done

cat "$summary"
if [ "$status" -ne 0 ]; then
  echo "run-fuzzers: a fuzzer found a fault; see $build/fuzz-findings/ and $build/fuzz-logs/" >&2
fi
exit "$status"
