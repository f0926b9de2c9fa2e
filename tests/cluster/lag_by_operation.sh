#!/usr/bin/env bash
# lag_by_operation.sh TESSARINE_RUN SOURCE_DIR [SCALE] [-- EXTRA RUNNER OPTIONS]
# How long each writing operation of tessarine-run takes on the writer, and how long a replica
# (binary log in ROW, then MIXED) and a Galera node need afterwards to hold every change: the sample
# database of scripts/lib/generate.sql (SCALE policies, default 20000), one copy per operation.
# Prints one markdown table row per operation and copy. Not part of the test suite: it measures.
set -euo pipefail
run=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
src=$(cd "$2" && pwd)
scale=${3:-20000}
shift 3 2>/dev/null || shift $#
[ "${1:-}" = -- ] && shift
extra=("$@")
source "$src/scripts/lib/cluster.sh"
source "$src/scripts/lib/sampledb.sh"

tess_bed_scratch lagops
operations=("clean-paths" "vantrel-dpt --agency 01 --fix" "policy-profiles --agency 01 --fix" "risk-schedules"
    "related-clients --agency 01")
dbName() { echo "lag_${1%% *}" | tr '-' '_'; }

# measure COPY OPERATION: the operation on its own copy, then the wait for the copy.
measure() {
    local copy=$1 op=$2 db start tool catchup changed
    db=$(dbName "$op")
    mkdir -p "$root/work-$db"
    tess_ini "$db" LoginTimeout=10 ReadTimeout=900 WriteTimeout=900 >"$root/work-$db/utility.ini"
    start=$(tess_bed_now)
    # shellcheck disable=SC2086
    (cd "$root/work-$db" && timeout 1800 "$run" $op "${extra[@]}" --json >"$root/out.json" 2>"$root/err") ||
        fail "$op failed: $(cat "$root/err" "$root/out.json")"
    tool=$(tess_bed_since "$start")
    changed=$(sed -E 's/.*"rowsChanged":([0-9]+).*/\1/' "$root/out.json")
    start=$(tess_bed_now)
    case "$copy" in
    galera) tess_galera_wait 1800 ;;
    *) tess_repl_wait 1800 ;;
    esac || fail "the copy did not catch up after $op"
    catchup=$(tess_bed_since "$start")
    printf '| %s | %s | %s | %s | %s |\n' "${op%% --*}" "$copy" "$changed" "$tool" "$catchup"
}

echo "scale $scale policies; runner options: ${extra[*]:-(none)}"
echo "| Operation | Copy | Rows changed | Tool (s) | Catch-up (s) |"
echo "|---|---|--:|--:|--:|"
for format in ${TESS_LAG_FORMATS:-ROW MIXED}; do
    tess_repl_start "$root/repl-$format" "$format" >/dev/null || fail "primary and replica ($format) did not start"
    tess_bed_use primary
    for op in "${operations[@]}"; do tess_load_sample "$(dbName "$op")" "$scale" 1 || fail "loading failed"; done
    tess_repl_wait 1800 || fail "the $format replica did not catch up with the sample data"
    for op in "${operations[@]}"; do measure "$format replica" "$op"; done
    tess_bed_stop
done
tess_galera_start "$root/galera" 3 >/dev/null || fail "the Galera cluster did not start"
tess_bed_use node1
for op in "${operations[@]}"; do tess_load_sample "$(dbName "$op")" "$scale" 1 || fail "loading failed"; done
tess_galera_wait 1800 || fail "the Galera nodes did not catch up with the sample data"
for op in "${operations[@]}"; do measure galera "$op"; done
