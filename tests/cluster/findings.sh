#!/usr/bin/env bash
# findings.sh SOURCE_DIR [TESSARINE_RUN]
# Asks MariaDB on the test bed of scripts/lib/cluster.sh what it answers in the situations that
# tests/cluster/FINDINGS.md records, and prints each statement with the error or warnings it got:
# read_only for logins with and without READ ONLY ADMIN or SUPER, wsrep_max_ws_rows, conflicts
# between two Galera nodes, the primary-key settings, note 1592 and what MIXED logs, and the
# variables a client can read. Not part of the test suite: it documents, it checks nothing.
set -euo pipefail
src=$(cd "$1" && pwd)
tool=${2:+$(cd "$(dirname "$2")" && pwd)/$(basename "$2")}
source "$src/scripts/lib/cluster.sh"

root=$(mktemp -d /tmp/tess-findings.XXXXXX)
chmod 711 "$root"
session=
stop_session() { [ -z "$session" ] || kill "$session" 2>/dev/null || true; }
on_exit rm -rf "$root"
on_exit tess_bed_stop
on_exit stop_session

# as NAME USER SQL: SQL (several statements) as USER over TCP on NAME; prints each statement, its
# result rows, warnings and the error that ended it.
as() {
    local name=$1 user=$2 sql=$3 upper port status=0
    upper=$(tess_bed_upper "$name")
    port=TESS_${upper}_PORT
    echo "[$name as $user] $sql"
    MYSQL_PWD=$TESS_BED_PASSWORD timeout 120 mariadb --no-defaults --connect-timeout=10 -h127.0.0.1 -P"${!port}" \
        -u"$user" -N -B --show-warnings bed -e "$sql" >"$root/out" 2>&1 || status=$?
    sed 's/^/    /' "$root/out"
    [ "$status" = 0 ] && echo "    => ok" || echo "    => exit status $status"
}

users_sql() {
    echo "CREATE DATABASE IF NOT EXISTS bed;
CREATE USER plain@'127.0.0.1' IDENTIFIED BY '$TESS_BED_PASSWORD';
GRANT SELECT, INSERT, UPDATE, DELETE, CREATE, DROP, CREATE TEMPORARY TABLES ON bed.* TO plain@'127.0.0.1';
CREATE USER super@'127.0.0.1' IDENTIFIED BY '$TESS_BED_PASSWORD';
GRANT SELECT, INSERT, UPDATE, DELETE ON bed.* TO super@'127.0.0.1';
GRANT SUPER ON *.* TO super@'127.0.0.1';
CREATE USER roadmin@'127.0.0.1' IDENTIFIED BY '$TESS_BED_PASSWORD';
GRANT SELECT, INSERT, UPDATE, DELETE ON bed.* TO roadmin@'127.0.0.1';
GRANT READ_ONLY ADMIN ON *.* TO roadmin@'127.0.0.1';"
}

variables="SELECT @@read_only, @@log_bin, @@binlog_format, @@wsrep_on, @@wsrep_max_ws_rows, @@wsrep_max_ws_size, @@wsrep_mode, @@innodb_force_primary_key"

