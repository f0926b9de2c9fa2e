#!/usr/bin/env bash
# run_fuzzer.sh BINARY SEED_DIR SECONDS: fuzzes from a scratch copy of the seeds and prints the
# number of executions, which docs/reliability.md quotes.
set -euo pipefail
binary=$1 seeds=$2 seconds=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r "$seeds"/. "$scratch"/
cd "$scratch"
"$binary" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 . 2>fuzz.log || {
    tail -n 60 fuzz.log
    exit 1
}
grep -E '^stat::number_of_executed_units|^Done [0-9]+ runs' fuzz.log || tail -n 3 fuzz.log
