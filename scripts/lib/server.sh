# A private MariaDB server on 127.0.0.1, for the tests, the demo and the benchmarks.
# Source this file, then:
#   tess_server_start DIR   data folder DIR (created and initialised when new; reused otherwise)
#   tess_server_stop        stops it
# tess_server_start exports TESS_DB_HOST, TESS_DB_PORT, TESS_DB_USER, TESS_DB_PASSWORD and
# TESS_DB_SOCKET. No option files are read.

tess_free_port() {
    local port
    for _ in $(seq 1 200); do
        port=$((20000 + RANDOM % 40000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return 0
        fi
    done
    echo "no free port found on 127.0.0.1" >&2
    return 1
}

# True once the server started last answers; false when it ends or does not answer within 2 minutes.
tess_server_ready() {
    local i
    for i in $(seq 1 240); do
        mariadb-admin --no-defaults --socket="$TESS_DB_SOCKET" -uroot ping >/dev/null 2>&1 && return 0
        kill -0 "$TESS_SERVER_PID" 2>/dev/null || return 1
        sleep 0.5
    done
    return 1
}

tess_server_start() {
    local dir
    dir=$(mkdir -p "$1" && cd "$1" && pwd)
    local user
    user=$(id -un)
    TESS_SERVER_DIR=$dir
    # The socket path must stay short, so it lives in /tmp whatever the data folder is.
    TESS_DB_SOCKET=$(mktemp -u /tmp/tess-db.XXXXXX.sock)
    if [ ! -d "$dir/data/mysql" ]; then
        mkdir -p "$dir/data"
        mariadb-install-db --no-defaults --datadir="$dir/data" --user="$user" \
            --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 || {
            cat "$dir/install.log" >&2
            return 1
        }
        head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$dir/password"
        chmod 600 "$dir/password"
        TESS_SERVER_NEW=1
    else
        TESS_SERVER_NEW=0
    fi
    local attempt started=0
    for attempt in 1 2 3; do
        TESS_DB_PORT=$(tess_free_port)
        mariadbd --no-defaults --datadir="$dir/data" --user="$user" \
            --bind-address=127.0.0.1 --port="$TESS_DB_PORT" --socket="$TESS_DB_SOCKET" \
            --pid-file="$dir/mariadbd.pid" --log-error="$dir/error.log" \
            --lower-case-table-names=1 --skip-log-bin --innodb-flush-log-at-trx-commit=2 \
            --innodb-buffer-pool-size=512M --max-connections=500 --skip-name-resolve \
            ${TESS_SERVER_EXTRA_OPTIONS:-} >/dev/null 2>&1 &
        TESS_SERVER_PID=$!
        if tess_server_ready; then
            started=1
            break
        fi
        # A port taken in the meantime or a passing shortage on a busy machine: try again.
        kill -9 "$TESS_SERVER_PID" 2>/dev/null || true
        wait "$TESS_SERVER_PID" 2>/dev/null || true
    done
    if [ "$started" != 1 ]; then
        echo "The private MariaDB server did not start; its log:" >&2
        tail -n 40 "$dir/error.log" >&2
        return 1
    fi
    TESS_DB_PASSWORD=$(cat "$dir/password")
    if [ "$TESS_SERVER_NEW" = 1 ]; then
        mariadb --no-defaults --socket="$TESS_DB_SOCKET" -uroot <<SQL
CREATE USER 'tess'@'127.0.0.1' IDENTIFIED BY '$TESS_DB_PASSWORD';
GRANT ALL PRIVILEGES ON *.* TO 'tess'@'127.0.0.1' WITH GRANT OPTION;
SQL
    fi
    export TESS_DB_HOST=127.0.0.1 TESS_DB_PORT TESS_DB_USER=tess TESS_DB_PASSWORD TESS_DB_SOCKET TESS_SERVER_DIR \
        TESS_SERVER_PID
}

tess_server_stop() {
    [ -n "${TESS_SERVER_PID:-}" ] || return 0
    mariadb-admin --no-defaults --socket="$TESS_DB_SOCKET" -uroot shutdown >/dev/null 2>&1 ||
        kill "$TESS_SERVER_PID" 2>/dev/null || true
    local i
    for i in $(seq 1 60); do
        kill -0 "$TESS_SERVER_PID" 2>/dev/null || break
        sleep 0.5
    done
    kill -9 "$TESS_SERVER_PID" 2>/dev/null || true
    rm -f "$TESS_DB_SOCKET"
    unset TESS_SERVER_PID
}
