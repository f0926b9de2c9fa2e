#!/usr/bin/env bash
# End to end: the built program under a real X server (Xvfb) without a window manager, connected
# through the utility.ini of its working folder to a database prepared here. "Invoice Profiles" is
# clicked with the mouse and its report compared byte for byte; Clean Paths over 100,000 rows shows
# the progress bar (its colour is looked for in the status bar); Undo… in the runs panel, answered
# Yes, restores every path; screenshots are kept as artefacts; and the window is closed the way a
# window manager's close box closes it.
# Usage: e2e.sh PROGRAM CLOSE_WINDOW SCHEMA_SQL SCREENSHOT_PNG
set -euo pipefail

program=$1
close_window=$2
schema=$3
screenshot=$4
# For tess_ini only: the test uses the shared server of scripts/test and starts none.
source "$(dirname "$0")/../../scripts/lib/server.sh"
fail_prefix=e2e
source "$(dirname "$0")/../lib/shell.sh"

for tool in Xvfb xdotool import mariadb; do
    if ! command -v "$tool" >/dev/null; then
        echo "e2e: $tool is missing (scripts/lib/packages.sh lists the packages)" >&2
        exit 1
    fi
done
for var in TESS_DB_HOST TESS_DB_PORT TESS_DB_USER TESS_DB_PASSWORD; do
    if [ -z "${!var:-}" ]; then
        echo "e2e: $var is not set; run the tests with scripts/test, which starts the private server" >&2
        exit 1
    fi
done

umask 077
work=$(mktemp -d /tmp/tess-e2e.XXXXXX)
database="e2e_$$_${RANDOM}"
xvfb_pid=
program_pid=

sql() { mariadb --defaults-extra-file="$work/client.cnf" "$@"; }
prefixed_paths() { sql -N "$database" -e "SELECT COUNT(*) FROM AttchList WHERE FilePath LIKE 'C:%'"; }
prefixed_paths_are() { [ "$(prefixed_paths)" = "$1" ]; }
# Waits up to 300 s until COUNT attachment paths hold the prefix; false when they never do.
wait_for_prefixed_paths() { wait_step=0.5 wait_until 300 prefixed_paths_are "$1"; }

drop_database() { sql -e "DROP DATABASE IF EXISTS $database" 2>/dev/null; }
stop_xvfb() { stop_own "$xvfb_pid"; }
stop_program() { stop_own "$program_pid"; }
on_exit rm -rf "$work"
on_exit drop_database
on_exit stop_xvfb
on_exit stop_program

# What a failure leaves to look at: the screen and the program's output.
before_failing() {
    if [ -n "${DISPLAY:-}" ]; then timeout 60 import -window root "$screenshot" 2>/dev/null && echo "e2e: screen at $screenshot" >&2; fi
    echo "--- program output" >&2
    cat "$work/program.log" >&2 2>/dev/null || true
}

# The password reaches the client through a private option file, never the command line.
cat >"$work/client.cnf" <<EOF
[client]
host=$TESS_DB_HOST
port=$TESS_DB_PORT
user=$TESS_DB_USER
password=$TESS_DB_PASSWORD
EOF

sql -e "CREATE DATABASE $database"
sql "$database" <"$schema"
# Every code of the one invoice detail has its lookup row except the transaction code XY.
sql "$database" <<'EOF'
INSERT INTO Agency VALUES ('01', 'Main Office');
INSERT INTO Customer (AgyCode, Number, Name) VALUES ('01', 'C1', 'First Client');
INSERT INTO Producer (AgyCode, Number) VALUES ('01', 'P1');
INSERT INTO ClassTypes (AgyCode, Number) VALUES ('01', 'CL');
INSERT INTO Company (AgyCode, Number) VALUES ('01', 'CO');
INSERT INTO Department (AgyCode, Number) VALUES ('01', 'DP');
INSERT INTO Trans (AgyCode, Number) VALUES ('01', 'AB');
INSERT INTO InvDetailTbl VALUES ('01', 'INV1', 1, 'XY', 'C1', 'P1', 'P1', 'CL', 'CO', 'DP', 10.00);
EOF

mkdir "$work/run"
tess_ini "$database" >"$work/run/utility.ini"
printf '%s\r\n' \
    'TrnCode 1 found missing' \
    '01:XY' \
    'Clients 0 found missing' \
    'Producer 0 found missing' \
    'Producer2 0 found missing - optional so blank is ok' \
    'Class Codes 0 found missing' \
    'Companies 0 found missing' \
    'department codes 0 found missing' >"$work/expected"

# Xvfb picks a free display itself and writes its number to fd 3 once it accepts clients.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
wait_until 10 test -s "$work/display" || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
export DISPLAY=":$(tr -d '\n' <"$work/display")"

(cd "$work/run" && exec env QT_QPA_PLATFORM=xcb "$program") >"$work/program.log" 2>&1 &
program_pid=$!

