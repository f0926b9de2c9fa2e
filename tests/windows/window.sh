#!/usr/bin/env bash
# The window under Wine on a real X server (Xvfb), installed from the zip: it starts, reads utility.ini,
# connects and shows the database and the agency; a click on "Invoice Profiles" writes its report byte
# for byte as on Linux; a click on "Clean Paths" repairs every path; both runs reach the run log as done.
# The window's picture at the end is kept for the README.
# Usage: window.sh DIST_FOLDER VERSION SCREENSHOT_PNG
# Needs the private server of scripts/windows (TESS_DB_*) and TESS_WINE (tests/windows/wine-run).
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
drop_database() { tess_sql -e "DROP DATABASE IF EXISTS $database" 2>/dev/null; }
on_exit drop_database
stop_xvfb() { stop_own "$xvfb_pid"; }
on_exit stop_xvfb
stop_program() { stop_own "$program_pid"; }
on_exit stop_program

name="tessarine-utilities-$version-windows-x64"
(cd "$work" && unzip -q "$dist/$name.zip")
tess_load_sample "$database" 300 5
mkdir "$work/run"
tess_ini "$database" >"$work/run/utility.ini"
prefixed() { tess_sql "$database" -e "SELECT COUNT(*) FROM AttchList WHERE FilePath LIKE 'C:%'"; }
[ "$(prefixed)" -gt 0 ] || fail "the sample has no prefixed paths"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
wait_until 10 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(tr -d '\n' <"$work/display")"

program=$("$TESS_WINE" winepath -w "$work/$name/tessarine-utilities.exe" | tr -d '\r')
(cd "$work/run" && TESS_WINE_DLLS=/nonexistent exec "$TESS_WINE" "$program") >"$work/program.log" 2>&1 &
program_pid=$!
window=$(timeout 120 xdotool search --sync --name '^Tessarine Utilities$' | head -n 1) || true
[ -n "$window" ] || fail "the window did not appear: $(cat "$work/program.log")"

# Clicks at the middle of a button (the window's own coordinates, as on Linux) and waits for its run
# to reach the run log as done.
run_button() { # run_button X Y OPERATION
    local before
    before=$(grep -c "operation=$3.*outcome=done" "$work/run/tessarine.log" 2>/dev/null || true)
    timeout 30 xdotool mousemove --window "$window" "$1" "$2" click 1 || fail "xdotool could not click"
    logged() { [ "$(grep -c "operation=$3.*outcome=done" "$work/run/tessarine.log" 2>/dev/null || true)" -gt "${before:-0}" ]; }
    wait_until 180 logged || fail "$3 did not reach the run log as done: $(tail -n 3 "$work/run/tessarine.log" 2>/dev/null)"
}
run_button 392 228 invoice-profiles
(cd "$work" && mkdir lin && cp run/utility.ini lin/ && cd lin && "$here/../../build/cli/tessarine-run" invoice-profiles >/dev/null)
cmp "$work/run/MissingInvCodes.Text" "$work/lin/MissingInvCodes.Text" ||
    fail "the window's MissingInvCodes.Text differs from the Linux runner's"
run_button 392 153 clean-paths
[ "$(prefixed)" = 0 ] || fail "Clean Paths from the window left $(prefixed) prefixed paths"
grep -q "database=$database" "$work/run/tessarine.log" || fail "the run log does not name the database"
sleep 1
timeout 60 import -window "$window" "$screenshot" || fail "the screenshot was not taken"
echo "window under Wine: started, connected, Invoice Profiles and Clean Paths done; picture at $screenshot"
