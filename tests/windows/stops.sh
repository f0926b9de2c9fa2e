#!/usr/bin/env bash
# Ctrl-C under Wine (Wine turns SIGINT into the console's Ctrl-C event): a run waiting on a row another
# session holds, and an undo waiting the same way, each stop with exit status 130, say so, and leave
# what they made to be taken back: the run's report ends with the line that says it was stopped, the
# undo of the stopped run restores the database, and an undo stopped half-way finishes when run again.
# Usage: stops.sh WINDOWS_RUNNER
# Needs the private server of scripts/windows (TESS_DB_*) and TESS_WINE (tests/windows/wine-run).
set -euo pipefail
runner=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib/shell.sh"
source "$here/../../scripts/lib/server.sh"
source "$here/../../scripts/lib/sampledb.sh"

work=$(mktemp -d /tmp/tess-wine-stops.XXXXXX)
database="wstop_$$_${RANDOM}"
holder_pid=
tool_pid=
on_exit rm -rf "$work"
drop_database() { tess_sql -e "DROP DATABASE IF EXISTS $database" 2>/dev/null; }
on_exit drop_database
stop_holder() { stop_own "$holder_pid"; holder_pid=; }
on_exit stop_holder
stop_tool() { stop_own "$tool_pid"; tool_pid=; }
on_exit stop_tool

tess_load_sample "$database" 300 3
tess_ini "$database" >"$work/utility.ini"
dump() { tess_sql "$database" -e "SELECT AgyCode, CltNum, PolNum, AttchSeq, FilePath FROM AttchList ORDER BY 1, 2, 3, 4"; }
before=$(dump)

# Another session holds the attachments of the policy WHERE names until stop_holder ends its client.
rows_are_held() { ! tess_sql "$database" -e "SELECT COUNT(*) FROM AttchList WHERE $1 FOR UPDATE NOWAIT" >/dev/null 2>&1; }
hold_rows() {
    (MYSQL_PWD=$TESS_DB_PASSWORD exec mariadb --no-defaults --host="$TESS_DB_HOST" --port="$TESS_DB_PORT" \
        --user="$TESS_DB_USER" "$database" \
        <<<"BEGIN; SELECT COUNT(*) FROM AttchList WHERE $1 FOR UPDATE; SELECT SLEEP(600);" >/dev/null 2>&1) &
    holder_pid=$!
    wait_until 30 rows_are_held "$1" || fail "the other session did not take its lock"
}
waiting() { # a statement of the tool on AttchList has waited a second or more
    test "$(tess_sql -e "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE db = '$database'
        AND info LIKE 'update%AttchList%' AND time >= 1")" -ge 1
}
# Starts the runner with ARGS in the work folder, waits until it waits on the rows held, sends it
# SIGINT and gives back its exit status.
stop_while_waiting() { # stop_while_waiting ARGS...
    (cd "$work" && exec "$TESS_WINE" "$runner" "$@" >"$work/out" 2>&1) &
    tool_pid=$!
    wait_until 120 waiting || fail "the runner never waited on the rows held: $(cat "$work/out")"
    kill -INT "$tool_pid"
    local status=0
    wait "$tool_pid" || status=$?
    tool_pid=
    echo "$status"
}

# A policy whose attachments come late: the run has made changes before it waits.
policy=$(tess_sql "$database" -e "SELECT CONCAT('AgyCode = ''', AgyCode, ''' AND CltNum = ''', CltNum,
    ''' AND PolNum = ''', PolNum, '''') FROM AttchList WHERE FilePath LIKE 'C:%'
    ORDER BY AgyCode, CltNum, PolNum, AttchSeq" | sed -n 20p)
[ -n "$policy" ] || fail "the sample has too few prefixed paths"

# A run.
hold_rows "$policy"
status=$(stop_while_waiting clean-paths --connections 1)
stop_holder
[ "$status" = 130 ] || fail "a run stopped with Ctrl-C ended with $status, not 130: $(cat "$work/out")"
tail -n 1 "$work/StripPath.txt" | grep -qF '** INTERRUPTED: the run was stopped before its end **' ||
    fail "the stopped run's report does not end with the line that says so: $(tail -n 3 "$work/StripPath.txt")"
journal=$(cd "$work" && ls undo/*.sql)
[ "$(dump)" != "$before" ] || fail "the run stopped before its first change: nothing to take back"
(cd "$work" && "$TESS_WINE" "$runner" undo "$journal" >"$work/out" 2>&1) || fail "undo failed: $(cat "$work/out")"
[ "$(dump)" = "$before" ] || fail "the undo of the stopped run did not restore every path"

# An undo: the whole run made, its undo stopped while it waits on a row it must restore.
(cd "$work" && rm -rf undo && "$TESS_WINE" "$runner" clean-paths >"$work/out" 2>&1) || fail "$(cat "$work/out")"
journal=$(cd "$work" && ls undo/*.sql)
hold_rows "$policy"
status=$(stop_while_waiting undo "$journal")
stop_holder
[ "$status" = 130 ] || fail "an undo stopped with Ctrl-C ended with $status, not 130: $(cat "$work/out")"
(cd "$work" && "$TESS_WINE" "$runner" undo "$journal" >"$work/out" 2>&1) ||
    fail "the stopped undo did not finish when run again: $(cat "$work/out")"
[ "$(dump)" = "$before" ] || fail "the undo run again did not restore every path"
echo "a run and an undo stopped with Ctrl-C under Wine: 130 each, and everything taken back"