echo "== MariaDB $(mariadbd --version | awk '{ print $3 }'), galera-4 $(dpkg-query -W -f='${Version}' galera-4 2>/dev/null || echo '?')"
echo
echo "== read_only, note 1592 and MIXED: a primary logging in STATEMENT, then one in MIXED"
for format in STATEMENT MIXED; do
    tess_repl_start "$root/repl-$format" "$format" >/dev/null
    tess_bed_sql primary -e "$(users_sql)
        CREATE TABLE bed.k (AgyCode varchar(2), CltNum varchar(12), NamedInsured varchar(60)) ENGINE=InnoDB;
        INSERT INTO bed.k VALUES ('01', 'C1', ''), ('01', 'C1', ''), ('01', 'c1', 'x'), ('02', 'C2', '');
        CREATE TABLE bed.p (id int PRIMARY KEY, v varchar(10)) ENGINE=InnoDB; INSERT INTO bed.p VALUES (1, 'a'), (2, 'b');"
    tess_repl_wait 60
    if [ "$format" = STATEMENT ]; then
        echo "-- what a client reads (the primary, not a Galera node)"
        as primary plain "$variables"
        echo "-- read_only=ON on the primary"
        tess_bed_set primary read_only=ON
        for user in plain super roadmin tess; do
            as primary "$user" "INSERT INTO k VALUES ('09', 'RO', '$user')"
        done
        as primary plain "CREATE TEMPORARY TABLE tmp_ro (n int); INSERT INTO tmp_ro VALUES (1)"
        tess_bed_set primary read_only=OFF
        echo "-- the grants of each login"
        for user in super roadmin tess; do tess_bed_sql primary -e "SHOW GRANTS FOR $user@'127.0.0.1'" | sed 's/IDENTIFIED BY PASSWORD .*//; s/^/    /'; done
    fi
    echo "-- binlog_format=$format: UPDATE ... LIMIT 1 on a table without a primary key, and on one with"
    before=$(tess_bed_sql primary -e "SHOW MASTER STATUS" | cut -f2)
    file=$(tess_bed_sql primary -e "SHOW MASTER STATUS" | cut -f1)
    for statement in \
        "UPDATE k SET NamedInsured = '      ' WHERE NamedInsured = '' LIMIT 1" \
        "UPDATE k SET NamedInsured = '      ' WHERE NamedInsured = '' ORDER BY AgyCode, CltNum, NamedInsured LIMIT 1" \
        "UPDATE k SET NamedInsured = '      ' WHERE NamedInsured = '' ORDER BY CAST(AgyCode AS BINARY), CAST(CltNum AS BINARY), CAST(NamedInsured AS BINARY) LIMIT 1" \
        "UPDATE k SET NamedInsured = '' WHERE AgyCode = '01' AND CAST(CltNum AS BINARY) = X'4331' LIMIT 1" \
        "UPDATE p SET v = 'c' WHERE v <> '' ORDER BY id LIMIT 1" \
        "UPDATE k SET NamedInsured = 'z' WHERE CltNum = 'C2'"; do
        as primary tess "$statement"
    done
    echo "-- what the binary log holds for them (event types after position $before)"
    tess_bed_sql primary -e "SHOW BINLOG EVENTS IN '$file' FROM $before" |
        awk -F'\t' '$3 != "Gtid" { print "    " $3 ": " substr($6, 1, 150) }'
    tess_repl_wait 60
    printf '    primary checksum %s, replica checksum %s\n' "$(tess_bed_sql primary -e 'CHECKSUM TABLE bed.k' | cut -f2)" \
        "$(tess_bed_sql replica -e 'CHECKSUM TABLE bed.k' | cut -f2)"
    if [ "$format" = STATEMENT ] && [ -n "$tool" ]; then
        echo "-- tessarine-run on the STATEMENT primary: Risk Schedules over '', ' ', six blanks, 'x' and NULL; Clean Paths over two equal rows"
        tess_bed_sql primary -e "CREATE DATABASE rs"
        tess_bed_sql primary rs <"$src/db/schema.sql"
        tess_bed_sql primary rs -e "INSERT INTO driver2 (AgyCode, NamedInsured) VALUES ('01', ''), ('01', ' '), ('01', '      '), ('01', 'x'), ('01', NULL);
            INSERT INTO AttchList VALUES ('01', 'C1', 'P1', 1, 'C:\\\\OBRENA\\\\a.doc'), ('01', 'C1', 'P1', 1, 'C:\\\\OBRENA\\\\a.doc')"
        mkdir -p "$root/rs"
        tess_bed_use primary
        tess_ini rs >"$root/rs/utility.ini"
        for op in risk-schedules clean-paths; do
            echo "[tessarine-run $op --json]"
            (cd "$root/rs" && timeout 120 "$tool" "$op" --json 2>&1 | sed 's/^/    /') || true
        done
        echo "    driver2 afterwards (hex): $(tess_bed_sql primary rs -e "SELECT ifnull(hex(NamedInsured), 'NULL') FROM driver2" | tr '\n' ' ')"
        echo "    undo statements in the Risk Schedules journal: $(grep -c '^UPDATE' "$root"/rs/undo/risk-schedules-*.sql)"
        echo "    statements with LIMIT logged as statements: $(tess_bed_sql primary -e "SHOW BINLOG EVENTS IN '$file'" |
            awk -F'\t' '$3 == "Query" && $6 ~ /AttchList/ && tolower($6) ~ / limit 1/' | wc -l)"
    fi
    tess_bed_stop
