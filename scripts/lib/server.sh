# A private MariaDB server on 127.0.0.1, for the tests, the demo and the benchmarks.
# Source this file, then:
#   tess_server_start DIR   data folder DIR (created and initialised when new; reused otherwise)
#   tess_server_stop        stops the server this shell started, and no other
#   tess_ini DATABASE [LINE...]  prints a utility.ini reaching DATABASE on it, the extra lines first
#   tess_server_cpu_ticks   the server's CPU time so far (user + system), in clock ticks
# tess_server_start exports TESS_DB_HOST, TESS_DB_PORT, TESS_DB_USER, TESS_DB_PASSWORD,
# TESS_DB_SOCKET, TESS_SERVER_DIR and TESS_SERVER_PID. No option files are read. Each server has
# its own data folder, socket and temporary folder (DIR/tmp): a server that starts removes the
# temporary tables it finds in its temporary folder, so a shared /tmp lets one server delete
# another's.

tess_free_port() {
    local port
    for _ in $(seq 1 200); do
        port=$((20000 + RANDOM % 40000))
        if ! timeout 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null; then
            echo "$port"
            return 0
        fi
    done
    echo "no free port found on 127.0.0.1" >&2
    return 1
}

# One ping of the server started last, bounded in time.
tess_server_ping() {
    timeout 15 mariadb-admin --no-defaults --connect-timeout=10 --socket="$TESS_DB_SOCKET" -uroot ping \
        >/dev/null 2>&1
}

# True once the server started last answers; false when it ends or does not answer within 2 minutes.
tess_server_ready() {
    local deadline=$((SECONDS + 120))
    while [ "$SECONDS" -lt "$deadline" ]; do
        tess_server_ping && return 0
        kill -0 "$tess_own_server_pid" 2>/dev/null || {
            echo "The private MariaDB server (data in $TESS_SERVER_DIR) ended while starting" >&2
            return 1
        }
        sleep 0.5
    done
    echo "The private MariaDB server (data in $TESS_SERVER_DIR) did not answer within 120 s" >&2
    return 1
}

# Creates the system tables in DIR/data; a failed attempt is cleaned up and tried once more.
tess_server_install() {
    local dir=$1 user=$2 attempt
    for attempt in 1 2; do
        rm -rf "$dir/data" "$dir/tmp"
        mkdir -p "$dir/data" "$dir/tmp"
        if TMPDIR="$dir/tmp" timeout 300 mariadb-install-db --no-defaults --datadir="$dir/data" --user="$user" \
            --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1; then
            return 0
        fi
        echo "Initialising the private MariaDB server in $dir failed (attempt $attempt of 2):" >&2
        tail -n 20 "$dir/install.log" >&2
    done
    rm -rf "$dir/data"
    return 1
}

