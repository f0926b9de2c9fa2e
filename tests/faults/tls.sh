#!/usr/bin/env bash
# tls.sh TESSARINE_RUN SOURCE_DIR
# A private server with TLS: UseSSL with the right certificate authority connects encrypted, a
# server certificate from another authority is refused, and without UseSSL no TLS is used.
set -euo pipefail
run=$1 src=$2
source "$src/scripts/lib/server.sh"
source "$src/tests/lib/shell.sh"

dir=$(mktemp -d /tmp/tess-tls.XXXXXX)
on_exit rm -rf "$dir"
on_exit tess_server_stop

certs=$dir/certs
mkdir -p "$certs"
authority() { # NAME: a self-signed certificate authority
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$1" \
        -keyout "$certs/$1.key" -out "$certs/$1.pem" 2>/dev/null
}
authority test-ca
authority rogue-ca
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$certs/server.key" -out "$certs/server.csr" \
    2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >"$certs/san.ext"
openssl x509 -req -in "$certs/server.csr" -CA "$certs/test-ca.pem" -CAkey "$certs/test-ca.key" -CAcreateserial \
    -days 2 -extfile "$certs/san.ext" -out "$certs/server.pem" 2>/dev/null

TESS_SERVER_EXTRA_OPTIONS="--ssl-ca=$certs/test-ca.pem --ssl-cert=$certs/server.pem --ssl-key=$certs/server.key" \
    tess_server_start "$dir/server" >/dev/null || fail "the private server did not start"
# Plain connections for the checks, so that the TLS counter counts the tool's connections only.
sql() {
    timeout 60 mariadb --no-defaults --connect-timeout=10 --skip-ssl -h127.0.0.1 -P"$TESS_DB_PORT" \
        -u"$TESS_DB_USER" -p"$TESS_DB_PASSWORD" -N "$@" || fail "the mariadb client ($*) failed or overran 60 s"
}
sql -e "create database tls"
sql tls <"$src/db/schema.sql"
accepted() { sql -e "show global status like 'Ssl_accepts'" | awk '{print $2}'; }

work=$dir/work
mkdir -p "$work"
cd "$work"
ini() { tess_ini tls "$@" LoginTimeout=10 ReadTimeout=30 WriteTimeout=30 >utility.ini; }
# The tool, bounded: status 124 is a run that overran its 60 s.
tool() { timeout --kill-after=5 60 "$run" "$@"; }

before=$(accepted)
ini UseSSL=yes "SSL_ca=$certs/test-ca.pem"
tool invoice-profiles >out.txt 2>&1 || fail "UseSSL with the right authority: $(cat out.txt)"
[ "$(accepted)" -gt "$before" ] || fail "UseSSL connected without TLS"

ini UseSSL=yes "SSL_ca=$certs/rogue-ca.pem"
status=0
tool invoice-profiles >out.txt 2>&1 || status=$?
[ "$status" = 3 ] || fail "a server certificate from another authority was accepted (status $status)"
grep -qiE 'certificate|verify|tls|ssl' out.txt || fail "no clear message: $(cat out.txt)"

before=$(accepted)
ini
tool invoice-profiles >out.txt 2>&1 || fail "without UseSSL: $(cat out.txt)"
[ "$(accepted)" = "$before" ] || fail "a connection without UseSSL used TLS"
echo "TLS: verified against the authority, refused for another, off without UseSSL"
