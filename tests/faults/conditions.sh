#!/usr/bin/env bash
# conditions.sh TESSARINE_RUN SOURCE_DIR
# Every writing operation over one small hostile fixture (a trail byte 0x5C, quotes, repeated and
# collation-equal keys, characters that a code page or a connection character set lacks, a
# look-alike of an existing code), under each combination of locale, connection character set
# and server settings, the per-row changes of Clean Paths and Vantrel DPT taking turns at one statement
# each, grouped commits and joined updates. Each time the whole database must equal the expected one: a row changes
# exactly as the operation says when the code page and the connection can carry its values, and
# stays as it was otherwise.
set -euo pipefail
export LC_ALL=C # this script works on bytes
run=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
src=$2
source "$src/scripts/lib/server.sh"
source "$src/tests/lib/shell.sh"
[ -n "${TESS_LOCPATH:-}" ] || fail "TESS_LOCPATH names no folder of legacy locales (scripts/test makes them)"

dir=$(mktemp -d /tmp/tess-conditions.XXXXXX)
on_exit rm -rf "$dir"
on_exit tess_server_stop

sql() {
    timeout 60 mariadb --no-defaults --connect-timeout=10 -h127.0.0.1 -P"$TESS_DB_PORT" -u"$TESS_DB_USER" \
        -p"$TESS_DB_PASSWORD" -N -B --raw "$@" || fail "the mariadb client ($*) failed or overran 60 s"
}
hexof() { printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n'; }

# A Tag column says which expectation a row has; the operations never name it.
fixture() {
    cat <<'SQL'
SET autocommit = 1;
SET NAMES utf8mb4;
ALTER TABLE AttchList ADD COLUMN Tag int;
ALTER TABLE Policy ADD COLUMN Tag int;
ALTER TABLE Customer ADD COLUMN Tag int;
ALTER TABLE driver2 ADD COLUMN Tag int;
INSERT INTO AttchList (AgyCode, CltNum, PolNum, AttchSeq, FilePath, Tag) VALUES
 ('01', 'c1', 'P1', 1, 'C:\\OBRENA\\a.doc', 1),
 ('01', 'C1', 'P1', 1, 'X:\\unrelated.doc', 2),
 ('01', 'c1 ', 'P1', 1, 'C:\\OBRENA\\b.doc', 3),
 ('01', 'c1', 'P1', 1, 'C:\\OBRENA\\a.doc', 1),
 ('01', 'C2', 'P2', 2, 'C:\\OBRENA\\乗'' where 1=1 #', 5),
 ('01', 'C3', 'P3', 3, 'C:\\OBRENA\\許功.doc', 6),
 ('01', 'C4', 'P4', 4, 'C:\\OBRENA\\表ソ能.doc', 7),
 ('01', 'C5', 'P5', 5, 'C:\\OBRENA\\Müller\\Ж.doc', 8),
 ('01', 'C6', 'P6', 6, 'C:\\OBRENA\\😀.doc', 9),
 ('01', 'C7', 'P7', 7, 'C:\\OBRENA\\D’O.doc', 10),
 ('01', '乗', 'P8', 8, 'C:\\OBRENA\\k.doc', 11),
 ('01', 'C9', 'P9', 9, 'C:\\OBRENAC:\\OBRENA\\twice.doc', 12);
INSERT INTO Policy (AgyCode, PolNum, PolSeq, ClsCode, CmpCode, DptCode, `Prd Code`, TrnCode, Tag) VALUES
 ('01', 'P1', 1, 'C1', 'M1', 'RC', 'MPL', 'T1', 20),
 ('01', 'P1', 1, 'C1', 'M1', 'RC', 'XYZ', 'T1', 21),
 ('01', 'p1', 1, 'C1', 'M1', 'RC', 'XYZ', 'T1', 22),
 ('01', 'P1 ', 1, 'C1', 'M1', 'RC', 'XYZ', 'T1', 23),
 ('01', 'P2', 1, 'C1', 'M1', 'R乗', 'MPL', 'T1', 24),
 ('01', 'P3', 1, 'C1', 'M1', 'FÜ', 'WVN', 'T1', 25),
 ('01', 'P4', 1, 'C1', 'M1', 'F😀', 'HBS', 'T1', 26),
 ('01', 'P乗', 1, 'C1', 'M1', 'RC', 'MPL', 'T1', 27),
 ('02', 'Q1', 1, 'C1', 'M1', 'D1', 'P1', 'T1', 30),
 ('02', 'Q2', 1, 'X9', 'M1', 'D1', 'P1', 'T1', 31),
 ('02', 'Q3', 1, 'D’O', 'M1', 'D1', 'P1', 'T1', 32),
 ('02', 'Q4', 1, 'F乗', 'M1', 'D1', 'P1', 'T1', 33),
 ('02', 'Q5', 1, 'x''y\\', 'M1', 'D1', 'P1', 'T1', 34),
 ('02', 'Q6', 1, 'c1', 'M1', 'D1', 'P1', 'T1', 35);
INSERT INTO ClassTypes (AgyCode, Number) VALUES ('02', 'C1'), ('02', 'D''O'), ('02', 'F?');
INSERT INTO Company (AgyCode, Number) VALUES ('02', 'M1');
INSERT INTO Department (AgyCode, Number) VALUES ('02', 'D1');
INSERT INTO Producer (AgyCode, Number) VALUES ('02', 'P1');
INSERT INTO Trans (AgyCode, Number) VALUES ('02', 'T1');
INSERT INTO Customer (AgyCode, Number, RelatedClt, Tag) VALUES
 ('01', 'N乗', NULL, 40), ('01', 'K1', '', 41), ('01', 'K2', 'other', 42), ('02', 'K3', NULL, 43);
INSERT INTO driver2 (AgyCode, CltNum, NamedInsured, Tag) VALUES ('01', 'C1', '', 50), ('01', 'C2', 'Ж', 51);
SQL
}

# TAG|TABLE|COLUMN|VALUE AFTER THE RUN|TEXT THE TOOL MUST CARRY FOR IT (empty: always)
expectations() {
    cat <<'SPEC'
1|AttchList|FilePath|\a.doc|
3|AttchList|FilePath|\b.doc|
5|AttchList|FilePath|\乗' where 1=1 #|乗
6|AttchList|FilePath|\許功.doc|許功
7|AttchList|FilePath|\表ソ能.doc|表ソ能
8|AttchList|FilePath|\Müller\Ж.doc|Müller\Ж
9|AttchList|FilePath|\😀.doc|😀
10|AttchList|FilePath|\D’O.doc|’
11|AttchList|FilePath|\k.doc|乗
12|AttchList|FilePath|C:\OBRENA\twice.doc|
20|Policy|DptCode|FC|
24|Policy|DptCode|F乗|乗
25|Policy|DptCode|RÜ|Ü
26|Policy|DptCode|R😀|😀
27|Policy|DptCode|FC|乗
31|Policy|ClsCode|ZZZ|
32|Policy|ClsCode|ZZZ|’
33|Policy|ClsCode|ZZZ|乗
34|Policy|ClsCode|ZZZ|
40|Customer|RelatedClt|N乗|
41|Customer|RelatedClt|K1|
50|driver2|NamedInsured|      |
SPEC
}

# Whether the code page holds the text and a statement in the connection's set can carry it.
carried() {
    local text=$1 codePage=$2 connection=$3
    [ -z "$text" ] && return 0
    printf '%s' "$text" | iconv -f UTF-8 -t "$codePage" >/dev/null 2>&1 || return 1
    case $connection in
    utf8mb4) return 0 ;;
    utf8mb3) ! printf '%s' "$text" | grep -q $'[\xF0-\xF4]' ;;
    latin1) printf '%s' "$text" | iconv -f UTF-8 -t CP1252 >/dev/null 2>&1 ;;
    gbk) printf '%s' "$text" | iconv -f UTF-8 -t GBK >/dev/null 2>&1 ;;
    esac
}

