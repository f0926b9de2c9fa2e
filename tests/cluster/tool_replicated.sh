#!/usr/bin/env bash
# tool_replicated.sh TESSARINE_RUN SOURCE_DIR
# tessarine-run on servers that replicate (the test bed of scripts/lib/cluster.sh):
#   - every writing operation, one statement per row and grouped with joined updates, then the
#     undo of Clean Paths, on a primary logging in STATEMENT and in MIXED whose replica holds the
#     rows in another physical order, and on Galera node1: afterwards every copy of every table
#     equals the writer's (a statement whose LIMIT picks another row on the replica would show);
#   - a run of Vantrel DPT stopped (SIGINT) in the middle, on a STATEMENT primary whose replica holds
#     thousands of policies alike in every column a statement names but one in another order: the
#     copies stay equal (each statement changes a row of the same contents everywhere);
#   - the settings a node may have: read_only refuses every run that may change data before it
#     makes a file (status 3), and lets an audit run; under wsrep_max_ws_rows,
#     wsrep_mode=REQUIRED_PRIMARY_KEY and innodb_force_primary_key every operation works, its
#     groups and set-based changes kept within the limit, and its journal takes it back;
#   - a writer on node 2 changing rows of a grouped (and of a joined) run on node 1 (certification
#     conflicts): groups go out again, the run ends with status 0, its counts, journal, copies and
#     database agree, and the journal takes back its changes only;
#   - node 1 cut off from the others mid-run: status 3, changes of unknown fate, every change the
#     cluster holds journaled;
#   - a run killed on node 1, undone through node 2: refused, naming node 1, nothing changed; undone
#     through node 1: its sessions ended first, every change taken back;
#   - node 1 killed in the middle of a grouped run: whole groups on the other nodes, the report
#     says what became of the open one, and the journal takes back what was saved;
#   - an undo whose journal is over wsrep_max_ws_rows: in transactions within the limit, recorded;
#     cut part-way (killed, or a group refused) and run again, every row back and no statement
#     applied twice.
# Exits 77 (skipped) without galera-4.
set -euo pipefail
run=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
src=$(cd "$2" && pwd)
source "$src/scripts/lib/cluster.sh"
source "$src/scripts/lib/sampledb.sh"
# logged_at_least N PATTERN FILE: FILE holds at least N lines that match PATTERN.
logged_at_least() {
    local lines
    lines=$(grep -cs "$2" "$3" || true)
    [ "${lines:-0}" -ge "$1" ]
}
if [ ! -e /usr/lib/galera/libgalera_smm.so ] || ! command -v rsync >/dev/null; then
    echo "SKIP: galera-4 or rsync is not installed (scripts/lib/packages.sh lists them)"
    exit 77
fi

tess_bed_scratch replicated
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

    # Pairs of policies alike in every column the department fix names, unlike in their class,
    # stopped in the middle: the replica, holding each pair the other way round, changed the same.
    tess_sql -e "CREATE DATABASE stopped"
    tess_sql stopped <"$src/db/schema.sql"
    tess_sql stopped -e "INSERT INTO Policy (AgyCode, PolNum, PolSeq, ClsCode, DptCode, \`Prd Code\`)
        SELECT '01', concat('DUPPOL-', seq DIV 2), 1, if(seq % 2, 'HO3', 'PPA'), 'RC', 'MPL' FROM seq_0_to_39999"
    tess_repl_wait 300 || fail "the $format replica did not catch up with the pairs"
    tess_repl_reorder stopped Policy || fail "the $format replica could not be reordered"
    mkdir -p "$root/stop-$format"
    tess_ini stopped LoginTimeout=10 ReadTimeout=120 WriteTimeout=120 >"$root/stop-$format/utility.ini"
    (cd "$root/stop-$format" && exec timeout --kill-after=5 300 "$run" vantrel-dpt --agency 01 --fix >"$root/out" 2>&1) &
    tool=$!
    wait_step=0.05 wait_until 120 logged_at_least 2000 '^MPL ' "$root/stop-$format/VantrelDptFix.txt" ||
        { kill -9 "$tool" 2>/dev/null; fail "vantrel-dpt did not log 2,000 policies in 120 s"; }
    kill -INT "$tool"
    status=0
    wait "$tool" || status=$?
    [ "$status" = 130 ] || fail "the stopped vantrel-dpt ended with $status, not 130: $(cat "$root/out")"
    tess_repl_wait 300 || fail "the $format replica did not catch up with the stopped run"
    changed=$(tess_bed_sql primary -e "SELECT count(*) FROM stopped.Policy WHERE DptCode = 'FC'")
    [ "$changed" -gt 0 ] && [ "$changed" -lt 40000 ] || fail "the stop came at no point in the middle ($changed changed)"
    [ "$(checksums primary stopped)" = "$(checksums replica stopped)" ] ||
        fail "$format: after a stop between policies alike in the named columns, the replica changed other rows"
    echo "$format: vantrel-dpt stopped after $changed of 40,000 policies alike in pairs, the reordered replica equal"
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

