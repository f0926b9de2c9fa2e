#!/usr/bin/env bash
# beside_writer.sh TESSARINE_RUN SOURCE_DIR [SCALE] [RUNS]
# Clean Paths on Galera node 1 while a writer on node 2 changes, about 30 times a second, one
# attachment the run is to strip (a transaction each, the rows in a shuffled order over the whole
# table), on the sample database of scripts/lib/generate.sql (SCALE policies, default 20000), a fresh
# copy for every run:
#   grouped  --commit-every 1000, RUNS runs (default 10)
#   default  the runner's defaults (each change its own transaction, over 8 connections), 3 runs
#   one      --connections 1, 3 runs
#   cN       --connections N for each N of TESS_BESIDE_CONNECTIONS (say "16 32"), 3 runs each
# and, for comparison, default and one on a single primary (binary log ROW, its replica attached, no
# writer), 3 runs each, taken in turn with those beside the writer so that the machine's other load
# falls on both alike. Per run: exit status, wall time, the ** RETRIED and ** ROLLED BACK lines of
# StripPath.txt, node 2's updates and errors, node 1's certification failures and brute-force aborts
# (wsrep_local_cert_failures, wsrep_local_bf_aborts) during the run, and once the writer has stopped and every copy caught up: every copy equal
# (CHECKSUM TABLE), the run's count equal to the rows the database shows changed by it, the journal
# holding a statement per change, and the journal taking back the run's changes and none of node 2's.
# A run fails when its status is not 0, a group was rolled back or any of these disagrees.
# Prints a markdown row per run, then a table per mode, the ratio of the default's medians and the
# failed grouped runs. TESS_BESIDE_KEEP=DIR keeps
# the folders of failed runs there. Not part of the test suite: it measures.
set -euo pipefail
run=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
src=$(cd "$2" && pwd)
scale=${3:-20000}
runs=${4:-10}
source "$src/scripts/lib/cluster.sh"
source "$src/scripts/lib/sampledb.sh"
[[ $scale =~ ^[0-9]+$ && $runs =~ ^[0-9]+$ ]] || { echo "SCALE and RUNS are whole numbers" >&2; exit 2; }
if [ ! -e /usr/lib/galera/libgalera_smm.so ] || ! command -v rsync >/dev/null; then
    echo "galera-4 or rsync is not installed (scripts/lib/packages.sh lists them)" >&2
    exit 2
fi

tess_bed_scratch beside
writes_per_second=30
results=$root/results # one line per run: mode|server|run|status|wall|retried|rolled back|failed|reasons

# Both beds share one folder, hence one password; the cluster's start drops the exports of the
# primary and its replica, which go on running.
tess_repl_start "$root/bed" ROW >/dev/null || fail "the ROW primary and its replica did not start"
tess_galera_start "$root/bed" 3 >/dev/null || fail "the Galera cluster did not start"
tess_bed_export primary
tess_bed_export replica

caught_up() { # caught_up SERVER SECONDS: every copy of SERVER's data holds all it committed
    case "$1" in
    primary) tess_repl_wait "$2" ;;
    *) tess_galera_wait "$2" ;;
    esac
}
copies() { # copies SERVER: the servers that hold SERVER's data
    case "$1" in
    primary) echo primary replica ;;
    *) echo node1 node2 node3 ;;
    esac
}
checksums() { # checksums SERVER DB: CHECKSUM TABLE of every table of DB
    local list
    list=$(tess_bed_sql "$1" -e "SELECT group_concat(concat('\`', table_schema, '\`.\`', table_name, '\`')
        ORDER BY table_name) FROM information_schema.tables WHERE table_schema = '$2'")
    tess_bed_sql "$1" -e "CHECKSUM TABLE $list" | cut -f2 | tr '\n' ' '
}

# The reference copy, never written: what every fresh copy holds before its run.
for server in primary node1; do
    tess_bed_use "$server"
    tess_load_sample reference "$scale" 1 || fail "loading the reference copy on $server failed"
    caught_up "$server" 1800 || fail "the copies of $server did not catch up with the reference copy"