tess_server_start() {
    # Whatever a parent script exported describes its own server, never this one.
    unset TESS_SERVER_PID TESS_SERVER_DIR TESS_DB_SOCKET TESS_DB_HOST TESS_DB_PORT TESS_DB_USER TESS_DB_PASSWORD
    tess_own_server_pid=
    local dir
    dir=$(mkdir -p "$1" && cd "$1" && pwd)
    local user
    user=$(id -un)
    TESS_SERVER_DIR=$dir
    # The socket path must stay short, so it lives in /tmp whatever the data folder is.
    TESS_DB_SOCKET=$(mktemp -u /tmp/tess-db.XXXXXX.sock)
    if [ ! -d "$dir/data/mysql" ]; then
        tess_server_install "$dir" "$user" || return 1
        head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$dir/password"
        chmod 600 "$dir/password"
        TESS_SERVER_NEW=1
    else
        TESS_SERVER_NEW=0
    fi
    mkdir -p "$dir/tmp"
    local attempt started=0
    for attempt in 1 2 3; do
        TESS_DB_PORT=$(tess_free_port) || return 1
        mariadbd --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --user="$user" \
            --bind-address=127.0.0.1 --port="$TESS_DB_PORT" --socket="$TESS_DB_SOCKET" \
            --pid-file="$dir/mariadbd.pid" --log-error="$dir/error.log" \
            --lower-case-table-names=1 --skip-log-bin --innodb-flush-log-at-trx-commit=2 \
            --innodb-buffer-pool-size=512M --max-connections=500 --skip-name-resolve \
            ${TESS_SERVER_EXTRA_OPTIONS:-} >/dev/null 2>&1 &
        tess_own_server_pid=$!
        if tess_server_ready; then
            started=1
            break
        fi
        # A port taken in the meantime or a passing shortage on a busy machine: try again.
        kill -9 "$tess_own_server_pid" 2>/dev/null || true
        wait "$tess_own_server_pid" 2>/dev/null || true
        tess_own_server_pid=
    done
    if [ "$started" != 1 ]; then
        echo "The private MariaDB server did not start; its log:" >&2
        tail -n 40 "$dir/error.log" >&2
        return 1
    fi
    TESS_SERVER_PID=$tess_own_server_pid
    TESS_DB_PASSWORD=$(cat "$dir/password")
    if [ "$TESS_SERVER_NEW" = 1 ]; then
        timeout 60 mariadb --no-defaults --connect-timeout=10 --socket="$TESS_DB_SOCKET" -uroot <<SQL || {
CREATE USER 'tess'@'127.0.0.1' IDENTIFIED BY '$TESS_DB_PASSWORD';
GRANT ALL PRIVILEGES ON *.* TO 'tess'@'127.0.0.1' WITH GRANT OPTION;
SQL
            echo "Could not create the test user on the private MariaDB server" >&2
            return 1
        }
    fi
    export TESS_DB_HOST=127.0.0.1 TESS_DB_PORT TESS_DB_USER=tess TESS_DB_PASSWORD TESS_DB_SOCKET TESS_SERVER_DIR \
        TESS_SERVER_PID
}

# Kills the server this shell started outright, as a crash would; tess_server_start restarts it.
tess_server_kill() {
    [ -n "${tess_own_server_pid:-}" ] || return 0
    kill -9 "$tess_own_server_pid" 2>/dev/null || true
    # Reap it before a restart: a server still exiting holds the data folder's locks.
    wait "$tess_own_server_pid" 2>/dev/null || true
    tess_own_server_pid=
}

tess_server_stop() {
    # Only a server started by this very shell: the variable is not exported, so a script never
    # inherits it, and an inherited TESS_SERVER_PID is never used to stop anything.
    [ -n "${tess_own_server_pid:-}" ] || return 0
    timeout 30 mariadb-admin --no-defaults --connect-timeout=10 --socket="$TESS_DB_SOCKET" -uroot shutdown \
        >/dev/null 2>&1 || kill "$tess_own_server_pid" 2>/dev/null || true
    local deadline=$((SECONDS + 30))
    while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$tess_own_server_pid" 2>/dev/null; do
        sleep 0.5
    done
    kill -9 "$tess_own_server_pid" 2>/dev/null || true
    wait "$tess_own_server_pid" 2>/dev/null || true
    rm -f "$TESS_DB_SOCKET"
    tess_own_server_pid=
}

# The lines of a utility.ini (CR LF) that reach DATABASE on the server of TESS_DB_*. Extra lines
# come first, so that they win over the same names below.
tess_ini() {
    local database=$1 line
    shift
    for line; do printf '%s\r\n' "$line"; done
    printf 'DriverID=MySQL\r\nServer=%s\r\nPort=%s\r\nDatabase=%s\r\nUser_Name=%s\r\nPassword=%s\r\n' \
        "${TESS_DB_HOST:-127.0.0.1}" "$TESS_DB_PORT" "$database" "$TESS_DB_USER" "$TESS_DB_PASSWORD"
}

# Fields 14 and 15 of the server's /proc stat, counted after its name (which may hold blanks).
tess_server_cpu_ticks() {
    local stat
    stat=$(<"/proc/$TESS_SERVER_PID/stat")
    read -r -a stat <<<"${stat##*) }"
    echo $((stat[11] + stat[12]))
}