done

echo
echo "== Galera: three nodes"
tess_galera_start "$root/galera" 3 >/dev/null
tess_bed_sql node1 -e "$(users_sql)
    CREATE TABLE bed.p (id int PRIMARY KEY, v varchar(20)) ENGINE=InnoDB;
    CREATE TABLE bed.k (AgyCode varchar(2), CltNum varchar(12), NamedInsured varchar(60)) ENGINE=InnoDB;
    USE bed; INSERT INTO bed.p SELECT seq, 'start' FROM seq_1_to_100;
    INSERT INTO bed.k SELECT '01', concat('C', seq), '' FROM seq_1_to_100;"
tess_galera_wait 60
echo "-- what a client reads on a Galera node"
as node1 plain "$variables"
as node1 plain "SHOW GLOBAL STATUS LIKE 'wsrep_provider_version'"

echo "-- wsrep_max_ws_rows=10 on node1"
tess_bed_set node1 wsrep_max_ws_rows=10
as node1 tess "UPDATE p SET v = 'many' WHERE id <= 20"
as node1 tess "UPDATE k SET NamedInsured = 'many' WHERE CltNum <= 'C20'"
as node1 tess "START TRANSACTION; UPDATE p SET v = 'few' WHERE id <= 6; UPDATE p SET v = 'few' WHERE id BETWEEN 7 AND 12; COMMIT"
as node1 tess "UPDATE p SET v = 'ten' WHERE id <= 10"
as node1 tess "SELECT count(*) FROM p WHERE v IN ('many', 'few', 'ten')"
tess_bed_set node1 wsrep_max_ws_rows=0
echo "-- wsrep_max_ws_size=1024 on node1"
tess_bed_set node1 wsrep_max_ws_size=1024
as node1 tess "UPDATE p SET v = repeat('s', 20) WHERE id <= 100"
tess_bed_set node1 wsrep_max_ws_size=2147483647

# Waits until a transaction on node1 holds a row lock; fails after 60 s. InnoDB refreshes INNODB_TRX
# only when it has gone unread for 100 ms, so it is asked less often than that.
node1_locks_a_row() {
    [ "$(tess_bed_sql node1 -e "SELECT count(*) FROM information_schema.INNODB_TRX
        WHERE trx_rows_locked > 0")" -gt 0 ] 2>/dev/null
}
node1_holds_a_row() {
    wait_step=0.2 wait_until 60 node1_locks_a_row ||
        { echo "findings: node1's session held no row within 60 s" >&2; return 1; }
}

