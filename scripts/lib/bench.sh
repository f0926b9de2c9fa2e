# shellcheck shell=bash
# What the benchmark scripts share. Source this file, then:
#   bench_build TARGET...   a Release build of TARGET... in build-bench (warnings are errors; no
#                           window, no tests), quietly
#   bench_tool PATH         sets tool to the tessarine-run to measure: PATH made absolute, or when
#                           PATH is empty one built by bench_build
#   bench_begin NAME        makes the scratch folder $work; at exit the script's bench_stop runs if it
#                           has one, then the private server is stopped and the folder removed
#   bench_server            starts the private server in $work/server (scripts/lib/server.sh)
#   stats ARGS...           medians, ratios and tables (scripts/lib/benchstats.py)
# It also sources packages.sh, server.sh and sampledb.sh beside it (tess_load_sample loads the
# sample database), and forgets any server the caller's environment names: a server of the
# caller's (the test suite's, say) is never the benchmark's to stop.

unset TESS_SERVER_PID TESS_SERVER_DIR TESS_DB_SOCKET TESS_DB_HOST TESS_DB_PORT TESS_DB_USER TESS_DB_PASSWORD

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=scripts/lib/packages.sh
source "$bench_root/scripts/lib/packages.sh"
# shellcheck source=scripts/lib/server.sh
source "$bench_root/scripts/lib/server.sh"
# shellcheck source=scripts/lib/sampledb.sh
source "$bench_root/scripts/lib/sampledb.sh"

stats() { python3 "$bench_root/scripts/lib/benchstats.py" "$@"; }

bench_build() {
    cmake -S "$bench_root" -B "$bench_root/build-bench" -DCMAKE_BUILD_TYPE=Release -DTESS_WERROR=ON \
        -DTESS_BUILD_GUI=OFF -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$bench_root/build-bench" --target "$@" -j"$(nproc)" >/dev/null
}

# shellcheck disable=SC2034 # tool is the sourcing script's
bench_tool() {
    if [ -n "$1" ]; then
        tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
    else
        bench_build tessarine-run
        tool=$bench_root/build-bench/cli/tessarine-run
    fi
}

bench_end() {
    if declare -F bench_stop >/dev/null; then
        bench_stop || true
    fi
    tess_server_stop
    rm -rf "$work"
}

bench_begin() {
    work=$(mktemp -d "/tmp/tess-$1.XXXXXX")
    trap bench_end EXIT
}

bench_server() {
    tess_server_start "$work/server" >/dev/null || {
        echo "$(basename "$0"): the private server did not start" >&2
        exit 1
    }
}
