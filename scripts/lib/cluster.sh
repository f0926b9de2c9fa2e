# shellcheck shell=bash
# Servers that replicate, on 127.0.0.1 only, for tests and measurements: a primary with one
# asynchronous replica, and a Galera cluster of three nodes. Source this file (it sources
# server.sh beside it, and the shell tests' tests/lib/shell.sh for fail and on_exit), then:
#   tess_repl_start DIR FORMAT    a primary (binary log in FORMAT: STATEMENT, MIXED or ROW) and one
#                                 replica that follows it, in DIR/primary and DIR/replica
#   tess_galera_start DIR [N]     a Galera cluster of N nodes (default 3) in DIR/node1..N; node1
#                                 bootstraps it, the others join it by state transfer (rsync)
#   tess_bed_stop [NAME...]       stops the named servers of this shell (all of them when none is named)
#   tess_bed_kill NAME            kills NAME with SIGKILL, as a crash would
#   tess_bed_restart NAME         starts NAME again on its data (after a stop or a kill), on new ports
#   tess_bed_sql NAME [ARGS...]   the mariadb client as root on NAME's socket (batch, no headers)
#   tess_bed_client NAME [ARGS...]  the same as the test user, over TCP (what a program sees)
#   tess_bed_set NAME VAR=VALUE...  SET GLOBAL on NAME only; tess_bed_get NAME VAR reads one back
#   tess_bed_use NAME             points TESS_DB_HOST/PORT/USER/PASSWORD/SOCKET at NAME, for
#                                 tess_ini (server.sh) and tess_sql (sampledb.sh)
#   tess_repl_wait SECONDS        until the replica applied all that the primary logged
#   tess_repl_reorder DB TABLE... restarts the replica with the rows of each table in another
#                                 physical order than the primary's, same contents, same position
#   tess_galera_wait SECONDS [N]  until every running node is Synced in a cluster of N (default: all
#                                 running nodes) and has applied all that any node committed
# Server names: primary, replica, node1, node2, node3. A start exports, for each server NAME
# (upper case), TESS_<NAME>_PORT, TESS_<NAME>_SOCKET and TESS_<NAME>_DIR, and for the bed
# TESS_BED_USER and TESS_BED_PASSWORD (the test user 'tess'@'127.0.0.1', every privilege).
# Each server reads no option file and has its own data folder, temporary folder, socket and
# ports; everything listens on 127.0.0.1 only. Started as root, the servers run as the system
# user mysql (their folders are handed to it): rsync state transfer does not work for a server
# run as root. TESS_BED_EXTRA_OPTIONS adds options to every server, TESS_BED_OPTIONS_<NAME>
# (upper case) to one.
#
# Only servers started by this very shell are ever stopped or killed: their PIDs live in the
# unexported array tess_bed_pids, never inherited by a script, and inherited TESS_* variables are
# dropped at every start.

# shellcheck source=scripts/lib/server.sh
source "$(dirname "${BASH_SOURCE[0]}")/server.sh"
# shellcheck source=tests/lib/shell.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/lib/shell.sh"

# Sourced a second time, the file keeps what this shell started: a server forgotten would never stop.
if ! declare -p tess_bed_pids >/dev/null 2>&1; then
    declare -gA tess_bed_pids=()    # NAME -> PID of a server this shell started and has not reaped
    declare -gA tess_bed_dirs=()    # NAME -> its folder
    declare -gA tess_bed_kinds=()   # NAME -> primary, replica or galera
    declare -gA tess_bed_options=() # NAME -> options of its kind, besides the ports (one string)
    declare -gA tess_bed_ports=()   # NAME -> the client port it was last started on
    declare -gA tess_bed_gcomm=()   # NAME -> the group communication port of a Galera node
    declare -gA tess_bed_sockets=() # NAME -> its socket
    tess_bed_ports_given=" "        # every port handed out in this shell: none is handed out twice
fi

