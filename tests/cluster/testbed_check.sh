#!/usr/bin/env bash
# testbed_check.sh SOURCE_DIR [FORMAT...]
# The replica and Galera test bed of scripts/lib/cluster.sh, each bed started, written to and
# stopped:
#   - a primary and its replica for each binary log format (default STATEMENT MIXED ROW): a table
#     without keys written on the primary, the replica caught up, every copy equal (CHECKSUM TABLE
#     and a sorted dump); then the replica restarted with its rows in another physical order and
#     written to again;
#   - three Galera nodes: the same table written on node1 and equal on every node; a variable set
#     on one node changes that node only; node1 killed with SIGKILL while it writes, the other two
#     go on, node1 rejoins and every copy is equal again.
# Every server must listen on 127.0.0.1 only and run as the system user mysql when started as
# root. It prints how long each start, catch-up and stop took. Exits 77 (skipped) without galera-4.
set -euo pipefail
src=$(cd "$1" && pwd)
shift
formats=("$@")
[ ${#formats[@]} != 0 ] || formats=(STATEMENT MIXED ROW)
# A parent's servers, as a script that started a bed would export them; the bystander stands in
# for them and must outlive every stop below.
sleep 900 &
bystander=$!
export TESS_PRIMARY_PID=$bystander TESS_NODE1_PID=$bystander TESS_PRIMARY_SOCKET=/nonexistent/parent.sock
source "$src/scripts/lib/cluster.sh"
source "$src/scripts/lib/cluster.sh" # twice, as two helpers of one script might

if [ ! -e /usr/lib/galera/libgalera_smm.so ] || ! command -v rsync >/dev/null; then
    echo "SKIP: galera-4 or rsync is not installed (scripts/lib/packages.sh lists them)"
    kill "$bystander"
    exit 77
fi

root=$(mktemp -d /tmp/tess-bed.XXXXXX)
chmod 711 "$root" # the servers' user passes through it
writer=
stop_writer() { [ -z "$writer" ] || kill "$writer" 2>/dev/null || true; }
on_exit rm -rf "$root"
on_exit stop_own "$bystander"
on_exit tess_bed_stop
on_exit stop_writer

# The rows of bed.t on NAME: the checksum, then a digest of every row sorted, values in hex.
copy_of() {
    local checksum rows
    checksum=$(tess_bed_sql "$1" -e "CHECKSUM TABLE bed.t" | cut -f2) || return 1
    rows=$(tess_bed_sql "$1" -e "SELECT n, grp, hex(v) FROM bed.t ORDER BY n, grp, v" | md5sum | cut -c1-32) || return 1
    echo "$checksum $rows"
}

# same_copies NAME...: every copy equal to the first one, which must hold rows.
same_copies() {
    local first=$1 name expected found count
    count=$(tess_bed_sql "$first" -e "SELECT count(*) FROM bed.t")
    [ "$count" -gt 0 ] || fail "$first holds no rows of bed.t"
    expected=$(copy_of "$first")
    for name in "${@:2}"; do
        found=$(copy_of "$name")
        [ "$found" = "$expected" ] || fail "the copy on $name ($found) differs from $first's ($expected)"
    done
}

# Every socket of this shell's servers is bound to 127.0.0.1.
loopback_only() {
    local name pid sockets
    for name in "${!tess_bed_pids[@]}"; do
        pid=${tess_bed_pids[$name]}
        sockets=$(ss -Htunlp | grep "pid=$pid," || true)
        [ -n "$sockets" ] || fail "$name (PID $pid) listens on nothing that ss shows"
        ! awk '{ print $5 }' <<<"$sockets" | grep -vq '^127\.0\.0\.1:' ||
            fail "$name listens beyond 127.0.0.1: $(awk '{ print $1, $5 }' <<<"$sockets" | tr '\n' ' ')"
        if [ "$(id -u)" = 0 ]; then
            [ "$(ps -o user= -p "$pid")" = mysql ] || fail "$name runs as $(ps -o user= -p "$pid"), not mysql"
        fi
    done
}

# The writes: a keyless table (like the risk schedules) and set-based statements that every binary
# log format replicates to the same rows.
create_sql="CREATE DATABASE bed; CREATE TABLE bed.t (n int, grp int, v varchar(20)) ENGINE=InnoDB;"
write_sql="USE bed;
INSERT INTO t SELECT seq, seq % 7, concat('row ', seq) FROM seq_1_to_3000;
INSERT INTO t SELECT seq, seq % 7, '' FROM seq_1_to_500;
UPDATE t SET v = '      ' WHERE v = '';
DELETE FROM t WHERE grp = 3;"
more_sql="USE bed;
UPDATE t SET v = concat(v, '+') WHERE grp = 1;
INSERT INTO t SELECT seq, 9, 'late' FROM seq_1_to_200;"

timings=()
clock=
start_clock() { clock=$(tess_bed_now); }
took() { timings+=("$1: $(tess_bed_since "$clock") s"); }

for format in "${formats[@]}"; do
    start_clock
    tess_repl_start "$root/repl-$format" "$format" || fail "the $format primary and replica did not start"
    took "$format primary and replica, start"
    loopback_only
    [ "$(tess_bed_sql primary -e 'SELECT @@log_bin, @@binlog_format')" = "$(printf '1\t%s' "$format")" ] ||
        fail "the primary does not log in $format"
    tess_bed_client primary -e "$create_sql $write_sql"
    start_clock
    tess_repl_wait 120 || fail "$format: the replica did not catch up"
    took "$format replica, catch-up of 3,500 inserted, 500 updated, 500 deleted rows"
    same_copies primary replica

    # Another physical order on the replica: same rows, another scan order, replication goes on.
    start_clock
    tess_repl_reorder bed t || fail "$format: the replica could not be reordered and restarted"
    took "$format replica, reordered and restarted"
    same_copies primary replica
    [ "$(tess_bed_sql primary -e 'SELECT n FROM bed.t LIMIT 50' | md5sum)" != \
        "$(tess_bed_sql replica -e 'SELECT n FROM bed.t LIMIT 50' | md5sum)" ] ||
        fail "$format: the replica scans its rows in the primary's order after the reorder"
    tess_bed_client primary -e "$more_sql"
    start_clock
    tess_repl_wait 120 || fail "$format: the reordered replica did not catch up"
    took "$format replica, catch-up after the reorder"
    same_copies primary replica

    start_clock
    tess_bed_stop
    took "$format primary and replica, stop"
    [ ${#tess_bed_pids[@]} = 0 ] || fail "servers still listed as running after the stop: ${!tess_bed_pids[*]}"
done

start_clock
tess_galera_start "$root/galera" 3 || fail "the Galera cluster did not start"
took "Galera, three nodes, start"
loopback_only
tess_bed_client node1 -e "$create_sql $write_sql"
start_clock
tess_galera_wait 120 || fail "the Galera nodes did not catch up"
took "Galera, catch-up of nodes 2 and 3"
same_copies node1 node2 node3

# A variable set on one node holds on that node only: NODE|ASSIGNMENT|VALUE READ BACK.
while IFS='|' read -r node assignment value; do
    variable=${assignment%%=*}
    before=$(tess_bed_get node1 "$variable")
    tess_bed_set "$node" "$assignment" || fail "SET GLOBAL $assignment on $node failed"
    for other in node1 node2 node3; do
        found=$(tess_bed_get "$other" "$variable")
        if [ "$other" = "$node" ]; then
            [ "$found" = "$value" ] || fail "$variable on $node reads '$found' after $assignment"
        else
            [ "$found" = "$before" ] || fail "$variable on $other changed to '$found' by $assignment on $node"
        fi
    done
done <<'CASES'
node2|wsrep_max_ws_rows=10|10
node2|wsrep_retry_autocommit=0|0
node3|wsrep_mode=REQUIRED_PRIMARY_KEY|REQUIRED_PRIMARY_KEY
node3|innodb_force_primary_key=ON|1
node3|read_only=ON|1
CASES
# read_only refuses a login without READ ONLY ADMIN on node3 only.
tess_bed_sql node1 -e "CREATE USER bed_plain@'127.0.0.1' IDENTIFIED BY '$TESS_BED_PASSWORD';
    GRANT SELECT, INSERT ON bed.* TO bed_plain@'127.0.0.1'"
tess_galera_wait 60 || fail "the Galera nodes did not apply the new user"
for node in node2 node3; do
    status=0
    TESS_BED_USER=bed_plain tess_bed_client "$node" -e "INSERT INTO bed.t VALUES (0, 0, 'plain')" 2>"$root/err" ||
        status=$?
    case "$node:$status" in
    node2:0) ;;
    node3:1) grep -q "ERROR 1290 " "$root/err" || fail "read_only on node3 refused with: $(cat "$root/err")" ;;
    *) fail "an insert by a plain user on $node ended with status $status: $(cat "$root/err")" ;;
    esac
done
tess_bed_set node2 wsrep_max_ws_rows=0 wsrep_retry_autocommit=1
tess_bed_set node3 wsrep_mode=0 innodb_force_primary_key=OFF read_only=OFF

# node1 killed while it writes one row per statement; nodes 2 and 3 keep the primary component.
printf '%s\n' 'DELIMITER //' "FOR i IN 1..1000000 DO INSERT INTO t VALUES (i, 8, 'busy'); END FOR //" |
    tess_bed_client node1 bed >/dev/null 2>"$root/writer.err" &
writer=$!
# Killed once its rows reach node2.
reached_node2=0
reached_node2_or_writer_ended() {
    if [ "$(tess_bed_sql node2 -e "SELECT count(*) FROM bed.t WHERE grp = 8")" -gt 0 ] 2>/dev/null; then
        reached_node2=1
        return 0
    fi
    ! kill -0 "$writer" 2>/dev/null
}
wait_until 60 reached_node2_or_writer_ended || fail "none of node1's rows reached node2 within 60 s"
[ "$reached_node2" = 1 ] || fail "the writer on node1 ended before node1 was killed: $(cat "$root/writer.err")"
tess_bed_kill node1
timeout 30 tail --pid="$writer" -f /dev/null || fail "the writer on node1 did not end within 30 s of node1's kill"
wait "$writer" && fail "the writer on node1 ended well although node1 was killed"
writer=
start_clock
tess_galera_wait 120 2 || fail "nodes 2 and 3 did not form a primary component of two after node1's kill"
took "Galera, nodes 2 and 3 back to a cluster of two after node1's kill"
tess_bed_client node2 -e "$more_sql"
start_clock
tess_bed_restart node1 || fail "node1 did not start again after its kill"
tess_galera_wait 180 3 || fail "node1 did not rejoin"
took "Galera, node1 restarted after its kill and rejoined (state transfer)"
loopback_only
same_copies node2 node1 node3
[ "$(tess_bed_sql node1 -e "SELECT count(*) FROM bed.t WHERE grp = 9")" = 200 ] ||
    fail "node1 lacks the rows written on node2 while it was down"

start_clock
tess_bed_stop
took "Galera, three nodes, stop"

kill -0 "$bystander" 2>/dev/null || fail "a stop or kill of the bed reached a process it did not start"
[ -z "${TESS_PRIMARY_PID:-}${TESS_NODE1_PID:-}" ] || fail "the parent's server variables are still set after a start"
printf '%s\n' "${timings[@]}"
echo "test bed: primary and replica in ${formats[*]}, and three Galera nodes started, written, equal on every copy, stopped"
