#!/usr/bin/env bash
# server_settings.sh TESSARINE_RUN SOURCE_DIR
# A private server whose sessions start without autocommit: every change the tool reports is
# still there after it disconnects.
set -euo pipefail
run=$1 src=$2
source "$src/scripts/lib/server.sh"

dir=$(mktemp -d /tmp/tess-settings.XXXXXX)
cleanup() {
    tess_server_stop
    rm -rf "$dir"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

TESS_SERVER_EXTRA_OPTIONS="--autocommit=0" tess_server_start "$dir/server" >/dev/null ||
    fail "the private server did not start"
sql() {
    timeout 60 mariadb --no-defaults --connect-timeout=10 -h127.0.0.1 -P"$TESS_DB_PORT" -u"$TESS_DB_USER" \
        -p"$TESS_DB_PASSWORD" -N --raw "$@" || fail "the mariadb client ($*) failed or overran 60 s"
}
sql -e "create database settings"
sql settings <"$src/db/schema.sql"
sql settings -e "set autocommit = 1; insert into AttchList values ('01', 'C1', 'P1', 1, 'C:\\\\OBRENA\\\\a.doc');
    insert into Policy (AgyCode, PolNum, PolSeq, DptCode, \`Prd Code\`) values ('01', 'P1', 1, 'RC', 'MPL');
    insert into Customer (AgyCode, Number, RelatedClt) values ('01', 'C1', NULL);
    insert into driver2 (NamedInsured) values ('')"
[ "$(sql -e 'select @@global.autocommit')" = 0 ] || fail "the server does not start sessions without autocommit"

mkdir "$dir/work"
cd "$dir/work"
tess_ini settings LoginTimeout=10 ReadTimeout=60 WriteTimeout=60 >utility.ini
for op in clean-paths "vantrel-dpt --fix" related-clients risk-schedules; do
    # shellcheck disable=SC2086
    timeout --kill-after=5 120 "$run" $op >out.txt 2>&1 || fail "$op: $(cat out.txt)"
done

[ "$(sql settings -e 'select FilePath from AttchList')" = '\a.doc' ] || fail "Clean Paths' change was not saved"
[ "$(sql settings -e 'select DptCode from Policy')" = FC ] || fail "Vantrel DPT's change was not saved"
[ "$(sql settings -e 'select RelatedClt from Customer')" = C1 ] || fail "Related Clients' change was not saved"
[ "$(sql settings -e 'select length(NamedInsured) from driver2')" = 6 ] || fail "Risk Schedules' change was not saved"
echo "server settings: with autocommit off by default, every change was saved"
