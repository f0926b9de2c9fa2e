#!/usr/bin/env bash
# lag.sh TESSARINE_RUN SOURCE_DIR [SCALE [PIECE]]
# How far a replica and a Galera node fall behind Risk Schedules: the sample database of
# scripts/lib/generate.sql (SCALE policies, default 44000: about 4,000 rows to change in driver2,
# Vehicle2 and propa, which have no index) on a primary logging in ROW, then MIXED
# (TESS_LAG_FORMATS), with one replica, then on a three-node Galera cluster (written on node1). Each time, on identical copies:
#   tool     tessarine-run risk-schedules: one set-based UPDATE per table in a transaction that
#            first reads and locks the rows for the undo journal
#   limit    the same change in pieces: UPDATE ... LIMIT PIECE (default 500) repeated until no row
#            changes, each piece its own transaction (unsafe for statement-based replication)
#   ranges   pieces of at most about PIECE rows bounded by values, not by LIMIT: the rows to change
#            read first, sorted by every column, and cut into ranges of CltNum (safe for any format)
# It prints the seconds the writer took and the seconds the copy needed after the writer's last
# commit to hold every change. Not part of the test suite: it measures, it checks only that every
# copy ends equal.
set -euo pipefail
run=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
src=$(cd "$2" && pwd)
scale=${3:-44000}
piece=${4:-500}
source "$src/scripts/lib/cluster.sh"
source "$src/scripts/lib/sampledb.sh"

tess_bed_scratch lag
tables="driver2 Vehicle2 propa"

# The rows each variant will change, counted as the server compares: '' and ' ' (PAD SPACE) but
# not the six blanks already there.
due() {
    local t sum=0 n
    for t in $tables; do
        n=$(tess_sql "$1" -e "SELECT count(*) FROM $t WHERE NamedInsured = '' AND BINARY NamedInsured <> '      '")
        sum=$((sum + n))
    done
    echo "$sum"
}

limit_pieces() { # limit_pieces DB
    local t
    for t in $tables; do
        tess_sql "$1" <<SQL
DELIMITER //
BEGIN NOT ATOMIC
    DECLARE changed INT DEFAULT 1;
    WHILE changed > 0 DO
        UPDATE $t SET NamedInsured = '      ' WHERE NamedInsured = '' AND BINARY NamedInsured <> '      ' LIMIT $piece;
        SET changed = ROW_COUNT();
    END WHILE;
END //
SQL
    done
}

range_pieces() { # range_pieces DB: the bounds read first, then one UPDATE per range, each autocommitted
    local t low high
    for t in $tables; do
        # Every PIECE-th CltNum of the rows to change, in the server's own order of the column.
        tess_sql "$1" -e "SELECT CltNum FROM (SELECT CltNum, ROW_NUMBER() OVER (ORDER BY CltNum) AS r
            FROM $t WHERE NamedInsured = '' AND BINARY NamedInsured <> '      ') s
            WHERE (r - 1) % $piece = 0 ORDER BY r" >"$root/bounds"
        low=
        while read -r high; do
            [ -n "$low" ] && echo "UPDATE $t SET NamedInsured = '      ' WHERE NamedInsured = '' AND CltNum >= '$low' AND CltNum < '$high';"
            low=$high
        done <"$root/bounds"
        [ -z "$low" ] || echo "UPDATE $t SET NamedInsured = '      ' WHERE NamedInsured = '' AND CltNum >= '$low';"
    done | tess_sql "$1"
}

# measure BED DB VARIANT: runs VARIANT against DB on the bed's writer, then waits for the copy.
measure() {
    local bed=$1 db=$2 variant=$3 format=${4:-ROW} start tool catchup changed status=0
    local rows
    rows=$(due "$db")
    start=$(tess_bed_now)
    case "$variant" in
    tool)
        mkdir -p "$root/work-$db"
        tess_ini "$db" LoginTimeout=10 ReadTimeout=600 WriteTimeout=600 >"$root/work-$db/utility.ini"
        (cd "$root/work-$db" && timeout 900 "$run" risk-schedules --json >"$root/out.json" 2>"$root/err") || status=$?
        [ "$status" = 0 ] || fail "tessarine-run risk-schedules on $bed failed ($status): $(cat "$root/err" "$root/out.json")"
        changed=$(sed -E 's/.*"rowsChanged":([0-9]+).*/\1/' "$root/out.json")
        ;;
    limit) timeout 900 bash -c "$(declare -f limit_pieces tess_sql); tables='$tables' piece=$piece limit_pieces $db" ;;
    ranges) range_pieces "$db" ;;
    esac
    tool=$(tess_bed_since "$start")
    [ "$(due "$db")" = 0 ] || fail "$variant left rows to change in $db"
    start=$(tess_bed_now)
    if [ "$bed" = replica ]; then tess_repl_wait 900; else tess_galera_wait 900; fi ||
        fail "the copy did not catch up after $variant"
    catchup=$(tess_bed_since "$start")
    printf '%-7s %-9s %-6s %5s rows to change (tool: %5s changed)  writer %5s s  catch-up %5s s\n' "$bed" \
        "$format" "$variant" "$rows" "${changed:--}" "$tool" "$catchup"
}

checksums() { # checksums NAME DB
    tess_bed_sql "$1" -e "CHECKSUM TABLE $2.driver2, $2.Vehicle2, $2.propa" | cut -f2 | tr '\n' ' '
}

load_all() {
    local db
    for db in "$@"; do tess_load_sample "$db" "$scale" 1 || fail "loading $db failed"; done
}

echo "scale $scale policies, pieces of $piece rows, rows per risk-schedule table: $((scale / 2))"

for format in ${TESS_LAG_FORMATS:-ROW MIXED}; do
    tess_repl_start "$root/repl-$format" "$format" >/dev/null || fail "primary and replica ($format) did not start"
    tess_bed_use primary
    load_all lag_tool lag_limit lag_ranges
    tess_repl_wait 900 || fail "the $format replica did not catch up with the sample data"
    for variant in tool limit ranges; do
        measure "replica" "lag_$variant" "$variant" "$format"
    done
    for db in lag_tool lag_limit lag_ranges; do
        [ "$(checksums primary $db)" = "$(checksums replica $db)" ] || fail "$db differs between primary and $format replica"
    done
    [ "$(checksums primary lag_tool)" = "$(checksums primary lag_limit)" ] &&
        [ "$(checksums primary lag_tool)" = "$(checksums primary lag_ranges)" ] || fail "the variants reached different states"
    tess_bed_stop
done

tess_galera_start "$root/galera" 3 >/dev/null || fail "the Galera cluster did not start"
tess_bed_use node1
load_all lag_tool lag_limit lag_ranges
tess_galera_wait 900 || fail "the Galera nodes did not catch up with the sample data"
for variant in tool limit ranges; do
    measure galera "lag_$variant" "$variant"
done
for db in lag_tool lag_limit lag_ranges; do
    [ "$(checksums node1 $db)" = "$(checksums node2 $db)" ] && [ "$(checksums node1 $db)" = "$(checksums node3 $db)" ] ||
        fail "$db differs between the Galera nodes"
done
