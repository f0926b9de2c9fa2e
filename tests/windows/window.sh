#!/usr/bin/env bash
# The window under Wine on a real X server (Xvfb), installed from the zip: it starts, reads utility.ini,
# connects and shows the database and the agency; a click on "Invoice Profiles" writes its report byte
# for byte as on Linux; a click on "Clean Paths" repairs every path; both runs reach the run log as done.
# The window's picture at the end is kept for the README.
# Usage: window.sh DIST_FOLDER VERSION SCREENSHOT_PNG
# Needs the private server of scripts/windows (TESS_DB_*), TESS_LOCPATH with the legacy locales and
# TESS_WINE (tests/windows/wine-run).
set -euo pipefail
dist=$1
version=$2
screenshot=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib/shell.sh"
source "$here/../../scripts/lib/server.sh"
source "$here/../../scripts/lib/sampledb.sh"

work=$(mktemp -d /tmp/tess-wine-window.XXXXXX)
database="wwin_$$_${RANDOM}"
xvfb_pid=
program_pid=
on_exit rm -rf "$work"
drop_database() { tess_sql -e "DROP DATABASE IF EXISTS $database; DROP DATABASE IF EXISTS ${database}_lin" 2>/dev/null; }
on_exit drop_database
stop_xvfb() { stop_own "$xvfb_pid"; }
on_exit stop_xvfb
stop_program() { stop_own "$program_pid"; }
on_exit stop_program

# Both sides in code page 1252. Wine takes its ANSI code page from the locale's language (1252 for
# en_US), and its X11 driver needs a locale X knows, so it gets ISO-8859-1; the Linux runner gets
# glibc's CP1252 itself.
in_1252() { LANG=en_US.CP1252 LC_ALL=en_US.CP1252 LOCPATH=$TESS_LOCPATH "$@"; }
name="tessarine-utilities-$version-windows-x64"
(cd "$work" && unzip -q "$dist/$name.zip")
# The window works on one copy of the sample, the Linux runner on another.
tess_load_sample "$database" 300 5
tess_load_sample "${database}_lin" 300 5
mkdir "$work/run" "$work/lin"
tess_ini "$database" >"$work/run/utility.ini"
tess_ini "${database}_lin" >"$work/lin/utility.ini"
linux_run() { (cd "$work/lin" && in_1252 "$here/../../build/cli/tessarine-run" "$@" >/dev/null); }
paths() { tess_sql "$1" -e "SELECT AgyCode, CltNum, PolNum, AttchSeq, FilePath FROM AttchList ORDER BY 1, 2, 3, 4"; }

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
wait_until 10 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(tr -d '\n' <"$work/display")"

program=$("$TESS_WINE" winepath -w "$work/$name/tessarine-utilities.exe" | tr -d '\r')
(cd "$work/run" && TESS_WINE_DLLS=/nonexistent exec env LANG=en_US.ISO-8859-1 LC_ALL=en_US.ISO-8859-1 \
    LOCPATH="$TESS_LOCPATH" "$TESS_WINE" "$program") >"$work/program.log" 2>&1 &
program_pid=$!
window=$(timeout 120 xdotool search --sync --name '^Tessarine Utilities$' | head -n 1) || true
[ -n "$window" ] || fail "the window did not appear: $(cat "$work/program.log")"

# Clicks at the middle of a button (the window's own coordinates, as on Linux) and waits for its run
# to reach the run log as done.
runs_done() { cat "$work/run/tessarine.log" 2>/dev/null | grep -c "operation=$1.*outcome=done" || true; }
run_button() { # run_button X Y OPERATION
    local before
    before=$(runs_done "$3")
    one_more() { [ "$(runs_done "$1")" -gt "$2" ]; }
    # The window connects once it is shown, and takes no click until then: clicked again until it runs.
    local attempt
    for attempt in 1 2 3 4 5 6; do
        timeout 30 xdotool mousemove --window "$window" "$1" "$2" click 1 || fail "xdotool could not click"
        wait_until 30 one_more "$3" "$before" && return 0
    done
    fail "$3 did not reach the run log as done: $(tail -n 3 "$work/run/tessarine.log" 2>/dev/null)"
}
run_button 392 228 invoice-profiles
linux_run invoice-profiles
cmp "$work/run/MissingInvCodes.Text" "$work/lin/MissingInvCodes.Text" ||
    fail "the window's MissingInvCodes.Text differs from the Linux runner's"
run_button 392 153 clean-paths
linux_run clean-paths
cmp "$work/run/StripPath.txt" "$work/lin/StripPath.txt" || fail "the window's StripPath.txt differs from the Linux runner's"
[ "$(paths "$database")" = "$(paths "${database}_lin")" ] || fail "Clean Paths from the window left other paths than on Linux"
grep -q "database=$database" "$work/run/tessarine.log" || fail "the run log does not name the database"
sleep 1
timeout 60 import -window "$window" "$screenshot" || fail "the screenshot was not taken"
echo "window under Wine: started, connected, Invoice Profiles and Clean Paths done; picture at $screenshot"
