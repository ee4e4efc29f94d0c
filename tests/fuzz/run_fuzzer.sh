#!/bin/sh
# Runs one fuzz target: first every input of its committed corpus once (seeds and every input
# that ever found a fault), then fuzzing for a bounded time from that corpus and from what
# earlier runs kept:
#   run_fuzzer.sh FUZZER CORPUS DICT WORK SECONDS MAX_LEN
# VELLAMORIA_FUZZ_SECONDS in the environment, when set, replaces SECONDS (ctest passes the
# build's setting). New inputs go to WORK/corpus (never to the committed corpus; tools/fuzz
# adds them there), a failing input to WORK/artifacts. Prints the number of executions; any
# finding fails the run.
set -u
exe=$1 corpus=$2 dict=$3 work=$4 seconds=${VELLAMORIA_FUZZ_SECONDS:-$5} max_len=$6
mkdir -p "$work/corpus" "$work/artifacts" "$work/scratch"
log=$work/last.log
name=$(basename "$exe")

# The replay: each committed input once, as its own run, so a regression names its input.
# A property check in a target may leave files: each run gets a scratch folder of its own.
TMPDIR=$work/scratch "$exe" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$work/artifacts/" \
  "$corpus"/* >"$log.replay" 2>&1
status=$?
if [ $status -ne 0 ]; then
  echo "$name: a committed input fails (exit $status)"
  tail -n 60 "$log.replay"
  exit 1
fi
replayed=$(ls "$corpus" | wc -l)

TMPDIR=$work/scratch "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len="$max_len" -print_final_stats=1 -dict="$dict" -artifact_prefix="$work/artifacts/" \
  "$work/corpus" "$corpus" >"$log" 2>&1
status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
echo "$name: $replayed committed inputs replayed; ${runs:-?} executions in ${seconds} s, exit $status, corpus $(ls "$work/corpus" | wc -l) kept + $replayed committed"
if [ $status -ne 0 ] || [ -z "$runs" ]; then
  tail -n 60 "$log"
  exit 1
fi
exit 0
