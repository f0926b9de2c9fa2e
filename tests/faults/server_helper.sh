#!/usr/bin/env bash
# server_helper.sh SOURCE_DIR
# The private server helper under a failing initialisation, with a parent's server variables
# inherited: it tries the initialisation twice, each time in a clean data folder with a
# temporary folder of its own, reports the failure, and stops nothing it did not start.
set -euo pipefail
src=$1
source "$src/tests/lib/shell.sh"

scratch=$(mktemp -d /tmp/tess-helper.XXXXXX)
sleep 300 &
bystander=$!
on_exit rm -rf "$scratch"
on_exit stop_own "$bystander"

# A parent's server, as scripts/test exports it; the bystander stands in for that server.
export TESS_SERVER_PID=$bystander TESS_DB_SOCKET=$scratch/parent.sock TESS_DB_PORT=1

# An initialisation that fails the way a busy machine made it fail, logging how it was called.
mkdir "$scratch/bin"
cat >"$scratch/bin/mariadb-install-db" <<'FAKE'
#!/usr/bin/env bash
echo "TMPDIR=$TMPDIR $*" >>"$TESS_FAKE_LOG"
for arg; do case "$arg" in --datadir=*) touch "${arg#--datadir=}/leftover" ;; esac; done
echo "Could not remove temporary table: '$TMPDIR/#sql-temptable-1', error: 2" >&2
exit 1
FAKE
chmod +x "$scratch/bin/mariadb-install-db"
export TESS_FAKE_LOG=$scratch/calls

source "$src/scripts/lib/server.sh"
status=0
PATH="$scratch/bin:$PATH" tess_server_start "$scratch/server" 2>"$scratch/err" || status=$?
[ "$status" != 0 ] || fail "a failed initialisation was reported as a started server"
grep -q "Could not remove temporary table" "$scratch/err" || fail "the installer's message was not shown"
[ "$(wc -l <"$scratch/calls")" = 2 ] || fail "the initialisation ran $(wc -l <"$scratch/calls") times, expected 2"
grep -qv "TMPDIR=$scratch/server/tmp " "$scratch/calls" &&
    fail "an initialisation ran without the server's own temporary folder: $(cat "$scratch/calls")"
[ ! -e "$scratch/server/data" ] || fail "the failed data folder was left behind"
[ -z "${TESS_SERVER_PID:-}" ] || fail "the parent's TESS_SERVER_PID is still set after starting one's own"

tess_server_stop
tess_server_kill
kill -0 "$bystander" 2>/dev/null || fail "the helper stopped a process it did not start"
echo "server helper: initialisation retried once in a clean folder; nothing inherited was stopped"
