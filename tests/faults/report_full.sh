#!/usr/bin/env bash
# report_full.sh TESSARINE_RUN SOURCE_DIR
# The writing operations with their working folder on a small tmpfs (64 KiB) that fills up while
# they write their report. Each run must fail with the operating system's error, its report must
# end with a whole line, and every change the database shows must have its line in the report.
# Needs a tmpfs mount: as root directly, else in a user and mount namespace of its own (unshare);
# skipped (status 77) where neither is permitted.
set -euo pipefail
run=$1 src=$2
source "$src/scripts/lib/server.sh"
source "$src/tests/lib/shell.sh"

dir=$(mktemp -d /tmp/tess-full.XXXXXX)
mkdir "$dir/device"
unmount_device() {
    if mountpoint -q "$dir/device"; then umount "$dir/device" || true; fi
}
on_exit rm -rf "$dir"
on_exit tess_server_stop
on_exit unmount_device

# device_run DEVICE OUT ROOM REPORT COMMAND...: mounts the tmpfs on DEVICE, copies OUT/utility.ini
# into it, fills it up to ROOM bytes of free space when ROOM is not "all", runs COMMAND there
# (output to OUT/output.txt) and copies REPORT to OUT before the tmpfs goes. Its status is the
# command's; 98 when the device could not be prepared, 99 when the mount is refused.
device_run() {
    local device=$1 out=$2 room=$3 report=$4 status=0 free
    shift 4
    mount -t tmpfs -o size=64k,mode=0755 tess-report-full "$device" 2>/dev/null || return 99
    cp "$out/utility.ini" "$device/" || status=98
    if [ "$status" = 0 ] && [ "$room" != all ]; then
        free=$(df -B1 --output=avail "$device" | tail -n 1)
        head -c $((free - room)) /dev/zero >"$device/filler" || status=98
    fi
    if [ "$status" = 0 ]; then
        (cd "$device" && timeout --kill-after=5 300 "$@") >"$out/output.txt" 2>&1 || status=$?
    fi
    if [ -e "$device/$report" ]; then cp "$device/$report" "$out/report.txt"; fi
    if [ -d "$device/undo" ]; then cp -r "$device/undo" "$out/"; fi
    umount "$device"
    return "$status"
}
# Plain mount as root; else the same steps in a user and mount namespace of their own, where the
# tmpfs lives only as long as the steps.
mount_mode=plain
on_device() {
    local status=0
    if [ "$mount_mode" = plain ]; then
        device_run "$dir/device" "$@" || status=$?
        [ "$status" = 99 ] || return "$status"
        mount_mode=unshare
        status=0
    fi
    if ! unshare -rm true 2>/dev/null; then
        echo "SKIP: mount refused a tmpfs and unshare -rm is not permitted here"
        exit 77
    fi
    unshare -rm bash -c "$(declare -f device_run); device_run \"\$@\"" device_run "$dir/device" "$@" || status=$?
    if [ "$status" = 99 ]; then
        echo "SKIP: no tmpfs may be mounted here, not even in a namespace of its own"
        exit 77
    fi
    return "$status"
}

tess_server_start "$dir/server" >/dev/null || fail "the private server did not start"
sql() {
    timeout 60 mariadb --no-defaults --connect-timeout=10 -h127.0.0.1 -P"$TESS_DB_PORT" -u"$TESS_DB_USER" \
        -p"$TESS_DB_PASSWORD" -N --raw "$@" || fail "the mariadb client ($*) failed or overran 60 s"
}

