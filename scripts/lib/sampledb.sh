# Sample databases on the server named by TESS_DB_HOST, TESS_DB_PORT, TESS_DB_USER and
# TESS_DB_PASSWORD (scripts/lib/server.sh exports them). Source this file, then:
#   tess_sql [ARGS...]                 the mariadb client on that server, batch mode, no headers
#   tess_load_sample NAME SCALE SEED   creates database NAME with db/schema.sql and the sample
#                                      data of scripts/lib/generate.sql (SCALE policies)

TESS_SAMPLE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

tess_sql() {
    # The password travels in the client's environment, never on its command line, where every
    # user of the machine could read it in the process list.
    MYSQL_PWD=$TESS_DB_PASSWORD mariadb --no-defaults --host="$TESS_DB_HOST" --port="$TESS_DB_PORT" \
        --user="$TESS_DB_USER" --batch --skip-column-names "$@"
}

tess_load_sample() {
    local name=$1 scale=$2 seed=$3
    if [[ ! $name =~ ^[A-Za-z0-9_]+$ || ! $scale =~ ^[0-9]+$ || ! $seed =~ ^[0-9]+$ ]]; then
        echo "tess_load_sample: expected a plain database name and whole numbers, got '$name' '$scale' '$seed'" >&2
        return 1
    fi
    tess_sql -e "CREATE DATABASE \`$name\`" &&
        tess_sql "$name" <"$TESS_SAMPLE_ROOT/db/schema.sql" &&
        { printf 'SET @scale = %s, @seed = %s;\n' "$scale" "$seed"; cat "$TESS_SAMPLE_ROOT/scripts/lib/generate.sql"; } |
        tess_sql "$name"
}
