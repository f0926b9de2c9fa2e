#!/usr/bin/env bash
# The Windows runner under Wine against the Linux runner, on two copies of one sample database: every
# operation, in the order an operator runs them (audits, previews, repairs, then the undo of each
# repair), must leave the same report bytes, the same summary line and the same database, in the
# ANSI code page that LANG gives (1252 for en_US.ISO-8859-1, 936 for zh_CN.GBK).
# Usage: same-as-linux.sh LINUX_RUNNER WINDOWS_RUNNER LOCALE
# Needs the private server of scripts/windows (TESS_DB_*), TESS_LOCPATH with the legacy locales, and
# TESS_WINE, the command that runs a Windows program (tests/windows/wine-run).
set -euo pipefail
linux_runner=$1
windows_runner=$2
locale=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib/shell.sh"
source "$here/../../scripts/lib/server.sh"
source "$here/../../scripts/lib/sampledb.sh"

work=$(mktemp -d /tmp/tess-wine-same.XXXXXX)
suffix="$$_${RANDOM}"
drop_databases() { tess_sql -e "DROP DATABASE IF EXISTS lin_$suffix; DROP DATABASE IF EXISTS win_$suffix" 2>/dev/null; }
on_exit rm -rf "$work"
on_exit drop_databases

for side in lin win; do
    tess_load_sample "${side}_$suffix" 300 7
    # Text the code page must convert: a character it lacks, one it has, one it has only as best fit.
    tess_sql "${side}_$suffix" -e "UPDATE AttchList SET FilePath = CONCAT(FilePath, ' ā’é') WHERE AttchSeq % 7 = 0"
    mkdir -p "$work/$side"
    tess_ini "${side}_$suffix" >"$work/$side/utility.ini"
done

run() { # run SIDE ARGS... -> prints the summary; the exit status joins it
    local side=$1
    shift
    local status=0
    if [ "$side" = lin ]; then
        (cd "$work/lin" && LANG=$locale LC_ALL=$locale LOCPATH=$TESS_LOCPATH timeout 300 "$linux_runner" "$@") \
            >"$work/out" 2>"$work/err" || status=$?
    else
        (cd "$work/win" && LANG=$locale LC_ALL=$locale LOCPATH=$TESS_LOCPATH timeout 300 "$TESS_WINE" "$windows_runner" "$@") \
            >"$work/out" 2>"$work/err" || status=$?
    fi
    # Paths differ by platform (Z:\tmp\… under Wine, with backslashes); nothing else may.
    local folder=$work/$side/
    [ "$side" = lin ] || folder="$("$TESS_WINE" winepath -w "$work/$side" | tr -d '\r')\\"
    FOLDER=$folder perl -pe 's/\r$//; s/\Q$ENV{FOLDER}\E/<folder>\//g; s/(?<=<folder>\/)([^ \n]*)/$1 =~ tr{\\}{\/}r/ge; s/-\d{8}-\d{6}/-<time>/g' \
        "$work/out"
    echo "exit $status"
}

dump() { # dump SIDE: every table, sorted, without its name
    tess_sql -e "SELECT table_name FROM information_schema.tables WHERE table_schema = '${1}_$suffix' ORDER BY 1" |
        while read -r table; do
            echo "== $table"
            tess_sql "${1}_$suffix" -e "SELECT * FROM \`$table\`" | LC_ALL=C sort
        done
}

steps=("invoice-profiles" "policy-profiles --agency 01" "vantrel-dpt --agency 01" "clean-paths --dry-run"
       "policy-profiles --agency 01 --fix" "vantrel-dpt --agency 01 --fix" "clean-paths" "risk-schedules"
       "related-clients --agency 02" "check --agency 01")
for step in "${steps[@]}"; do
    # shellcheck disable=SC2086 # the step's words are its arguments
    lin=$(run lin $step)
    # shellcheck disable=SC2086
    win=$(run win $step)
    [ "$lin" = "$win" ] || fail "$step under $locale: the runners said different things
Linux:
$lin
Windows:
$win
$(cat "$work/err")"
done
for report in pc_polcodes.txt MissingInvCodes.Text StripPath.txt VantrelDptFix.txt; do
    cmp "$work/lin/$report" "$work/win/$report" || fail "$report differs under $locale"
done
[ "$(dump lin)" = "$(dump win)" ] || fail "the databases differ after the repairs under $locale"

# Every journal taken back, last run first, on both sides.
journals() { (cd "$work/$1" && ls -r undo/*.sql); }
[ "$(journals lin | wc -l)" = "$(journals win | wc -l)" ] || fail "the runners kept different journals"
paste <(journals lin) <(journals win) | while read -r lin_journal win_journal; do
    lin=$(run lin undo "$lin_journal")
    win=$(run win undo "$win_journal")
    [ "$lin" = "$win" ] || fail "undo of $lin_journal under $locale: Linux said
$lin
Windows said
$win"
done
[ "$(dump lin)" = "$(dump win)" ] || fail "the databases differ after the undos under $locale"
echo "same as Linux under $locale: ${#steps[@]} runs, their reports, undos and databases"