window=$(timeout 30 xdotool search --sync --name '^Tessarine Utilities$' | head -n 1) || true
[ -n "$window" ] || fail "the window did not appear"
# No window manager runs here, so nothing activates the new window or gives it the focus: the
# window starts up (reads utility.ini, connects, looks up the agency) once it is shown, and the
# click below runs on that connection.

# The status bar's look: a digest of its strip of the window's pixels.
status_look() {
    timeout 60 import -window "$window" "$work/status.png" &&
        convert "$work/status.png" -crop 852x19+0+392 +repage -format '%#' info:
}
# True once the status bar shows something else than before the click, alike in two looks running.
status_settled() {
    local now
    now=$(status_look) || return 1
    if [ "$now" != "$idle_look" ] && [ "$now" = "$last_look" ]; then return 0; fi
    last_look=$now
    return 1
}
idle_look=$(status_look) || fail "the window's screenshot was not taken within 60 s"
last_look=

# The middle of "Invoice Profiles" (Left 296, Top 216, 193 x 25), relative to the window.
timeout 30 xdotool mousemove --window "$window" 392 228 click 1 || fail "xdotool could not click within 30 s"

report="$work/run/MissingInvCodes.Text"
report_as_expected() { [ -f "$report" ] && cmp -s "$work/expected" "$report"; }
wait_until 30 report_as_expected || true
if ! report_as_expected; then
    [ -f "$report" ] && { echo "--- report as written" >&2; cat -A "$report" >&2; }
    fail "MissingInvCodes.Text did not appear with the expected lines"
fi

wait_step=0.2 wait_until 30 status_settled || fail "the status bar did not show the run's end within 30 s"
timeout 60 import -window root "$screenshot" || fail "the screenshot was not taken within 60 s"

# The progress bar: Clean Paths over 100,000 prefixed paths shows it in the status bar while it
# runs. Pixels of the highlight colour (the bar's filled part) in the status bar's strip of the
# window, counted by ImageMagick, say it is drawn; none are there before the run.
highlight_pixels() {
    timeout 60 import -window "$window" "$work/window.png" || fail "the window's screenshot was not taken within 60 s"
    convert "$work/window.png" -crop 852x19+0+392 +repage -fuzz 20% -fill black +opaque '#308cc6' \
        -fill white -opaque '#308cc6' -format '%[fx:round(mean*w*h)]' info:
}
sql "$database" -e "INSERT INTO AttchList SELECT '01', CONCAT('C', seq), CONCAT('P', seq), seq,
    CONCAT('C:\\\\OBRENA\\\\doc', seq, '.pdf') FROM seq_1_to_100000"
[ "$(highlight_pixels)" = 0 ] || fail "the status bar shows the highlight colour before any run"
timeout 30 xdotool mousemove --window "$window" 392 153 click 1 || fail "xdotool could not click within 30 s"
strip="$work/run/StripPath.txt"
ten_thousand_logged() { [ -f "$strip" ] && [ "$(grep -c '^Update AttchList' "$strip" || true)" -ge 10000 ]; }
wait_until 120 ten_thousand_logged || true
[ -f "$strip" ] || fail "Clean Paths did not start"
shown=$(highlight_pixels)
cp "$work/window.png" "${screenshot%.png}-progress.png"
[ "$shown" -ge 150 ] || fail "no progress bar in the status bar during Clean Paths ($shown highlight pixels; ${screenshot%.png}-progress.png)"
wait_for_prefixed_paths 0 || fail "Clean Paths did not finish within 300 s"
# The last statements' answers, the report's end and the status line come after the last change.
no_progress_bar() { [ "$(highlight_pixels)" = 0 ]; }
wait_until 60 no_progress_bar || fail "the progress bar stays more than 60 s after the run"

# Undo… in the runs panel takes the run back: the newest run is selected after it ends, the button
# sits at the panel's bottom (its middle about 630, 377), and the question is answered with Alt+Y.
timeout 30 xdotool mousemove --window "$window" 630 232 click 1 || fail "xdotool could not click within 30 s"
question=
question_shown() {
    question=$(xdotool search --name '^Tessarine Utilities$' 2>/dev/null | grep -vx "$window" | head -n 1) || true
    [ -n "$question" ]
}
wait_until 10 question_shown || true
[ -n "$question" ] || fail "Undo… asked no question"
timeout 60 import -window root "${screenshot%.png}-undo.png" || true
timeout 30 xdotool key --window "$question" alt+y || fail "xdotool could not answer within 30 s"
wait_for_prefixed_paths 100000 || fail "Undo… did not restore the 100,000 paths within 300 s"
# The run log's line follows the undo's COMMIT, which is what makes the paths above visible.
wait_until 60 grep -qs "operation=undo.*outcome=done" "$work/run/tessarine.log" ||
    fail "the undo is not in the run log as done within 60 s of its commit"

"$close_window" "$window"
program_ended() { ! kill -0 "$program_pid" 2>/dev/null; }
wait_until 10 program_ended || fail "the program did not end after its window was closed"
status=0
wait "$program_pid" || status=$?
program_pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "e2e: report as expected; screenshot at $screenshot"
