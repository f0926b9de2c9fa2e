#!/usr/bin/env bash
# server_kill.sh TESSARINE_RUN SOURCE_DIR OPERATION [ARGS...]
# Starts a private server of its own, kills it with SIGKILL in the middle of one operation of
# tessarine-run, restarts it, and checks: the run failed with the client library's message, the
# report holds whole lines only, no statement was applied in part, and a second run completes the
# work (the database then equals a complete run on an identical copy).
set -euo pipefail
run=$1 src=$2 op=$3
shift 3
source "$src/scripts/lib/server.sh"
# Failures go to the test's own standard error (fd 3) even where a step's output is discarded.
fail_prefix="FAIL ($op)" fail_fd=3
source "$src/tests/lib/shell.sh"
# With grouped commits (--commit-every N) the statements of a group go out without waiting for each
# answer: the fixtures grow so that the run still lasts past the kill. One change each goes over the
# default's eight connections unless --connections says otherwise.
group=1 scale=1 lanes=8
args=("$@")
for i in "${!args[@]}"; do
    [ "${args[$i]}" = --commit-every ] && group=${args[$((i + 1))]} && scale=5
    [ "${args[$i]}" = --connections ] && lanes=${args[$((i + 1))]}
done
[ "$group" = 1 ] || lanes=1

dir=$(mktemp -d /tmp/tess-kill.XXXXXX)
work=$(mktemp -d /tmp/tess-kill-work.XXXXXX)
on_exit rm -rf "$dir" "$work"
on_exit tess_server_stop
exec 3>&2

# Every wait is bounded: a step that overruns fails with what it waited for.
bounded() { # bounded SECONDS WHAT COMMAND...
    local limit=$1 what=$2 status=0
    shift 2
    timeout --kill-after=5 "$limit" "$@" || status=$?
    [ "$status" != 124 ] && [ "$status" != 137 ] || fail "$what did not finish within $limit s"
    return "$status"
}

tess_server_start "$dir" >/dev/null || fail "the private server did not start"
sql() {
    bounded 300 "the mariadb client ($*)" \
        mariadb --no-defaults --connect-timeout=10 -h127.0.0.1 -P"$TESS_DB_PORT" -u"$TESS_DB_USER" \
        -p"$TESS_DB_PASSWORD" -N "$@"
}

# Two identical databases: "k" is killed under the tool, "ref" gets a complete run. Each holds
# enough rows for the operation to run for several seconds.
fixture() {
    case "$op" in
    clean-paths) echo "insert into AttchList select '01', concat('C', seq), concat('P', seq), seq,
        concat('C:\\\\OBRENA\\\\doc', seq, '.pdf') from seq_1_to_$((40000 * scale));" ;;
    vantrel-dpt) echo "insert into Policy (AgyCode, PolNum, PolSeq, DptCode, \`Prd Code\`)
        select '01', concat('P', seq), 1, elt(1 + seq % 4, 'RC', 'X', '', 'FQ'), elt(1 + seq % 3, 'MPL', 'WVN', 'HBS')
        from seq_1_to_$((60000 * scale));" ;;
    policy-profiles) echo "insert into Policy (AgyCode, PolNum, PolSeq, ClsCode, CmpCode, DptCode, \`Prd Code\`, TrnCode)
        select '01', concat('P', seq), 1, concat('K', seq % 700), concat('M', seq % 700), 'PL', 'MPL', 'NEW'
        from seq_1_to_20000;" ;;
    risk-schedules) for t in driver2 Vehicle2 propa; do
        echo "insert into $t (NamedInsured) select '' from seq_1_to_400000;"; done ;;
    related-clients) echo "insert into Customer (AgyCode, Number, RelatedClt)
        select '01', concat('C', seq), elt(1 + seq % 3, NULL, '', '      ') from seq_1_to_900000;" ;;
    *) fail "no fixture for this operation" ;;
    esac
}
for db in k ref; do
    sql -e "create database $db"
    sql "$db" <"$src/db/schema.sql"
    fixture | sql "$db"
    # Statistics of their own now: after the kill, InnoDB keeps only what was saved, and the
    # statistics of the empty tables make every per-row update scan the whole table.
    sql "$db" -e "analyze table AttchList, Policy, Customer, driver2, Vehicle2, propa" >/dev/null
done

ini() { tess_ini "$1" LoginTimeout=10 ReadTimeout=60 WriteTimeout=60; } # a silent server fails the run in a minute
run_tool() { bounded 600 "tessarine-run $op $* in $PWD" "$run" "$op" "$@"; }
state() { # a checksum of every table an operation changes
    sql "$1" -e "checksum table AttchList, Policy, Customer, driver2, Vehicle2, propa" | awk '{print $2}' | tr '\n' ' '
}

mkdir "$work/ref" "$work/k"
(cd "$work/ref" && ini ref >utility.ini && run_tool "$@" >/dev/null 2>&1) || fail "the complete run failed"
reference=$(state ref)