# Fixtures whose reports cannot fit; their rows are numbered so that a report line names its row.
fixture() {
    case "$1" in
    clean-paths) echo "insert into AttchList select '01', concat('C', seq), concat('P', seq), seq,
        concat('C:\\\\OBRENA\\\\doc', seq, '.pdf') from seq_1_to_2000" ;;
    vantrel-dpt) echo "insert into Policy (AgyCode, PolNum, PolSeq, DptCode, \`Prd Code\`)
        select '01', concat('P', seq), 1, 'RC', 'MPL' from seq_1_to_2000" ;;
    # One policy per missing class code; in 8 KiB of room (a page for the undo journal, one for the
    # report), about 150 of its 700 lines.
    policy-profiles) echo "insert into Policy (AgyCode, PolNum, PolSeq, ClsCode, CmpCode, DptCode, \`Prd Code\`, TrnCode)
        select '01', concat('P', seq), 1, concat('K', seq), 'C', 'PL', 'MPL', 'NEW' from seq_1_to_700" ;;
    esac
}
# The numbers of the rows the database shows changed, and of those whose change the report logs.
changed_rows() { # changed_rows OP DATABASE
    case "$1" in
    clean-paths) sql "$2" -e "select AttchSeq from AttchList where FilePath not like 'C:%'" ;;
    vantrel-dpt) sql "$2" -e "select substr(PolNum, 2) from Policy where DptCode = 'FC'" ;;
    policy-profiles) sql "$2" -e "select substr(PolNum, 2) from Policy where ClsCode = 'ZZZ'" ;;
    esac | sort
}
logged_rows() { # logged_rows OP REPORT
    case "$1" in
    clean-paths) sed -n 's/^Update AttchList .* and AttchSeq = \([0-9]*\)[^0-9].*\r$/\1/p' "$2" ;;
    vantrel-dpt) sed -n 's/^MPL P\([0-9]*\) *:1 :RC->FC\r$/\1/p' "$2" ;;
    policy-profiles) sed -n 's/^\[K\([0-9]*\)\] *1 Not Found\r$/\1/p' "$2" ;;
    esac | sort
}

# Operation, its report, the room the device leaves (all of it, or bytes), and the options.
for case in "clean-paths|StripPath.txt|all|" "vantrel-dpt|VantrelDptFix.txt|all|--fix" \
    "policy-profiles|pc_polcodes.txt|8192|--fix"; do
    IFS='|' read -r op report room options <<<"$case"
    db=${op//-/_}
    sql -e "create database $db"
    sql "$db" <"$src/db/schema.sql"
    sql "$db" -e "$(fixture "$op")"
    out=$dir/$db
    mkdir "$out"
    tess_ini "$db" LoginTimeout=10 ReadTimeout=60 WriteTimeout=60 >"$out/utility.ini"

    status=0
    # shellcheck disable=SC2086
    on_device "$out" "$room" "$report" "$run" "$op" $options || status=$?
    [ "$status" != 98 ] || fail "$op: the tmpfs could not be prepared"
    [ "$status" != 124 ] && [ "$status" != 137 ] || fail "$op: tessarine-run did not finish within 300 s"
    [ "$status" = 4 ] || fail "$op: exit status $status, expected 4 (a file problem): $(cat "$out/output.txt")"
    # The report or the undo journal, whichever meets the full device first.
    grep -qxE "tessarine-run: (I/O error 112.|Cannot write the undo journal undo/.*: No space left on device\.?)" \
        "$out/output.txt" ||
        fail "$op: no full-device error: $(cat "$out/output.txt")"
    [ -s "$out/report.txt" ] || fail "$op: the report is empty; nothing was tested"
    [ "$(tail -c 2 "$out/report.txt" | od -An -tx1 | tr -d ' ')" = "0d0a" ] || fail "$op: the report ends in a partial line"

    changed=$(changed_rows "$op" "$db")
    logged=$(logged_rows "$op" "$out/report.txt")
    [ -n "$changed" ] || fail "$op: nothing was changed before the device was full; nothing was tested"
    # Every change is logged; a row logged last may be the one whose journal write failed.
    [ -z "$(comm -23 <(echo "$changed") <(echo "$logged"))" ] &&
        [ $(($(wc -l <<<"$logged") - $(wc -l <<<"$changed"))) -le 1 ] ||
        fail "$op: $(wc -l <<<"$changed") rows changed, $(wc -l <<<"$logged") logged; changed but not logged:" \
            "$(comm -23 <(echo "$changed") <(echo "$logged") | head -n 5 | paste -sd' ')"
    # And the journal, finished or not, takes every change back.
    journal=$(cd "$out" && ls undo/*.sql)
    (cd "$out" && timeout 300 "$run" undo "$journal") >"$out/undo.txt" 2>&1 || [ $? = 1 ] ||
        fail "$op: tessarine-run undo $journal failed: $(cat "$out/undo.txt")"
    [ -z "$(changed_rows "$op" "$db")" ] || fail "$op: the undo journal did not take every change back: $(cat "$out/undo.txt")"
    echo "$op: device full after $(wc -l <<<"$changed") changes, each of them in the report, which ends with a whole" \
        "line, and in the undo journal, which takes them back"
done