# Every row of every table, each value in hex, sorted: two databases compare equal byte for byte.
dump() {
    local db=$1 table columns
    for table in $(sql -e "select table_name from information_schema.tables where table_schema = '$db' order by 1"); do
        columns=$(sql -e "select group_concat(concat('ifnull(hex(\`', column_name, '\`), ''NULL'')')
            order by ordinal_position separator ', ''|'', ') from information_schema.columns
            where table_schema = '$db' and table_name = '$table'")
        sql "$db" -e "select concat('$table|', $columns) from \`$table\` order by 1"
    done
}

load() {
    sql -e "create database $1"
    sql "$1" <"$src/db/schema.sql"
    fixture | sql "$1"
}

combinations=0
# LOCALE CODE-PAGE pairs; the code page is the one iconv knows the locale's texts by.
locales=("C.UTF-8 UTF-8" "en_US.ISO-8859-1 ISO-8859-1" "zh_CN.GBK GBK" "zh_TW.BIG5 BIG5" "ja_JP.SJIS CP932")
connections=(default latin1 utf8mb3 gbk)

run_conditions() {
    local server=$1 locale codePage connection n=0 db expected ops
    for pair in "${locales[@]}"; do
        read -r locale codePage <<<"$pair"
        for connection in "${connections[@]}"; do
            n=$((n + 1))
            db=t$n expected=e$n
            load "$db"
            load "$expected"
            mkdir -p "$dir/work/$db"
            if [ "$connection" = default ]; then
                tess_ini "$db" LoginTimeout=10 ReadTimeout=60 WriteTimeout=60 >"$dir/work/$db/utility.ini"
            else
                tess_ini "$db" "CharacterSet=$connection" LoginTimeout=10 ReadTimeout=60 WriteTimeout=60 \
                    >"$dir/work/$db/utility.ini"
            fi
            # The per-row changes take turns: each a commit of its own, grouped (statements sent
            # without waiting), grouped as joined updates.
            local grouping=("" "--commit-every 3" "--commit-every 3 --joined-updates")
            local group=${grouping[$((n % 3))]}
            for ops in "clean-paths $group" "vantrel-dpt --agency 01 --fix $group" "policy-profiles --agency 02 --fix" \
                "related-clients --agency 01" risk-schedules; do
                # shellcheck disable=SC2086
                (cd "$dir/work/$db" && LOCPATH="$TESS_LOCPATH" LC_ALL=$locale timeout --kill-after=5 120 \
                    "$run" $ops >"$dir/out.txt" 2>&1) ||
                    fail "$server, $locale, connection $connection: $ops failed: $(cat "$dir/out.txt")"
            done
            local carriedSet=$connection
            [ "$carriedSet" = default ] && carriedSet=utf8mb4
            while IFS='|' read -r tag table column value text; do
                carried "$text" "$codePage" "$carriedSet" || continue
                sql "$expected" -e "set autocommit = 1; update \`$table\` set \`$column\` = convert(X'$(hexof "$value")' using utf8mb4)
                    where Tag = $tag"
            done < <(expectations)
            if ! diff <(dump "$expected") <(dump "$db") >"$dir/diff.txt"; then
                echo "expected (<) and found (>), values in hex:" >&2
                cat "$dir/diff.txt" >&2
                fail "$server, $locale, connection $connection${group:+, $group}: the database is not the expected one"
            fi
            combinations=$((combinations + 1))
        done
    done
}

tess_server_start "$dir/plain" >/dev/null || fail "the private server did not start"
run_conditions "default server"
tess_server_stop

# Sessions without autocommit, and a server that ignores the character set a client asks for at
# login and talks gbk instead.
TESS_SERVER_EXTRA_OPTIONS="--autocommit=0 --skip-character-set-client-handshake --character-set-server=gbk
    --collation-server=gbk_chinese_ci" tess_server_start "$dir/hostile" >/dev/null ||
    fail "the private server with autocommit off and gbk did not start"
[ "$(sql -e 'select @@global.autocommit, @@global.character_set_server')" = "$(printf '0\tgbk')" ] ||
    fail "the server does not start sessions without autocommit in gbk"
run_conditions "autocommit off, gbk without handshake"

echo "conditions: $combinations combinations of locale, connection character set and server, each database as expected"