cd "$work/k"
ini k >utility.ini
timeout --kill-after=5 600 "$run" "$op" "$@" >out.txt 2>&1 &
tool=$!
# Whether the tool is in the middle of its changes: the per-row operations have logged a thousand
# rows in their report (each before its statement goes out); the others have an UPDATE running.
changing_rows() {
    local logged
    case "$op" in
    clean-paths) logged=$(grep -cs '^Update AttchList' StripPath.txt || true) ;;
    vantrel-dpt) logged=$(grep -csE '^(MPL|WVN|HBS) ' VantrelDptFix.txt || true) ;;
    *)
        [ "$(sql -e "select count(*) from information_schema.PROCESSLIST
            where DB = 'k' and lower(INFO) like 'update %'")" -gt 0 ] 2>/dev/null
        return
        ;;
    esac
    [ "${logged:-0}" -ge 1000 ]
}
# Then the server is killed outright. Reading the rows first can take long on a busy machine.
seen_changing=0
changing_or_ended() {
    if changing_rows; then
        seen_changing=1
        return 0
    fi
    ! kill -0 "$tool" 2>/dev/null
}
wait_step=0.05 wait_until 300 changing_or_ended ||
    fail "the operation was not seen changing rows within 300 s of the start"
[ "$seen_changing" = 1 ] || fail "the operation ended before it was seen changing rows: $(cat out.txt)"
kill -0 "$tool" 2>/dev/null || fail "the operation ended before the server was killed; make the data larger"
tess_server_kill
status=0
wait "$tool" || status=$?
[ "$status" != 124 ] && [ "$status" != 137 ] || fail "tessarine-run did not end within 600 s of the server's kill"
[ "$status" = 3 ] || fail "exit status $status, expected 3 (the connection)"
grep -qE "Lost connection|gone away|connection refused|Can't connect" out.txt || fail "no message of the lost connection: $(cat out.txt)"

report=$(ls *.txt 2>/dev/null | grep -v out.txt || true)
if [ -n "$report" ] && [ -s "$report" ]; then
    [ "$(tail -c 2 "$report" | od -An -tx1 | tr -d ' ')" = "0d0a" ] || fail "$report ends in a partial line"
fi

tess_server_start "$dir" >/dev/null || fail "the private server did not start again after the kill"
ini k >utility.ini

case "$op" in
clean-paths)
    [ -n "$report" ] || fail "no report after the kill: $(cat out.txt)"
    # The stripped rows are exactly the first ones of the scan: nothing skipped, nothing partial.
    read -r stripped highest <<<"$(sql k -e "select count(*), coalesce(max(AttchSeq), 0) from AttchList
        where FilePath not like 'C:%'")"
    updates=$(grep -c '^Update AttchList' "$report" || true)
    # Over one connection the server runs the changes in the order of the scan; over several, each
    # connection's in its order, so only the rows logged (the first of the scan) may be stripped.
    if [ "$lanes" = 1 ]; then
        [ "$stripped" = "$highest" ] || fail "stripped rows are not a prefix of the scan ($stripped rows, last $highest)"
    else
        [ "$highest" -le "$updates" ] || fail "row $highest is stripped, but the report logged $updates rows"
    fi
    last=$(tail -n 1 "$report" | tr -d '\r')
    if [ "$group" = 1 ]; then
        # Each change on its own, sent without waiting: the report names the changes whose answer never
        # came (in one line over one connection, a line after each such row over several), which the
        # database may or may not show; every other logged change is saved.
        unknown=$(grep -c '^\*\* UNKNOWN: the change above got no answer' "$report" || true)
        case "$last" in "** UNKNOWN: the "[0-9]*) unknown=$(sed -E 's/^\*\* UNKNOWN: the ([0-9]+) .*/\1/' <<<"$last") ;; esac
        [ "$stripped" -le "$updates" ] && [ "$stripped" -ge $((updates - unknown)) ] ||
            fail "$stripped rows stripped but $updates updates written to the report, $unknown of them unanswered"
    else
        # Whole groups only; the report ends saying what became of the open one: rolled back (its
        # changes up to the statement the kill cut short, that one included), or a commit without answer.
        [ $((stripped % group)) = 0 ] || fail "$stripped rows stripped: not whole groups of $group"
        open=$(sed -E 's/^\*\* (ROLLED BACK|UNKNOWN): the ([0-9]+) changes .*/\2/' <<<"$last")
        case "$last" in
        "** ROLLED BACK: "*) [ $((stripped + open)) = "$updates" ] ||
            fail "$stripped rows stripped, $open rolled back, but $updates updates in the report" ;;
        "** UNKNOWN: "*) [ "$stripped" = "$updates" ] || [ $((stripped + open)) = "$updates" ] ||
            fail "$stripped rows stripped, $open unknown, but $updates updates in the report" ;;
        *) fail "the report does not say what became of the open group: $last" ;;
        esac
    fi
    ;;
risk-schedules)
    # One statement per table: each table is changed completely or not at all.
    for t in driver2 Vehicle2 propa; do
        empty=$(sql k -e "select count(*) from $t where binary NamedInsured = ''")
        blanks=$(sql k -e "select count(*) from $t where binary NamedInsured = '      '")
        [ $((empty + blanks)) = 400000 ] && { [ "$empty" = 0 ] || [ "$blanks" = 0 ]; } ||
            fail "$t was changed in part ($empty empty, $blanks six blanks)"
    done
    ;;
esac

run_tool "$@" >/dev/null 2>&1 || fail "the second run failed"
[ "$(state k)" = "$reference" ] || fail "after the second run the database differs from a complete run"
echo "$op: killed mid-run, recovered, completed by a second run"
