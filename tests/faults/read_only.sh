#!/usr/bin/env bash
# read_only.sh TESSARINE_RUN SOURCE_DIR [APP_TESTS]
# A private server set read_only=ON, reached by a login that may write there anyway (ALL PRIVILEGES
# holds READ ONLY ADMIN), as an operator pointed at a replica by mistake would reach it: a run that
# may change data and the undo of an earlier run are both refused with exit status 3 and the same
# message, and no row changes. With APP_TESTS, the window's Undo… is tried there too.
set -euo pipefail
run=$1 src=$2 app=${3:-}
source "$src/scripts/lib/server.sh"
source "$src/tests/lib/shell.sh"

dir=$(mktemp -d /tmp/tess-readonly.XXXXXX)
on_exit rm -rf "$dir"
on_exit tess_server_stop

tess_server_start "$dir/server" >/dev/null || fail "the private server did not start"
sql() {
    timeout 60 mariadb --no-defaults --connect-timeout=10 -h127.0.0.1 -P"$TESS_DB_PORT" -u"$TESS_DB_USER" \
        -p"$TESS_DB_PASSWORD" -N "$@" || fail "the mariadb client ($*) failed or overran 60 s"
}
sql -e "create database ro"
sql ro <"$src/db/schema.sql"
sql ro -e "insert into AttchList values ('01','C1','P1',1,'C:\\\\OBRENA\\\\a.doc'), ('01','C1','P1',2,'C:\\\\OBRENA\\\\b.doc')"
rows() { sql ro -e "select AttchSeq, FilePath from AttchList order by AttchSeq"; }

work=$dir/work
mkdir -p "$work"
cd "$work"
tess_ini ro >utility.ini
# The tool, bounded: status 124 is a run that overran its 120 s.
tool() { timeout --kill-after=5 120 "$run" "$@"; }

tool clean-paths >out.txt 2>&1 || fail "clean-paths on the writable server: $(cat out.txt)"
journal=$(sed -n 's/^Undo journal: //p' out.txt)
[ -f "$journal" ] || fail "clean-paths kept no undo journal: $(cat out.txt)"
after_run=$(rows)

sql -e "set global read_only = ON"
refusal="tessarine-run: The server is read-only (read_only=ON): a replica, or a server set so. Connect utility.ini to the primary. Nothing was changed."
for command in clean-paths "undo $journal"; do
    status=0
    # shellcheck disable=SC2086 # the command's words
    tool $command >out.txt 2>err.txt || status=$?
    [ "$status" = 3 ] || fail "$command on a read-only server: status $status: $(cat out.txt err.txt)"
    [ "$(cat err.txt)" = "$refusal" ] || fail "$command on a read-only server said: $(cat err.txt)"
    [ "$(rows)" = "$after_run" ] || fail "$command changed rows on a read-only server"
done
grep -q $'\toperation=undo\t.*\toutcome=error: The server is read-only (read_only=ON)' tessarine.log ||
    fail "the run log has no refused undo: $(cat tessarine.log)"
sql -e "set global read_only = OFF"

if [ -n "$app" ]; then
    TESS_OWN_SERVER=1 QT_QPA_PLATFORM=offscreen timeout --kill-after=5 300 "$app" undoOnAReadOnlyServerIsRefused \
        >app.txt 2>&1 || fail "the window's undo on a read-only server: $(cat app.txt)"
    grep -q '^PASS   : MainWindowTest::undoOnAReadOnlyServerIsRefused()' app.txt ||
        fail "the window's test did not run: $(cat app.txt)"
fi
echo "read_only: a run and an undo refused alike (status 3), nothing changed"