# NODE|SETTING|LOGIN|OPERATION|EXPECTED: "refused MESSAGE" (status 3, no file made, nothing changed),
# "runs" (an audit: status 0, nothing changed) or "changes" (status 0, the database changed, and
# applying the run's journal gives it back).
tess_bed_sql node1 -e "DROP DATABASE single; DROP DATABASE joined"
load settings
tess_bed_sql node1 -e "CREATE USER plain@'127.0.0.1' IDENTIFIED BY '$TESS_BED_PASSWORD';
    GRANT SELECT, INSERT, UPDATE, DELETE, CREATE TEMPORARY TABLES ON settings.* TO plain@'127.0.0.1'"
tess_galera_wait 60 || fail "the Galera nodes did not catch up with the fixture"
while IFS='|' read -r node setting login ops expected; do
    tess_bed_use "$node"
    rm -rf "$root/case" && mkdir -p "$root/case"
    TESS_DB_USER=$login tess_ini settings LoginTimeout=10 ReadTimeout=120 WriteTimeout=120 >"$root/case/utility.ini"
    before=$(checksums "$node" settings)
    tess_bed_set "$node" "$setting"
    status=0
    # shellcheck disable=SC2086
    (cd "$root/case" && timeout --kill-after=5 300 "$run" $ops >"$root/out" 2>&1) || status=$?
    after=$(checksums "$node" settings)
    tess_bed_sql "$node" -e "SET GLOBAL read_only = OFF, GLOBAL wsrep_max_ws_rows = 0, GLOBAL wsrep_mode = DEFAULT,
        GLOBAL innodb_force_primary_key = OFF"
    case "$expected" in
    refused\ *)
        [ "$status" = 3 ] || fail "$ops on $node with $setting: exit status $status, expected 3: $(cat "$root/out")"
        grep -qF -e "${expected#refused }" "$root/out" || fail "$ops on $node with $setting: no \"${expected#refused }\" in: $(cat "$root/out")"
        [ "$after" = "$before" ] || fail "$ops on $node with $setting changed the database"
        [ -z "$(ls "$root/case" | grep -v -e utility.ini -e tessarine.log)" ] || fail "$ops on $node with $setting made files: $(ls "$root/case")"
        ;;
    runs)
        [ "$status" = 0 ] || fail "$ops on $node with $setting: exit status $status: $(cat "$root/out")"
        [ "$after" = "$before" ] || fail "$ops on $node with $setting changed the database"
        ;;
    changes)
        [ "$status" = 0 ] || fail "$ops on $node with $setting: exit status $status: $(cat "$root/out")"
        [ "$after" != "$before" ] || fail "$ops on $node with $setting changed nothing"
        (cd "$root/case" && timeout --kill-after=5 300 "$run" undo undo/*.sql >"$root/out" 2>&1) ||
            fail "the undo of $ops on $node failed: $(cat "$root/out")"
        [ "$(checksums "$node" settings)" = "$before" ] || fail "the undo of $ops on $node with $setting left the database changed"
        ;;
    esac
    tess_galera_wait 120 || fail "the Galera nodes did not catch up after $ops"
    echo "Galera $node, $setting, login $login: $ops $expected"
done <<'CASES'
node2|read_only=ON|plain|clean-paths|refused The server is read-only
node2|read_only=ON|tess|risk-schedules|refused The server is read-only
node2|read_only=ON|tess|vantrel-dpt --agency 01 --fix --commit-every 50|refused The server is read-only
node2|read_only=ON|tess|invoice-profiles|runs
node2|read_only=ON|tess|policy-profiles --agency 01|runs
node2|wsrep_max_ws_rows=10|tess|risk-schedules|changes
node2|wsrep_max_ws_rows=10|tess|related-clients --agency 01|changes
node2|wsrep_max_ws_rows=10|tess|policy-profiles --agency 01 --fix|changes
node2|wsrep_max_ws_rows=10|tess|clean-paths --commit-every 1000|changes
node2|wsrep_max_ws_rows=10|tess|vantrel-dpt --agency 01 --fix --commit-every 1000 --joined-updates|changes
node3|innodb_force_primary_key=ON|tess|clean-paths --commit-every 50 --joined-updates|changes
node3|wsrep_mode=REQUIRED_PRIMARY_KEY|tess|vantrel-dpt --agency 01 --fix --commit-every 50 --joined-updates|changes
CASES

# A writer on node 2 changes every tenth attachment while a grouped run on node 1 strips them, in
# groups of statements and in joined batches. A group that meets a certification conflict or a
# brute-force abort goes out again, in smaller groups: the run ends with status 0, every copy is equal,
# the run's count, its journal and the database agree, and its journal takes back its changes and none
# of node 2's.
tess_bed_use node1
attachments() { # attachments DB N: a database of N prefixed attachments, on every node
    tess_sql -e "CREATE DATABASE $1"
    tess_sql "$1" <"$src/db/schema.sql"
    tess_sql "$1" -e "INSERT INTO AttchList SELECT '01', concat('C', seq), concat('P', seq), seq,
        concat('C:\\\\OBRENA\\\\doc', seq, '.pdf') FROM seq_1_to_$2"
    tess_galera_wait 120 || fail "the Galera nodes did not catch up with the attachments"
}
count() { # count DB CONDITION
    tess_bed_sql node1 -e "SELECT count(*) FROM $1.AttchList WHERE $2"
}
beside_a_writer() { # beside_a_writer DB TOOL-ARGUMENTS...
    local db=$1 status=0 tool writer stripped reported journal retried
    shift
    attachments "$db" 20000
    rm -rf "$root/$db" && mkdir -p "$root/$db"
    tess_ini "$db" LoginTimeout=10 ReadTimeout=120 WriteTimeout=120 >"$root/$db/utility.ini"
    (cd "$root/$db" && exec timeout --kill-after=5 300 "$run" clean-paths "$@" --json >"$root/out" 2>&1) &
    tool=$!
    (
        for seq in $(seq 10 10 20000); do
            tess_bed_client node2 "$db" -e "UPDATE AttchList SET FilePath = 'Z:\\\\node2\\\\doc$seq.pdf'
                WHERE AgyCode = '01' AND CltNum = 'C$seq'" 2>/dev/null || true
            kill -0 "$tool" 2>/dev/null || break
        done
    ) &
    writer=$!
    wait "$tool" || status=$?
    wait "$writer" || true
    tess_galera_wait 120 || fail "the Galera nodes did not catch up with the writers"
    [ "$status" = 0 ] || fail "clean-paths $* beside node 2's writer ended with $status: $(cat "$root/out")"
    # Node 2 may still change a row after the run stripped it: the database shows at most what the run says.
    stripped=$(count "$db" "FilePath NOT LIKE 'C:%' AND FilePath NOT LIKE 'Z:%'")
    reported=$(sed -n 's/.*"rowsChanged":\([0-9]*\).*/\1/p' "$root/out")
    [ -n "$reported" ] && [ "$reported" -ge "$stripped" ] && [ "$reported" -gt 0 ] ||
        fail "clean-paths $* beside node 2's writer reports ${reported:-nothing} changed, the database shows $stripped: $(cat "$root/out")"
    journal=$(ls "$root/$db"/undo/*.sql)
    [ "$(grep -c '^UPDATE ' "$journal")" = "$reported" ] ||
        fail "the journal beside node 2's writer holds $(grep -c '^UPDATE ' "$journal") statements for $reported changes"
    ! grep -q '^\*\* ROLLED BACK' "$root/$db/StripPath.txt" || fail "a group beside node 2's writer was rolled back"
    retried=$(grep -c '^\*\* RETRIED' "$root/$db/StripPath.txt" || true)
    # shellcheck disable=SC2046
    [ "$(checksums node1 "$db")" = "$(checksums node2 "$db")" ] && [ "$(checksums node1 "$db")" = "$(checksums node3 "$db")" ] ||
        fail "the copies of $db differ after clean-paths $* beside node 2's writer"
    (cd "$root/$db" && timeout --kill-after=5 300 "$run" undo "$journal" >"$root/out" 2>&1) || [ $? = 1 ] ||
        fail "the undo beside node 2's writer failed: $(cat "$root/out")"
    [ "$(count "$db" "FilePath NOT LIKE 'C:%' AND FilePath NOT LIKE 'Z:%'")" = 0 ] ||
        fail "the undo beside node 2's writer left rows neither as they were nor as node 2 wrote them"
    echo "Galera: clean-paths $* on node1 beside a writer on node2: status 0, $reported changed, $retried groups sent again after a conflict; count, journal, copies and database agree"
}
# A journal over node 2's wsrep_max_ws_rows (10): its undo says first that it goes in transactions of
# 10, each committed on its own and recorded beside the journal. Cut part-way, it goes on from its
# record when run again: killed after a group's record (strace at the record's folder flush), the rest is
# restored and no statement is sent twice (none finds its row gone); killed between a group's COMMIT and
# its record, that group is sent again and each of its statements finds no row (named, status 1); a group
# refused (a trigger), the run log's line says how far it came. Every time, every row is back.
grouped_run() { # a fresh folder and a run of clean-paths on node 2 under the limit; sets journal
    rm -rf "$root/grouped" && mkdir -p "$root/grouped"
    tess_ini grouped LoginTimeout=10 ReadTimeout=120 WriteTimeout=120 >"$root/grouped/utility.ini"
    (cd "$root/grouped" && timeout --kill-after=5 300 "$run" clean-paths >"$root/out" 2>&1) ||
        fail "clean-paths under wsrep_max_ws_rows=10 failed: $(cat "$root/out")"
    journal=$(cd "$root/grouped" && ls undo/*.sql)
}
grouped_undo() { # grouped_undo [COMMAND...]: the undo on node 2, under COMMAND (strace); sets status
    status=0
    # (The shell's own "Killed" notice of a cut undo is no message of the tool's.)
    { (cd "$root/grouped" && timeout --kill-after=5 300 "$@" "$run" undo "$journal" >"$root/out" 2>&1); } 2>/dev/null ||
        status=$?
}
restored() { tess_bed_sql node2 -e "SELECT count(*) FROM grouped.AttchList WHERE FilePath LIKE 'C:%'"; }
recorded() { cat "$root/grouped/$journal.done"; }
tess_bed_use node2
attachments grouped 45
tess_bed_set node2 wsrep_max_ws_rows=10

grouped_run
grouped_undo strace -f -qq -o /dev/null -e trace=fsync -e inject=fsync:signal=SIGKILL:when=4
[ "$status" != 0 ] && [ "$(restored)" = 10 ] &&
    [ "$(recorded)" = "Tessarine Utilities undo progress: 10 of 45 statements committed" ] ||
    fail "the undo killed after its first group's record: status $status, $(restored) restored, record \"$(recorded)\": $(cat "$root/out")"
[ "$(head -n 1 "$root/out")" = "$journal: the server takes at most 10 rows in one transaction (wsrep_max_ws_rows), so its 45 statements go in 5 transactions, each committed on its own. How far the undo came is kept in $journal.done; where it is cut off, running it again goes on from there." ] ||
    fail "the undo in groups did not say so first: $(cat "$root/out")"
grouped_undo
[ "$status" = 0 ] && [ "$(restored)" = 45 ] &&
    [ "$(cat "$root/out")" = "$journal: an undo cut off part-way committed 10 of its 45 statements, as $journal.done says; this one goes on after them in 4 transactions, each committed on its own, as the server takes at most 10 rows in one transaction (wsrep_max_ws_rows).
Restored 35 rows from $journal" ] || fail "the undo run again after a kill: status $status, $(restored) of 45 back: $(cat "$root/out")"
echo "Galera: an undo over wsrep_max_ws_rows killed after its first group goes on from its record: 10 + 35 rows restored, none twice"

grouped_run
grouped_undo strace -f -qq -o /dev/null -e trace=rename -e inject=rename:signal=SIGKILL:when=2
[ "$status" != 0 ] && [ "$(restored)" = 10 ] &&
    [ "$(recorded)" = "Tessarine Utilities undo progress: 0 of 45 statements committed" ] ||
    fail "the undo killed between a COMMIT and its record: status $status, $(restored) restored, record \"$(recorded)\": $(cat "$root/out")"
grouped_undo
[ "$status" = 0 ] && [ "$(restored)" = 45 ] && grep -qx "Restored 35 rows from $journal" "$root/out" &&
    grep -qxF "10 more rows were restored by the undo that was cut off ($journal.done counts the transactions before theirs): they hold their old values already" "$root/out" &&
    ! grep -q ': left as it is$' "$root/out" ||
    fail "the undo run again after a kill between a COMMIT and its record: status $status, $(restored) of 45 back: $(cat "$root/out")"
echo "Galera: killed between a group's COMMIT and its record, the group is sent again: its 10 rows counted as the cut undo's, 45 rows back, status 0"

grouped_run
tess_bed_sql node2 grouped <<'SQL'
DELIMITER //
CREATE TRIGGER refuse BEFORE UPDATE ON AttchList FOR EACH ROW
IF NEW.FilePath = 'C:\\OBRENA\\doc25.pdf' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by a trigger'; END IF //
SQL
grouped_undo
[ "$status" = 1 ] && [ "$(restored)" = 20 ] &&
    grep -qF "tessarine-run: Partly undone: 20 of the 45 statements of the journal are committed ($journal.done): running the undo again goes on after them; restored 20 rows so far." "$root/out" &&
    tail -n 1 "$root/grouped/tessarine.log" | grep -qF "	changed=20	left-alone=0	" &&
    tail -n 1 "$root/grouped/tessarine.log" | grep -qF "Its transaction was rolled back. Partly undone: 20 of the 45 statements" ||
    fail "the undo refused in its third group: status $status, $(restored) restored: $(cat "$root/out") $(tail -n 1 "$root/grouped/tessarine.log")"
tess_bed_sql node2 grouped -e "DROP TRIGGER refuse"
grouped_undo
[ "$status" = 0 ] && [ "$(restored)" = 45 ] && grep -qx "Restored 25 rows from $journal" "$root/out" ||
    fail "the undo run again after a refused group: status $status, $(restored) of 45 back: $(cat "$root/out")"
tess_bed_set node2 wsrep_max_ws_rows=0
tess_galera_wait 120 || fail "the Galera nodes did not catch up with the undos in groups"
echo "Galera: an undo refused in its third group logs 20 of 45 committed; run again it restores the other 25"
tess_bed_use node1

beside_a_writer writers --commit-every 200
beside_a_writer joinedwriters --commit-every 200 --joined-updates

# Node 1 cut off from the others in the middle of a run (gmcast.isolate): the statements it answers
# then are no refusals, their fate is unknown. The run ends with status 3 and an UNKNOWN line; once the
# node is back, every change the cluster holds is in the journal, which takes them all back.
attachments isolated 20000
rm -rf "$root/isolated" && mkdir -p "$root/isolated"
tess_ini isolated LoginTimeout=10 ReadTimeout=30 WriteTimeout=30 >"$root/isolated/utility.ini"
(cd "$root/isolated" && exec timeout --kill-after=5 300 "$run" clean-paths --json >"$root/out" 2>&1) &
tool=$!
wait_step=0.05 wait_until 120 logged_at_least 2000 '^Update AttchList' "$root/isolated/StripPath.txt" ||
    { kill -9 "$tool" 2>/dev/null; fail "clean-paths did not log 2,000 rows in 120 s"; }
tess_bed_sql node1 -e "SET GLOBAL wsrep_provider_options = 'gmcast.isolate=1'"
status=0
wait "$tool" || status=$?
tess_bed_sql node1 -e "SET GLOBAL wsrep_provider_options = 'gmcast.isolate=0'"
[ "$status" = 3 ] || fail "the run whose node was cut off ended with $status, not 3: $(cat "$root/out")"
grep -q '^\*\* UNKNOWN: ' "$root/isolated/StripPath.txt" || grep -q "Primary Component\|prepared node" "$root/out" ||
    fail "the run whose node was cut off says nothing of changes whose fate is unknown: $(tail -n 3 "$root/isolated/StripPath.txt")"
! grep -q '^\*\* NOT SAVED: the server refused' "$root/isolated/StripPath.txt" ||
    fail "a change of the node cut off is reported as refused: $(grep -m1 -B4 '^\*\* NOT SAVED' "$root/isolated/StripPath.txt")"
# The report, the journal and the summary agree: the changes named unknown are the journal's
# unanswered ones, and what the summary counts is what the journal keeps as saved.
report_unknown=$(($(grep -c '^\*\* UNKNOWN: the change above' "$root/isolated/StripPath.txt" || true) +
    $(sed -nE 's/^\*\* UNKNOWN: the ([0-9]+) changes logged last .*/\1/p' "$root/isolated/StripPath.txt" | awk '{s+=$1} END {print s+0}')))
journal=$(ls "$root"/isolated/undo/*.sql)
journal_unanswered=$(sed -nE 's/^-- Unanswered: ([0-9]+)$/\1/p' "$journal")
journal_changes=$(sed -nE 's/^-- Changes: ([0-9]+)$/\1/p' "$journal")
summary_changed=$(grep -oE '"rowsChanged":[0-9]+' "$root/out" | cut -d: -f2)
[ "$report_unknown" = "${journal_unanswered:-0}" ] ||
    fail "the report names $report_unknown changes unknown, the journal keeps ${journal_unanswered:-0} as unanswered"
[ "$summary_changed" = $((journal_changes - ${journal_unanswered:-0})) ] ||
    fail "the summary counts $summary_changed changes, the journal keeps $((journal_changes - ${journal_unanswered:-0})) as saved"
tess_galera_wait 180 || fail "node1 did not rejoin its cluster"
(cd "$root/isolated" && timeout --kill-after=5 300 "$run" undo undo/*.sql >"$root/out" 2>&1) || [ $? = 1 ] ||
    fail "the undo of the run whose node was cut off failed: $(cat "$root/out")"
tess_galera_wait 120 || fail "the Galera nodes did not catch up with the undo"
for node in node1 node2 node3; do
    [ "$(tess_bed_sql "$node" -e "SELECT count(*) FROM isolated.AttchList WHERE FilePath NOT LIKE 'C:%'")" = 0 ] ||
        fail "$node holds a change the journal of the run cut off did not take back"
done
echo "Galera: node1 cut off in the middle of clean-paths: status 3, its fate unknown in the report, every change the cluster holds taken back by its journal"

# A run on node 1 killed in the middle, undone at once through node 2: node 2 cannot see node 1's
# sessions, which may still change rows there after an undo, so the undo is refused, names node 1 and
# changes nothing; undone through node 1 it ends the run's sessions first and takes back every change.
attachments elsewhere 20000
rm -rf "$root/elsewhere" && mkdir -p "$root/elsewhere/node2"
TESS_DB_PORT=$TESS_NODE1_PORT tess_ini elsewhere >"$root/elsewhere/utility.ini"
TESS_DB_PORT=$TESS_NODE2_PORT tess_ini elsewhere >"$root/elsewhere/node2/utility.ini"
(cd "$root/elsewhere" && exec "$run" clean-paths >"$root/out" 2>&1) &
tool=$!
wait_step=0.05 wait_until 120 logged_at_least 2000 '^Update AttchList' "$root/elsewhere/StripPath.txt" ||
    { kill -9 "$tool" 2>/dev/null; fail "clean-paths did not log 2,000 rows in 120 s"; }
kill -9 "$tool"
wait "$tool" 2>/dev/null || true
journal=$(cd "$root/elsewhere" && ls undo/*.sql)
tess_galera_wait 120 || fail "the Galera nodes did not catch up with the killed run"
stripped=$(tess_bed_sql node2 -e "SELECT count(*) FROM elsewhere.AttchList WHERE FilePath NOT LIKE 'C:%'")
status=0
(cd "$root/elsewhere/node2" && timeout --kill-after=5 300 "$run" undo "../$journal" >"$root/out" 2>&1) || status=$?
[ "$status" = 4 ] && grep -qF "is the journal of a run that was cut off on the server " "$root/out" &&
    grep -qF ". Undo it connected to " "$root/out" && grep -qF ":$TESS_NODE1_PORT, which ends the run's sessions first." "$root/out" ||
    fail "the undo through node 2 of a run killed on node 1 was not refused naming node 1: status $status, $(cat "$root/out")"
[ "$(tess_bed_sql node2 -e "SELECT count(*) FROM elsewhere.AttchList WHERE FilePath NOT LIKE 'C:%'")" = "$stripped" ] ||
    fail "the refused undo through node 2 changed rows"
(cd "$root/elsewhere" && timeout --kill-after=5 300 "$run" undo "$journal" >"$root/out" 2>&1) || [ $? = 1 ] ||
    fail "the undo through node 1 of the run killed there failed: $(cat "$root/out")"
tess_galera_wait 120 || fail "the Galera nodes did not catch up with the undo through node 1"
for node in node1 node2 node3; do
    [ "$(tess_bed_sql "$node" -e "SELECT count(*) FROM elsewhere.AttchList WHERE FilePath NOT LIKE 'C:%'")" = 0 ] ||
        fail "$node holds a change of the killed run after its undo through node 1"
done
echo "Galera: a run killed on node1, undone through node2: refused naming node1; through node1: every change taken back"

# Node 1 killed in the middle of a grouped run: the other nodes hold whole groups, the report says
# what became of the open one, and the journal the tool finished takes back what was saved.
attachments killed 40000
rm -rf "$root/killed" && mkdir -p "$root/killed"
tess_ini killed LoginTimeout=10 ReadTimeout=30 WriteTimeout=30 >"$root/killed/utility.ini"
(cd "$root/killed" && exec timeout --kill-after=5 300 "$run" clean-paths --commit-every 500 >"$root/out" 2>&1) &
tool=$!
wait_step=0.05 wait_until 120 logged_at_least 3000 '^Update AttchList' "$root/killed/StripPath.txt" ||
    { kill -9 "$tool" 2>/dev/null; fail "clean-paths did not log 3,000 rows in 120 s"; }
tess_bed_kill node1
status=0
wait "$tool" || status=$?
[ "$status" = 3 ] || fail "the run whose node was killed ended with $status, not 3: $(cat "$root/out")"
tess_galera_wait 120 2 || fail "nodes 2 and 3 did not form a cluster after node1's kill"
tess_bed_use node2
stripped=$(tess_bed_sql node2 -e "SELECT count(*) FROM killed.AttchList WHERE FilePath NOT LIKE 'C:%'")
[ $((stripped % 500)) = 0 ] || fail "$stripped rows stripped on node2: not whole groups of 500"
report="$root/killed/StripPath.txt"
[ "$(tail -c 2 "$report" | od -An -tx1 | tr -d ' ')" = "0d0a" ] || fail "the report ends in a partial line"
last=$(tail -n 1 "$report" | tr -d '\r')
updates=$(grep -c '^Update AttchList' "$report")
open=$(sed -E 's/^\*\* (ROLLED BACK|UNKNOWN): the (commit of the )?([0-9]+) changes .*/\3/' <<<"$last")
case "$last" in
"** ROLLED BACK: "*) [ $((stripped + open)) = "$updates" ] || fail "$stripped stripped, $open rolled back, $updates in the report" ;;
"** UNKNOWN: "*) [ "$stripped" = "$updates" ] || [ $((stripped + open)) = "$updates" ] || fail "$stripped stripped, $open unknown, $updates in the report" ;;
*) fail "the report does not say what became of the open group: $last" ;;
esac
# Where the journal keeps changes whose answer never came (the open group's COMMIT), node 2 cannot tell
# whether node 1's sessions are gone: the undo through it is refused, naming node 1, and goes through
# node 1 once it is back (a new start: the run's sessions ended with the old one). Else it goes at once.
tess_ini killed LoginTimeout=10 ReadTimeout=120 WriteTimeout=120 >"$root/killed/utility.ini"
status=0
(cd "$root/killed" && timeout --kill-after=5 300 "$run" undo undo/*.sql >"$root/out" 2>&1) || status=$?
undone="on node2"
if [ "$status" = 4 ]; then
    grep -qF ":$TESS_NODE1_PORT, which ends the run's sessions first." "$root/out" ||
        fail "the undo on node2 of the run whose node1 was killed was refused without naming node 1: $(cat "$root/out")"
    [ "$(tess_bed_sql node2 -e "SELECT count(*) FROM killed.AttchList WHERE FilePath NOT LIKE 'C:%'")" = "$stripped" ] ||
        fail "the refused undo on node2 changed rows"
    tess_bed_restart node1 || fail "node1 did not start again after its kill"
    tess_galera_wait 180 || fail "node1 did not rejoin its cluster after its kill"
    tess_bed_use node1
    tess_ini killed LoginTimeout=10 ReadTimeout=120 WriteTimeout=120 >"$root/killed/utility.ini"
    (cd "$root/killed" && timeout --kill-after=5 300 "$run" undo undo/*.sql >"$root/out" 2>&1) || [ $? = 1 ] ||
        fail "the undo on node1 after its restart failed: $(cat "$root/out")"
    tess_galera_wait 120 || fail "the Galera nodes did not catch up with the undo through node 1"
    undone="refused on node2 naming node1, made on node1 once restarted"
elif [ "$status" != 0 ] && [ "$status" != 1 ]; then
    fail "the undo on node2 failed: status $status, $(cat "$root/out")"
fi
[ "$(tess_bed_sql node2 -e "SELECT count(*) FROM killed.AttchList WHERE FilePath NOT LIKE 'C:%'")" = 0 ] ||
    fail "the journal of the run whose node was killed did not take back every change"
echo "Galera: node1 killed after $updates logged rows: $stripped saved in whole groups on node2, the report says \"${last:0:40}...\", the journal takes them back ($undone)"
