#!/usr/bin/env bash
# tool_replicated.sh TESSARINE_RUN SOURCE_DIR
# tessarine-run on servers that replicate (the test bed of scripts/lib/cluster.sh):
#   - every writing operation, one statement per row and grouped with joined updates, then the
#     undo of Clean Paths, on a primary logging in STATEMENT and in MIXED whose replica holds the
#     rows in another physical order, and on Galera node1: afterwards every copy of every table
#     equals the writer's (a statement whose LIMIT picks another row on the replica would show);
#   - the settings a node may have (read_only, wsrep_max_ws_rows, wsrep_mode=REQUIRED_PRIMARY_KEY,
#     innodb_force_primary_key): the operation fails with the server's message and the database
#     is left as it was.
# Exits 77 (skipped) without galera-4.
set -euo pipefail
run=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
src=$(cd "$2" && pwd)
source "$src/scripts/lib/cluster.sh"
source "$src/scripts/lib/sampledb.sh"
if [ ! -e /usr/lib/galera/libgalera_smm.so ] || ! command -v rsync >/dev/null; then
    echo "SKIP: galera-4 or rsync is not installed (scripts/lib/packages.sh lists them)"
    exit 77
fi

root=$(mktemp -d /tmp/tess-replicated.XXXXXX)
chmod 711 "$root"
cleanup() {
    tess_bed_stop
    rm -rf "$root"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
tables="Agency Policy ClassTypes Company Department Producer Trans Customer InvDetailTbl AttchList driver2 Vehicle2 propa"

# The sample data, then rows that repeat a key and differ only in columns the per-row updates do
# not name (the replica turns their order round).
load() { # load DB
    tess_sql -e "CREATE DATABASE $1"
    tess_sql "$1" <"$src/db/schema.sql"
    { echo "SET @scale = 2000, @seed = 3;"; cat "$src/scripts/lib/generate.sql"; } | tess_sql "$1"
    tess_sql "$1" -e "
        INSERT INTO Policy (AgyCode, PolNum, PolSeq, ClsCode, CmpCode, DptCode, \`Prd Code\`, TrnCode)
            SELECT '01', 'DUP', 1, concat('K', seq), 'M', 'RC', 'MPL', 'T' FROM seq_1_to_5;
        INSERT INTO AttchList SELECT '01', 'CDUP', 'PDUP', 1, 'C:\\\\OBRENA\\\\same.doc' FROM seq_1_to_5;
        INSERT INTO Customer (AgyCode, Number, Name, RelatedClt) SELECT '01', 'NDUP', concat('name ', seq), '' FROM seq_1_to_5;
        INSERT INTO driver2 SELECT '01', 'CDUP', concat('driver ', seq), '' FROM seq_1_to_5;"
}

checksums() { # checksums NAME DB
    local t list=
    for t in $tables; do list+="${list:+, }$2.$t"; done
    tess_bed_sql "$1" -e "CHECKSUM TABLE $list" | cut -f2 | tr '\n' ' '
}

# Every writing operation, the per-row ones as GROUPING says, then the undo of Clean Paths.
operations() { # operations DB GROUPING
    local db=$1 grouping=$2 ops
    mkdir -p "$root/work-$bed-$db"
    tess_ini "$db" LoginTimeout=10 ReadTimeout=120 WriteTimeout=120 >"$root/work-$bed-$db/utility.ini"
    for ops in "clean-paths $grouping" "vantrel-dpt --agency 01 --fix $grouping" "policy-profiles --agency 01 --fix" \
        "related-clients --agency 01" risk-schedules; do
        # shellcheck disable=SC2086
        (cd "$root/work-$bed-$db" && timeout --kill-after=5 300 "$run" $ops >"$root/out" 2>&1) ||
            fail "$ops on $db failed: $(cat "$root/out")"
    done
    (cd "$root/work-$bed-$db" && timeout --kill-after=5 300 "$run" undo undo/clean-paths-*.sql >"$root/out" 2>&1) ||
        fail "the undo of clean-paths on $db failed: $(cat "$root/out")"
}

for format in STATEMENT MIXED; do
    bed=$format
    tess_repl_start "$root/repl-$format" "$format" >/dev/null || fail "the $format primary and replica did not start"
    tess_bed_use primary
    load single
    load joined
    tess_repl_wait 300 || fail "the $format replica did not catch up with the sample data"
    for db in single joined; do
        # shellcheck disable=SC2086
        tess_repl_reorder "$db" $tables || fail "the $format replica could not be reordered"
    done
    [ "$(tess_bed_sql primary -e 'SELECT ClsCode FROM single.Policy LIMIT 5')" != \
        "$(tess_bed_sql replica -e 'SELECT ClsCode FROM single.Policy LIMIT 5')" ] ||
        fail "the $format replica reads the repeated policies in the primary's order"
    before=$(tess_bed_sql primary -e "SHOW MASTER STATUS" | cut -f2)
    operations single ""
    operations joined "--commit-every 50 --joined-updates"
    tess_repl_wait 300 || fail "the $format replica did not catch up with the operations"
    for db in single joined; do
        [ "$(checksums primary $db)" = "$(checksums replica $db)" ] ||
            fail "$format: the replica's copy of $db differs from the primary's after the operations"
    done
    limited=$(tess_bed_sql primary -e "SHOW BINLOG EVENTS IN 'binlog.000001' FROM $before" |
        awk -F'\t' '$3 == "Query" && tolower($6) ~ / limit 1/' | wc -l)
    echo "$format: every operation and an undo on the primary, the reordered replica equal; statements with LIMIT logged as statements: $limited"
    tess_bed_stop
done

bed=galera
tess_galera_start "$root/galera" 3 >/dev/null || fail "the Galera cluster did not start"
tess_bed_use node1
load single
load joined
operations single ""
operations joined "--commit-every 50 --joined-updates"
tess_galera_wait 300 || fail "the Galera nodes did not catch up with the operations"
for db in single joined; do
    for node in node2 node3; do
        [ "$(checksums node1 $db)" = "$(checksums "$node" $db)" ] || fail "Galera: $node's copy of $db differs from node1's"
    done
done
echo "Galera: every operation and an undo on node1, nodes 2 and 3 equal"

# NODE|SETTING|LOGIN|OPERATION|MESSAGE: the operation fails with status 1 and MESSAGE, and changes nothing.
tess_bed_sql node1 -e "DROP DATABASE single; DROP DATABASE joined"
load settings
tess_bed_sql node1 -e "CREATE USER plain@'127.0.0.1' IDENTIFIED BY '$TESS_BED_PASSWORD';
    GRANT SELECT, INSERT, UPDATE, DELETE, CREATE TEMPORARY TABLES ON settings.* TO plain@'127.0.0.1'"
tess_galera_wait 60 || fail "the Galera nodes did not catch up with the fixture"
while IFS='|' read -r node setting login ops message; do
    tess_bed_use "$node"
    TESS_DB_USER=$login tess_ini settings LoginTimeout=10 ReadTimeout=120 WriteTimeout=120 >"$root/utility.ini"
    mkdir -p "$root/case" && mv "$root/utility.ini" "$root/case/"
    expected=$(checksums "$node" settings)
    tess_bed_set "$node" "$setting"
    status=0
    # shellcheck disable=SC2086
    (cd "$root/case" && timeout --kill-after=5 300 "$run" $ops >"$root/out" 2>&1) || status=$?
    tess_bed_sql "$node" -e "SET GLOBAL read_only = OFF, GLOBAL wsrep_max_ws_rows = 0, GLOBAL wsrep_mode = DEFAULT,
        GLOBAL innodb_force_primary_key = OFF"
    [ "$status" = 1 ] || fail "$ops on $node with $setting: exit status $status, expected 1: $(cat "$root/out")"
    grep -qF -e "$message" "$root/out" || fail "$ops on $node with $setting: no \"$message\" in: $(cat "$root/out")"
    [ "$(checksums "$node" settings)" = "$expected" ] || fail "$ops on $node with $setting changed the database"
    echo "Galera $node, $setting, login $login: $ops fails with \"$message\", nothing changed"
done <<'CASES'
node2|read_only=ON|plain|clean-paths|--read-only option
node2|read_only=ON|plain|risk-schedules|--read-only option
node2|wsrep_max_ws_rows=10|tess|risk-schedules|wsrep_max_ws_rows exceeded
node2|wsrep_max_ws_rows=10|tess|related-clients --agency 01|wsrep_max_ws_rows exceeded
node3|innodb_force_primary_key=ON|tess|clean-paths --commit-every 50 --joined-updates|This table type requires a primary key
node3|wsrep_mode=REQUIRED_PRIMARY_KEY|tess|vantrel-dpt --agency 01 --fix --commit-every 50 --joined-updates|Galera replication not supported
CASES