# A scratch folder for a script that uses the bed: it sets `root` to a new folder that the mysql user
# can pass, and on exit stops the servers this shell started and removes the folder. fail MESSAGE
# ends the script with it.
tess_bed_scratch() { # tess_bed_scratch NAME
    root=$(mktemp -d "/tmp/tess-$1.XXXXXX")
    chmod 711 "$root"
    on_exit rm -rf "$root"
    on_exit tess_bed_stop
}

# The wall clock in seconds with fractions, for the durations the tests print.
tess_bed_now() { echo "${EPOCHREALTIME/,/.}"; }
tess_bed_since() { awk -v a="$1" -v b="$(tess_bed_now)" 'BEGIN { printf "%.1f", b - a }'; }

# A free port of 127.0.0.1 not handed out before by this shell (ports in TIME-WAIT of an earlier
# run are not reused either: a server's ports are new at every start).
tess_bed_port() {
    local port
    for _ in $(seq 1 50); do
        port=$(tess_free_port) || return 1
        case "$tess_bed_ports_given" in *" $port "*) continue ;; esac
        if command -v ss >/dev/null && [ -n "$(ss -Htan "sport = :$port" 2>/dev/null)" ]; then
            continue # still in TIME-WAIT, or in use without listening
        fi
        tess_bed_ports_given+="$port "
        echo "$port"
        return 0
    done
    echo "no free port on 127.0.0.1 that this shell had not used yet" >&2
    return 1
}

# The operating-system user the servers run as.
tess_bed_user() {
    if [ "$(id -u)" = 0 ]; then echo mysql; else id -un; fi
}

tess_bed_upper() { echo "$1" | tr '[:lower:]' '[:upper:]'; }

tess_bed_forget_inherited() {
    # Whatever a parent exported describes its own servers, never this shell's.
    local var
    for var in $(compgen -e | grep -E '^TESS_(PRIMARY|REPLICA|NODE[0-9]+)_(PORT|SOCKET|DIR|PID)$|^TESS_BED_(USER|PASSWORD)$' || true); do
        unset "$var"
    done
}

tess_bed_export() { # tess_bed_export NAME: the exports of one server
    local name=$1 upper
    upper=$(tess_bed_upper "$name")
    export "TESS_${upper}_PORT=${tess_bed_ports[$name]}" "TESS_${upper}_SOCKET=${tess_bed_sockets[$name]}" \
        "TESS_${upper}_DIR=${tess_bed_dirs[$name]}"
}