# conflict TABLE ROW-CONDITION MODE: node1 changes the row (in a transaction left open, or in one
# autocommitted statement held by SLEEP while it holds the row's lock), node2 changes the same row
# and commits first; what node1 then gets.
conflict() {
    local table=$1 where=$2 mode=$3
    mkfifo "$root/fifo"
    MYSQL_PWD=$TESS_BED_PASSWORD timeout 120 mariadb --no-defaults --connect-timeout=10 -h127.0.0.1 \
        -P"$TESS_NODE1_PORT" -utess -N -B -vvv bed <"$root/fifo" >"$root/session" 2>&1 &
    session=$!
    exec 4>"$root/fifo"
    case "$mode" in
    transaction)
        echo "START TRANSACTION; UPDATE $table SET v = 'node1' WHERE $where; SELECT 'node1 holds the row';" >&4
        node1_holds_a_row
        as node2 tess "UPDATE $table SET v = 'node2' WHERE $where"
        echo "COMMIT;" >&4
        ;;
    autocommit)
        echo "UPDATE $table SET v = 'node1' WHERE $where AND sleep(3) = 0;" >&4
        node1_holds_a_row
        as node2 tess "UPDATE $table SET v = 'node2' WHERE $where"
        ;;
    esac
    exec 4>&-
    local status=0
    wait "$session" || status=$?
    session=
    rm -f "$root/fifo"
    echo "    node1's session (mariadb -vvv):"
    grep -vE '^(-+|Bye|)$' "$root/session" | sed 's/^/        /'
    echo "        => exit status $status"
    tess_galera_wait 60
    echo "    the row afterwards on node1, node2, node3: $(for n in node1 node2 node3; do tess_bed_sql "$n" -e "SELECT v FROM bed.$table WHERE $where"; done | tr '\n' ' ')"
}
tess_bed_sql node1 bed -e "CREATE TABLE bed.c (id int PRIMARY KEY, v varchar(20)) ENGINE=InnoDB; INSERT INTO bed.c SELECT seq, 'start' FROM seq_1_to_10;
    CREATE TABLE bed.ck (id int, v varchar(20)) ENGINE=InnoDB; INSERT INTO bed.ck SELECT seq, 'start' FROM seq_1_to_10;"
tess_galera_wait 60
n=0
for table in c ck; do
    for mode in "transaction 1" "autocommit 1" "autocommit 0"; do
        read -r how retry <<<"$mode"
        n=$((n + 1))
        tess_bed_set node1 "wsrep_retry_autocommit=$retry"
        echo "-- conflict on table $table ($([ "$table" = c ] && echo 'primary key' || echo 'no key')), $how on node1, wsrep_retry_autocommit=$retry"
        conflict "$table" "id = $n" "$how"
    done
done
tess_bed_set node1 wsrep_retry_autocommit=1

for setting in "wsrep_mode=REQUIRED_PRIMARY_KEY" "innodb_force_primary_key=ON"; do
    echo "-- $setting on node3"
    tess_bed_set node3 "$setting"
    as node3 plain "$variables"
    as node3 plain "CREATE TEMPORARY TABLE tn (n INT) SELECT seq AS n FROM seq_1_to_3"
    as node3 plain "CREATE TEMPORARY TABLE tp (n INT PRIMARY KEY) SELECT seq AS n FROM seq_1_to_3"
    as node3 plain "CREATE OR REPLACE TEMPORARY TABLE tj (n INT NOT NULL DEFAULT 0, hit TINYINT NOT NULL DEFAULT 0) SELECT NamedInsured AS nv FROM k LIMIT 0"
    as node3 plain "CREATE TEMPORARY TABLE ta (n INT) ENGINE=Aria SELECT seq AS n FROM seq_1_to_3"
    as node3 plain "CREATE TABLE rn (n INT) SELECT seq AS n FROM seq_1_to_3"
    as node3 plain "CREATE TABLE rp (n INT PRIMARY KEY) SELECT seq AS n FROM seq_1_to_3"
    as node3 plain "UPDATE k SET NamedInsured = '      ' WHERE CltNum = 'C99'"
    as node3 plain "DROP TABLE IF EXISTS rn, rp"
    tess_bed_sql node3 -e "SET GLOBAL wsrep_mode = DEFAULT, GLOBAL innodb_force_primary_key = OFF"
done
echo "-- read_only=ON on node3 (a Galera node)"
tess_bed_set node3 read_only=ON
for user in plain super roadmin tess; do
    as node3 "$user" "INSERT INTO k VALUES ('09', 'RO', '$user')"
done
tess_bed_set node3 read_only=OFF
