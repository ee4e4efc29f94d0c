#!/bin/sh
# Runs one fuzz target for a bounded time from its seeds and from what earlier runs kept:
#   run_fuzzer.sh FUZZER SEEDS DICT WORK SECONDS MAX_LEN
# New inputs go to WORK/corpus (never to the committed seeds), a failing input to
# WORK/artifacts. Prints the number of executions; any finding fails the run.
set -u
exe=$1 seeds=$2 dict=$3 work=$4 seconds=$5 max_len=$6
mkdir -p "$work/corpus" "$work/artifacts" "$work/scratch"
log=$work/last.log
# A property check in a target may leave files: each run gets a scratch folder of its own.
TMPDIR=$work/scratch "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len="$max_len" -print_final_stats=1 -dict="$dict" -artifact_prefix="$work/artifacts/" \
  "$work/corpus" "$seeds" >"$log" 2>&1
status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
echo "$(basename "$exe"): ${runs:-?} executions in ${seconds} s, exit $status, corpus $(ls "$work/corpus" | wc -l) + $(ls "$seeds" | wc -l) seeds"
if [ $status -ne 0 ] || [ -z "$runs" ]; then
  tail -n 60 "$log"
  exit 1
fi
exit 0