tess_bed_socket() {
    # A socket path must stay short (108 bytes); a long data folder gets one in /tmp.
    local dir=$1
    if [ ${#dir} -lt 80 ]; then echo "$dir/mariadbd.sock"; else mktemp -u /tmp/tess-bed.XXXXXX.sock; fi
}

# tess_bed_sql NAME [ARGS...]: root on NAME's socket, bounded.
tess_bed_sql() {
    local name=$1
    shift
    local upper sock
    upper=$(tess_bed_upper "$name")
    sock=TESS_${upper}_SOCKET
    [ -n "${!sock:-}" ] || { echo "tess_bed_sql: no server $name was started by this shell" >&2; return 1; }
    timeout --kill-after=5 "${TESS_BED_SQL_TIMEOUT:-120}" mariadb --no-defaults --connect-timeout=10 \
        --socket="${!sock}" -uroot -N -B "$@"
}

# tess_bed_client NAME [ARGS...]: the test user over TCP, the password in the environment only.
tess_bed_client() {
    local name=$1
    shift
    local upper port
    upper=$(tess_bed_upper "$name")
    port=TESS_${upper}_PORT
    [ -n "${!port:-}" ] || { echo "tess_bed_client: no server $name was started by this shell" >&2; return 1; }
    MYSQL_PWD=$TESS_BED_PASSWORD timeout --kill-after=5 "${TESS_BED_SQL_TIMEOUT:-120}" mariadb --no-defaults \
        --connect-timeout=10 --host=127.0.0.1 --port="${!port}" --user="$TESS_BED_USER" -N -B "$@"
}

tess_bed_use() {
    local upper port sock
    upper=$(tess_bed_upper "$1")
    port=TESS_${upper}_PORT sock=TESS_${upper}_SOCKET
    export TESS_DB_HOST=127.0.0.1 TESS_DB_PORT=${!port} TESS_DB_SOCKET=${!sock} TESS_DB_USER=$TESS_BED_USER \
        TESS_DB_PASSWORD=$TESS_BED_PASSWORD
}

tess_bed_set() { # tess_bed_set NAME VAR=VALUE...
    local name=$1 assignment sets=
    shift
    for assignment; do
        [[ $assignment =~ ^[a-z_]+=[A-Za-z0-9_,.-]+$ ]] || {
            echo "tess_bed_set: expected VAR=VALUE, got '$assignment'" >&2
            return 1
        }
        sets+="${sets:+, }GLOBAL ${assignment%%=*} = ${assignment#*=}"
    done
    tess_bed_sql "$name" -e "SET $sets"
}

tess_bed_get() { tess_bed_sql "$1" -e "SELECT @@GLOBAL.$2"; }

tess_bed_status() { # tess_bed_status NAME VARIABLE: one status value ("" when the server does not answer)
    TESS_BED_SQL_TIMEOUT=15 tess_bed_sql "$1" -e "SHOW GLOBAL STATUS LIKE '$2'" 2>/dev/null | cut -f2 || true
}

# A data folder with the system tables, made once per bed and copied for each server: cheaper
# than an initialisation per server.
tess_bed_template() { # tess_bed_template DIR: makes DIR/template/data unless it is there
    local dir=$1 user attempt
    user=$(tess_bed_user)
    [ -d "$dir/template/data/mysql" ] && return 0
    for attempt in 1 2; do
        rm -rf "$dir/template"
        mkdir -p "$dir/template/data" "$dir/template/tmp"
        chown -R "$user" "$dir/template"
        if TMPDIR="$dir/template/tmp" timeout 300 mariadb-install-db --no-defaults --datadir="$dir/template/data" \
            --user="$user" --innodb-log-file-size=16M --auth-root-authentication-method=normal --skip-test-db \
            >"$dir/template/install.log" 2>&1; then
            return 0
        fi
        echo "Initialising a data folder in $dir/template failed (attempt $attempt of 2):" >&2
        tail -n 20 "$dir/template/install.log" >&2
    done
    rm -rf "$dir/template"
    return 1
}

# tess_bed_prepare NAME DIR KIND OPTIONS: a folder for one server, its data copied from the template.
tess_bed_prepare() {
    local name=$1 dir=$2 kind=$3 options=$4 user
    user=$(tess_bed_user)
    rm -rf "$dir"
    mkdir -p "$dir/tmp"
    cp -a "$(dirname "$dir")/template/data" "$dir/data"
    chown -R "$user" "$dir"
    tess_bed_dirs[$name]=$dir
    tess_bed_kinds[$name]=$kind
    tess_bed_options[$name]=$options
    tess_bed_sockets[$name]=$(tess_bed_socket "$dir")
}

# The options of a Galera node, with the ports it gets at this start.
tess_galera_options() { # tess_galera_options NAME CLIENT-PORT GCOMM IST SST BOOTSTRAP
    local name=$1 gcomm=$3 ist=$4 sst=$5 bootstrap=$6 peers="" other
    for other in "${!tess_bed_gcomm[@]}"; do
        [ "$other" != "$name" ] && [ -n "${tess_bed_pids[$other]:-}" ] && peers+="${peers:+,}127.0.0.1:${tess_bed_gcomm[$other]}"
    done
    printf '%s\n' --wsrep-on=ON --wsrep-provider=/usr/lib/galera/libgalera_smm.so \
        "--wsrep-cluster-name=$tess_galera_cluster" "--wsrep-node-name=$name" --wsrep-node-address=127.0.0.1 \
        "--wsrep-cluster-address=gcomm://${peers:-127.0.0.1:$gcomm}" \
        "--wsrep-provider-options=gmcast.listen_addr=tcp://127.0.0.1:$gcomm;ist.recv_addr=127.0.0.1:$ist;base_host=127.0.0.1;base_port=$gcomm;gcache.size=32M" \
        --wsrep-sst-method=rsync "--wsrep-sst-receive-address=127.0.0.1:$sst" \
        --binlog-format=ROW --skip-log-bin --innodb-autoinc-lock-mode=2 --default-storage-engine=InnoDB
    [ "$bootstrap" = 1 ] && echo --wsrep-new-cluster
    return 0
}

# True once NAME answers on its socket; false when it ends first or does not answer within SECONDS.
tess_bed_ready() {
    local name=$1 limit=$2 deadline upper
    deadline=$((SECONDS + limit))
    upper=$(tess_bed_upper "$name")
    local sock=TESS_${upper}_SOCKET
    while [ "$SECONDS" -lt "$deadline" ]; do
        timeout 15 mariadb-admin --no-defaults --connect-timeout=10 --socket="${!sock}" -uroot ping >/dev/null 2>&1 &&
            return 0
        kill -0 "${tess_bed_pids[$name]}" 2>/dev/null || {
            echo "The server $name (data in ${tess_bed_dirs[$name]}) ended while starting" >&2
            return 1
        }
        sleep 0.3
    done
    echo "The server $name (data in ${tess_bed_dirs[$name]}) did not answer on its socket within $limit s" >&2
    return 1
}

# tess_bed_launch NAME [BOOTSTRAP]: starts NAME on its prepared folder with new ports; tried
# three times (a port taken in the meantime), each time on other ports.
tess_bed_launch() {
    local name=$1 bootstrap=${2:-0} attempt port gcomm ist sst user dir upper
    dir=${tess_bed_dirs[$name]}
    user=$(tess_bed_user)
    upper=$(tess_bed_upper "$name")
    local own_options=TESS_BED_OPTIONS_$upper
    for attempt in 1 2 3; do
        port=$(tess_bed_port) || return 1
        local -a options
        # shellcheck disable=SC2206
        options=(${tess_bed_options[$name]})
        if [ "${tess_bed_kinds[$name]}" = galera ]; then
            gcomm=$(tess_bed_port) && ist=$(tess_bed_port) && sst=$(tess_bed_port) || return 1
            tess_bed_gcomm[$name]=$gcomm
            mapfile -t -O "${#options[@]}" options < <(tess_galera_options "$name" "$port" "$gcomm" "$ist" "$sst" "$bootstrap")
        fi
        tess_bed_ports[$name]=$port
        tess_bed_export "$name"
        local sock=TESS_${upper}_SOCKET
        rm -f "${!sock}"
        # shellcheck disable=SC2086
        mariadbd --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --user="$user" \
            --bind-address=127.0.0.1 --port="$port" --socket="${!sock}" --pid-file="$dir/mariadbd.pid" \
            --log-error="$dir/error.log" --lower-case-table-names=1 --innodb-flush-log-at-trx-commit=2 \
            --innodb-buffer-pool-size=128M --innodb-log-file-size=16M --max-connections=200 --skip-name-resolve \
            "${options[@]}" ${TESS_BED_EXTRA_OPTIONS:-} ${!own_options:-} >/dev/null 2>&1 &
        tess_bed_pids[$name]=$!
        # A joining Galera node answers only after its state transfer.
        if tess_bed_ready "$name" 180; then
            return 0
        fi
        kill -9 "${tess_bed_pids[$name]}" 2>/dev/null || true
        wait "${tess_bed_pids[$name]}" 2>/dev/null || true
        unset "tess_bed_pids[$name]"
        echo "Starting $name failed (attempt $attempt of 3); the end of its log:" >&2
        tail -n 15 "$dir/error.log" >&2
    done
    return 1
}

tess_bed_password() { # tess_bed_password DIR: the bed's password, made once, readable by its owner only
    local dir=$1
    if [ ! -s "$dir/password" ]; then
        (umask 077 && head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$dir/password")
    fi
    TESS_BED_PASSWORD=$(cat "$dir/password")
    TESS_BED_USER=tess
    export TESS_BED_USER TESS_BED_PASSWORD
}

# The test user on one server, kept out of its binary log (each server makes its own).
tess_bed_users() { # tess_bed_users NAME [EXTRA-SQL]
    local nolog="SET SESSION sql_log_bin = 0;"
    # A Galera cluster shares its users: made on one node, they reach every other.
    [ "${tess_bed_kinds[$1]}" = galera ] && nolog=
    tess_bed_sql "$1" <<SQL
$nolog
CREATE USER IF NOT EXISTS 'tess'@'127.0.0.1' IDENTIFIED BY '$TESS_BED_PASSWORD';
GRANT ALL PRIVILEGES ON *.* TO 'tess'@'127.0.0.1' WITH GRANT OPTION;
${2:-}
SQL
}

tess_bed_open() { # tess_bed_open DIR: the bed's folder, reachable by the servers' user
    local dir=$1
    mkdir -p "$dir"
    # The servers' user must pass through it (mktemp -d makes it 0700) and every folder above it.
    chmod go+x "$dir"
    if [ "$(id -u)" = 0 ] && ! runuser -u mysql -- test -x "$dir"; then
        echo "The user mysql, which runs the servers, cannot reach $dir: open the folders above it (chmod go+x)" >&2
        return 1
    fi
    tess_bed_forget_inherited
    tess_bed_password "$dir"
    tess_bed_template "$dir"
}

# tess_repl_start DIR FORMAT
tess_repl_start() {
    local dir format=$2
    case "$format" in STATEMENT | MIXED | ROW) ;; *)
        echo "tess_repl_start: binary log format STATEMENT, MIXED or ROW, not '$format'" >&2
        return 1
        ;;
    esac
    dir=$(mkdir -p "$1" && cd "$1" && pwd)
    tess_bed_open "$dir" || return 1
    tess_bed_prepare primary "$dir/primary" primary \
        "--server-id=1 --log-bin=binlog --binlog-format=$format --skip-slave-start"
    tess_bed_prepare replica "$dir/replica" replica \
        "--server-id=2 --skip-log-bin --relay-log=relay --skip-slave-start --binlog-format=$format"
    tess_bed_launch primary || return 1
    tess_bed_users primary "CREATE USER IF NOT EXISTS 'tess_repl'@'127.0.0.1' IDENTIFIED BY '$TESS_BED_PASSWORD';
GRANT REPLICATION SLAVE ON *.* TO 'tess_repl'@'127.0.0.1';" || return 1
    tess_bed_launch replica || return 1
    tess_bed_users replica || return 1
    tess_repl_connect || return 1
}

# Points the replica at the primary's current port and starts both replication threads. With
# GTIDs the replica asks for what follows the last transaction it applied.
tess_repl_connect() {
    tess_bed_sql replica <<SQL || { echo "The replica could not be pointed at the primary" >&2; return 1; }
STOP SLAVE;
CHANGE MASTER TO MASTER_HOST = '127.0.0.1', MASTER_PORT = ${tess_bed_ports[primary]}, MASTER_USER = 'tess_repl',
    MASTER_PASSWORD = '$TESS_BED_PASSWORD', MASTER_USE_GTID = slave_pos, MASTER_CONNECT_RETRY = 1;
START SLAVE;
SQL
}

# tess_repl_status FIELD...: "FIELD: value" lines of the replica's SHOW SLAVE STATUS.
tess_repl_status() {
    local fields
    fields=$(IFS='|' && echo "$*")
    TESS_BED_SQL_TIMEOUT=15 tess_bed_sql replica --column-names -E -e "SHOW SLAVE STATUS" 2>/dev/null |
        sed -nE "s/^ *($fields): ?/\1: /p" || true
}

# tess_repl_wait SECONDS: until the replica's applied position is the primary's binary log position.
tess_repl_wait() {
    local limit=$1 deadline target applied status
    deadline=$((SECONDS + limit))
    target=$(tess_bed_sql primary -e "SELECT @@GLOBAL.gtid_binlog_pos") || return 1
    while :; do
        applied=$(TESS_BED_SQL_TIMEOUT=15 tess_bed_sql replica -e "SELECT @@GLOBAL.gtid_slave_pos" 2>/dev/null || echo '?')
        [ "$applied" = "$target" ] && return 0
        status=$(tess_repl_status Slave_IO_Running Slave_SQL_Running Last_IO_Error Last_SQL_Error | tr '\n' ';')
        case "$status" in *"Last_SQL_Error: "[!\;]*)
            echo "The replica stopped applying the primary's log (at GTID '$applied', primary at '$target'): $status" >&2
            return 1
            ;;
        esac
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "The replica did not apply the primary's log up to GTID '$target' within $limit s (it is at '$applied'; $status)" >&2
            return 1
        fi
        sleep 0.1
    done
}