done

# Rows of DB's attachments that differ from the reference copy, as "gone new": gone counts the
# reference's rows no longer there, new the rows not in the reference. Node 2's writer puts
# "node2:" before the path it finds, which is taken off before the comparison, so a row node 2
# changed before the run reached it compares equal, and one it changed after the run stripped it
# counts as the run's change. With "mine", node 2's rows are left out.
differences() { # differences SERVER DB [mine]
    local only=
    [ "${3:-}" != mine ] || only="WHERE FilePath IS NULL OR FilePath NOT LIKE BINARY 'node2:%'"
    tess_bed_sql "$1" -e "SELECT coalesce(sum(greatest(b - a, 0)), 0), coalesce(sum(greatest(a - b, 0)), 0) FROM (
        SELECT sum(side = 'b') AS b, sum(side = 'a') AS a FROM (
            SELECT 'b' AS side, AgyCode, CltNum, PolNum, AttchSeq, FilePath FROM reference.AttchList
            UNION ALL
            SELECT 'a', AgyCode, CltNum, PolNum, AttchSeq,
                IF(FilePath LIKE BINARY 'node2:%', substr(FilePath, 7), FilePath) FROM \`$2\`.AttchList $only) u
        GROUP BY BINARY AgyCode, BINARY CltNum, BINARY PolNum, AttchSeq, BINARY FilePath) g" | tr '\t' ' '
}

# One UPDATE per attachment with the legacy prefix and a whole key, in a fixed shuffled order.
writer_statements() { # writer_statements DB
    tess_bed_sql node1 "$1" -r -e "SELECT concat('UPDATE AttchList SET FilePath = concat(''node2:'', FilePath) WHERE AgyCode = ',
            quote(AgyCode), ' AND CltNum = ', quote(CltNum), ' AND PolNum = ', quote(PolNum), ' AND AttchSeq = ', AttchSeq, ';')
        FROM AttchList WHERE left(FilePath, 10) = BINARY concat('C:', char(92), 'OBRENA', char(92))
            AND AgyCode IS NOT NULL AND CltNum IS NOT NULL AND PolNum IS NOT NULL AND AttchSeq IS NOT NULL
        ORDER BY crc32(AttchSeq)"
}

# The writer: one statement every 1/30 s on node 2, each its own transaction, until the tool ends.
writer() { # writer DB STATEMENTS TOOL-PID ERRORS
    local db=$1 statements=$2 tool=$3 errors=$4 start next now line i=0
    start=${EPOCHREALTIME/[.,]/}
    while IFS= read -r line; do
        kill -0 "$tool" 2>/dev/null || break
        printf '%s\n' "$line"
        i=$((i + 1))
        next=$((start + i * 1000000 / writes_per_second))
        now=${EPOCHREALTIME/[.,]/}
        [ "$next" -le "$now" ] || sleep "$(printf '%d.%06d' $(((next - now) / 1000000)) $(((next - now) % 1000000)))"
    done <"$statements" | TESS_BED_SQL_TIMEOUT=3600 tess_bed_client node2 "$db" --force >/dev/null 2>"$errors"
}

label() { case "$1" in primary) echo "single primary" ;; *) echo "Galera node1, node2 writing" ;; esac; }
node2_rows() { tess_bed_sql node1 -e "SELECT count(*) FROM \`$1\`.AttchList WHERE FilePath LIKE BINARY 'node2:%'"; }

# measure MODE SERVER N [RUNNER OPTIONS...]: one run of Clean Paths on a fresh copy, beside node 2's
# writer on Galera; prints its row and adds its line to the results.
measure() {
    local mode=$1 server=$2 n=$3 db dir status=0 start wall tool writer_pid=
    shift 3
    db=${mode}_${server}_$n
    dir=$root/$db
    tess_bed_use "$server"
    tess_load_sample "$db" "$scale" 1 || fail "loading $db on $server failed"
    caught_up "$server" 1800 || fail "the copies did not catch up with the sample data of $db"
    mkdir -p "$dir"
    tess_ini "$db" LoginTimeout=10 ReadTimeout=900 WriteTimeout=900 >"$dir/utility.ini"
    [ "$server" = primary ] || writer_statements "$db" >"$dir/writer.sql"

    local conflicts=- aborts=- conflicts0 aborts0 conflicts1 aborts1
    conflicts0=$(tess_bed_status "$server" wsrep_local_cert_failures)
    aborts0=$(tess_bed_status "$server" wsrep_local_bf_aborts)
    start=$(tess_bed_now)
    (cd "$dir" && exec timeout --kill-after=5 1800 "$run" clean-paths "$@" --json >"$dir/out.json" 2>"$dir/err") &
    tool=$!
    if [ "$server" != primary ]; then
        writer "$db" "$dir/writer.sql" "$tool" "$dir/writer.err" &
        writer_pid=$!
    fi
    wait "$tool" || status=$?
    wall=$(tess_bed_since "$start")
    if [ "$server" != primary ]; then
        conflicts1=$(tess_bed_status "$server" wsrep_local_cert_failures)
        aborts1=$(tess_bed_status "$server" wsrep_local_bf_aborts)
        conflicts=$((conflicts1 - conflicts0)) aborts=$((aborts1 - aborts0))
    fi
    [ -z "$writer_pid" ] || wait "$writer_pid" || true

    local reasons="" report=$dir/StripPath.txt reported journal=0 retried rolled node2=0 errors=0 gone new left first other
    caught_up "$server" 600 || reasons+=" the copies did not catch up;"
    [ "$status" = 0 ] || reasons+=" exit status $status;"
    reported=$(sed -n 's/.*"rowsChanged":\([0-9]*\).*/\1/p' "$dir/out.json")
    retried=$(grep -c '^\*\* RETRIED' "$report" 2>/dev/null || true)
    rolled=$(grep -c '^\*\* ROLLED BACK' "$report" 2>/dev/null || true)
    retried=${retried:-0} rolled=${rolled:-0}
    [ "$rolled" = 0 ] || reasons+=" $rolled groups rolled back;"
    if [ "$server" != primary ]; then
        node2=$(node2_rows "$db")
        errors=$(grep -c '^ERROR' "$dir/writer.err" || true)
    fi
    read -r gone new <<<"$(differences "$server" "$db")"
    [ -n "$reported" ] && [ "$reported" -gt 0 ] && [ "$reported" = "$gone" ] && [ "$new" = "$gone" ] ||
        reasons+=" the run reports ${reported:-nothing} changed, the database shows $gone changed rows ($new new);"
    if [ -n "$(ls "$dir"/undo/*.sql 2>/dev/null)" ]; then
        journal=$(cat "$dir"/undo/*.sql | grep -c '^UPDATE ' || true)
    fi
    [ "$journal" = "${reported:-}" ] || reasons+=" the journal holds $journal statements for ${reported:-no} changes;"
    first=$(checksums "$server" "$db")
    for other in $(copies "$server"); do
        [ "$(checksums "$other" "$db")" = "$first" ] || reasons+=" $other's copy differs;"
    done
    if [ "$journal" != 0 ]; then
        (cd "$dir" && timeout --kill-after=5 1800 "$run" undo undo/*.sql >"$dir/undo.out" 2>&1) || [ $? = 1 ] ||
            reasons+=" the undo failed: $(tail -n 1 "$dir/undo.out");"
        read -r _ left <<<"$(differences "$server" "$db" mine)"
        [ "$left" = 0 ] || reasons+=" after the undo $left rows are neither as they were nor as node 2 wrote them;"
        [ "$server" = primary ] || [ "$(node2_rows "$db")" = "$node2" ] ||
            reasons+=" the undo took back changes of node 2;"
    fi
    caught_up "$server" 600 || reasons+=" the copies did not catch up with the undo;"

    local failed=0
    [ -z "$reasons" ] || failed=1
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$mode" "$(label "$server")" "$n" \
        "$status" "$wall" "${reported:-}" "$gone" "$journal" "$retried" "$rolled" "$node2" "$errors" "$conflicts" "$aborts" \
        "${reasons:- ok}"
    echo "$mode|$server|$n|$status|$wall|$retried|$rolled|$failed|$reasons" >>"$results"
    if [ "$failed" = 1 ]; then
        {
            echo "  $db: $(tail -n 3 "$dir/err" 2>/dev/null) $(cat "$dir/out.json" 2>/dev/null)"
            grep -m 3 -B 2 '^\*\* \(ROLLED BACK\|UNKNOWN\|NOT SAVED\)' "$report" 2>/dev/null || true
        } >&2
        [ -z "${TESS_BESIDE_KEEP:-}" ] || { mkdir -p "$TESS_BESIDE_KEEP" && cp -a "$dir" "$TESS_BESIDE_KEEP/"; }
    fi
    tess_bed_sql "$server" -e "DROP DATABASE \`$db\`"
    rm -rf "$dir"
    caught_up "$server" 600 || fail "the copies did not catch up with the drop of $db"
}

started=$(tess_bed_now)
echo "scale $scale policies, $runs grouped runs; $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| Mode | Server | Run | Status | Wall (s) | Reported | Changed in DB | Journal | RETRIED | ROLLED BACK | node2's updates | node2's errors | node1's certification failures | node1's brute-force aborts | Outcome |"
echo "|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|"
for n in 1 2 3; do
    measure default primary "$n"
    measure default node1 "$n"
    measure one primary "$n" --connections 1
    measure one node1 "$n" --connections 1
done
# TESS_BESIDE_CONNECTIONS="16 32": the same three runs on both servers with each of these counts too.
extra_connections=${TESS_BESIDE_CONNECTIONS:-}
for c in $extra_connections; do
    [[ $c =~ ^[1-9][0-9]*$ ]] || fail "TESS_BESIDE_CONNECTIONS lists whole numbers"
    for n in 1 2 3; do
        measure "c$c" primary "$n" --connections "$c"
        measure "c$c" node1 "$n" --connections "$c"
    done
done
for n in $(seq 1 "$runs"); do
    measure grouped node1 "$n" --commit-every 1000
done

total() { awk '{ s += $1 } END { print s + 0 }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) printf "%.1f\n", v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo
echo "| Mode | Server | Runs | Failed runs | Median wall (s) | Wall times (s) | RETRIED lines |"
echo "|---|---|--:|--:|--:|---|--:|"
keys=("default|primary" "one|primary" "default|node1" "one|node1")
for c in $extra_connections; do keys+=("c$c|primary" "c$c|node1"); done
for key in "${keys[@]}" "grouped|node1"; do
    lines=$(grep "^$key|" "$results" || true)
    [ -n "$lines" ] || continue
    printf '| %s | %s | %s | %s | %s | %s | %s |\n' "${key%|*}" "$(label "${key#*|}")" "$(wc -l <<<"$lines")" \
        "$(cut -d'|' -f8 <<<"$lines" | total)" "$(cut -d'|' -f5 <<<"$lines" | median)" \
        "$(cut -d'|' -f5 <<<"$lines" | paste -sd' ')" "$(cut -d'|' -f6 <<<"$lines" | total)"
done
galera_default=$(grep '^default|node1|' "$results" | cut -d'|' -f5 | median)
primary_default=$(grep '^default|primary|' "$results" | cut -d'|' -f5 | median)
grouped_failed=$(grep '^grouped|node1|' "$results" | cut -d'|' -f8 | total)
echo
echo "| Figure | Measured | Target |"
echo "|---|--:|--:|"
echo "| default on Galera beside a writer / default on the single primary (medians) | $(awk -v a="$galera_default" -v b="$primary_default" 'BEGIN { printf "%.2f", a / b }') | at most 1.5 |"
echo "| grouped: failed runs out of $runs | $grouped_failed | 0 |"
echo
echo "took $(tess_bed_since "$started") s after the beds started; load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
