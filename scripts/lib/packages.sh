# Installs the Debian packages the project needs when they are missing.
# Usage: ensure_packages NAME...
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages: ${missing[*]}" >&2
        echo "Install them with: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing ${missing[*]} ..." >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

# What building and testing the tool needs. The replica and Galera test bed (scripts/lib/cluster.sh)
# needs galera-4, and for its rsync state transfer rsync, ss (iproute2) and ps (procps).
BUILD_PACKAGES=(cmake make g++ pkg-config qt6-base-dev libmariadb-dev libgtest-dev
                mariadb-server mariadb-client xvfb xauth xdotool imagemagick fonts-dejavu-extra openssl clang clang-format libclang-rt-14-dev locales
                dpkg-dev file man-db desktop-file-utils galera-4 rsync iproute2 procps strace)

# What the benchmark scripts need besides the build: GNU time for the clients' peak memory, Python 3
# (standard library only) for their statistics and tables (scripts/lib/benchstats.py).
BENCH_PACKAGES=(time python3 mariadb-server mariadb-client)