# tess_repl_reorder DB TABLE...: the replica's copy of each table gets its rows in another physical
# order (InnoDB keeps a table without a primary key in the order of its inserts): replication
# halts at a transaction boundary, the rows are copied back in reverse scan order, the replica
# server restarts and goes on from the same position.
tess_repl_reorder() {
    local db=$1 table
    shift
    tess_bed_sql replica -e "STOP SLAVE SQL_THREAD" || return 1
    local deadline=$((SECONDS + 60))
    while [ "$(tess_repl_status Slave_SQL_Running)" != "Slave_SQL_Running: No" ]; do
        [ "$SECONDS" -lt "$deadline" ] || {
            echo "The replica's SQL thread did not stop within 60 s" >&2
            return 1
        }
        sleep 0.2
    done
    for table; do
        # A copy of the rows inserted in a shuffled order, swapped in under the table's name. The
        # replica writes no binary log of its own. A table with a primary key keeps its order.
        tess_bed_sql replica "$db" <<SQL || return 1
SET SESSION sql_log_bin = 0;
DROP TABLE IF EXISTS tess_reorder;
CREATE TABLE tess_reorder LIKE \`$table\`;
INSERT INTO tess_reorder SELECT * FROM \`$table\` ORDER BY RAND(7);
RENAME TABLE \`$table\` TO tess_reorder_old, tess_reorder TO \`$table\`;
DROP TABLE tess_reorder_old;
SQL
    done
    tess_bed_stop replica || return 1
    tess_bed_restart replica || return 1
}

# tess_galera_start DIR [N]
tess_galera_start() {
    local dir count=${2:-3} i
    dir=$(mkdir -p "$1" && cd "$1" && pwd)
    tess_bed_open "$dir" || return 1
    tess_galera_cluster=tess-$RANDOM$RANDOM
    for i in $(seq 1 "$count"); do
        tess_bed_prepare "node$i" "$dir/node$i" galera ""
    done
    tess_bed_launch node1 1 || return 1
    tess_bed_users node1 || return 1
    for i in $(seq 2 "$count"); do
        tess_bed_launch "node$i" || return 1
        tess_galera_wait 180 "$i" || return 1
    done
}

# The Galera nodes this shell runs, in order.
tess_galera_running() {
    local name
    [ ${#tess_bed_pids[@]} != 0 ] || return 0
    for name in $(printf '%s\n' "${!tess_bed_pids[@]}" | sort -V); do
        [ "${tess_bed_kinds[$name]}" = galera ] && echo "$name"
    done
    return 0
}

# tess_galera_wait SECONDS [SIZE]: every running node Synced, in a primary component of SIZE
# nodes, having committed as much as the node that committed most.
tess_galera_wait() {
    local limit=$1 size=${2:-} deadline name state cluster highest last behind
    local -a nodes
    mapfile -t nodes < <(tess_galera_running)
    [ -n "$size" ] || size=${#nodes[@]}
    deadline=$((SECONDS + limit))
    while :; do
        behind=
        highest=0
        declare -A seen=()
        for name in "${nodes[@]}"; do
            IFS=$'\t' read -r state cluster last < <(TESS_BED_SQL_TIMEOUT=15 tess_bed_sql "$name" -e "SELECT
                max(IF(VARIABLE_NAME = 'WSREP_LOCAL_STATE_COMMENT', VARIABLE_VALUE, NULL)),
                max(IF(VARIABLE_NAME = 'WSREP_CLUSTER_SIZE', VARIABLE_VALUE, NULL)),
                max(IF(VARIABLE_NAME = 'WSREP_LAST_COMMITTED', VARIABLE_VALUE, NULL))
                FROM information_schema.GLOBAL_STATUS" 2>/dev/null || true)
            [[ ${last:-} =~ ^[0-9]+$ ]] || last=0
            seen[$name]=$last
            [ "${state:-}" = Synced ] && [ "${cluster:-}" = "$size" ] ||
                behind+=" $name is ${state:-not answering} in a cluster of ${cluster:-?};"
            [ "$last" -gt "$highest" ] && highest=$last
        done
        for name in "${nodes[@]}"; do
            [ "${seen[$name]}" = "$highest" ] || behind+=" $name committed ${seen[$name]} of $highest;"
        done
        [ -z "$behind" ] && return 0
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "The Galera nodes were not all Synced in a cluster of $size with every transaction applied within $limit s:$behind" >&2
            return 1
        fi
        sleep 0.1
    done
}

tess_bed_restart() { # tess_bed_restart NAME
    local name=$1
    [ -n "${tess_bed_dirs[$name]:-}" ] || { echo "tess_bed_restart: no server $name in this shell" >&2; return 1; }
    [ -z "${tess_bed_pids[$name]:-}" ] || { echo "tess_bed_restart: $name is still running" >&2; return 1; }
    tess_bed_launch "$name" || return 1
    case "${tess_bed_kinds[$name]}" in
    replica) tess_repl_connect ;;
    primary) [ -z "${tess_bed_dirs[replica]:-}" ] || [ -z "${tess_bed_pids[replica]:-}" ] || tess_repl_connect ;;
    esac
}

tess_bed_kill() { # tess_bed_kill NAME
    local name=$1 pid=${tess_bed_pids[$1]:-}
    [ -n "$pid" ] || return 0
    kill -9 "$pid" 2>/dev/null || true
    # Reaped before a restart: a server still exiting holds its data folder's locks.
    wait "$pid" 2>/dev/null || true
    unset "tess_bed_pids[$name]"
}

tess_bed_stop() { # tess_bed_stop [NAME...]: Galera nodes last-started first, the replica before its primary
    local name pid deadline
    local -a names=("$@")
    if [ ${#names[@]} = 0 ]; then
        [ ${#tess_bed_pids[@]} != 0 ] || return 0
        mapfile -t names < <(printf '%s\n' "${!tess_bed_pids[@]}" | sort -rV)
    fi
    for name in "${names[@]}"; do
        pid=${tess_bed_pids[$name]:-}
        [ -n "$pid" ] || continue
        # SIGTERM is a clean shutdown, sent to this shell's own child only.
        kill -TERM "$pid" 2>/dev/null || true
        deadline=$((SECONDS + 60))
        while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$pid" 2>/dev/null; do
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null; then
            echo "The server $name did not stop within 60 s of SIGTERM; killed" >&2
            kill -9 "$pid" 2>/dev/null || true
        fi
        wait "$pid" 2>/dev/null || true
        unset "tess_bed_pids[$name]"
    done
}
