# The Windows build's dependencies, cross-built once per machine from Debian's own source packages:
# MariaDB Connector/C (the mariadb source's libmariadb/ folder) and Qt's qtbase (qt6-base, the same
# version as the Linux build). Source this file, then:
#   windows_deps DIR   builds what DIR lacks and prints the dependency prefix
# The prefix is DIR/deps-KEY, KEY naming the source versions, the compiler and this file's own
# text, so a change to any of them builds afresh and an unchanged machine builds nothing. A build
# that stops half-way leaves no prefix behind: the prefix appears by one rename when complete.
# apt reads a configuration of its own under DIR (deb-src entries for Debian 12); the machine's apt
# sources are not touched.

WINDOWS_MINGW=x86_64-w64-mingw32
WINDOWS_TOOLCHAIN=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../packaging/windows" && pwd)/mingw-w64.cmake

# What Debian ships for the cross build: the compiler, Wine to run what it makes, NSIS for the
# installer, zip, and googletest's sources for the tests.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 nsis zip googletest ninja-build
                  dpkg-dev xz-utils ca-certificates)

windows_apt() { # windows_apt DIR APT-GET-ARGS...
    local dir=$1
    shift
    apt-get -q -o Dir::Etc::SourceList="$dir/apt/sources.list" -o Dir::Etc::SourceParts="$dir/apt/parts" \
        -o Dir::State::Lists="$dir/apt/lists" -o Dir::Cache="$dir/apt/cache" -o APT::Sandbox::User=root "$@"
}

windows_apt_setup() { # windows_apt_setup DIR
    local dir=$1
    mkdir -p "$dir/apt/lists/partial" "$dir/apt/parts" "$dir/apt/cache/archives/partial"
    cat >"$dir/apt/sources.list" <<'EOF'
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
EOF
    windows_apt "$dir" update >/dev/null
}

# The version of a source package that `apt-get source` would fetch.
windows_source_version() { # windows_source_version DIR PACKAGE
    windows_apt "$1" source --print-uris "$2" 2>/dev/null |
        sed -n "s/^'[^']*' $2_\([^ ]*\)\.dsc .*/\1/p" | head -n 1
}

windows_fetch() { # windows_fetch DIR PACKAGE -> unpacks the version windows_source_version names into DIR/src/PACKAGE
    local dir=$1 package=$2
    rm -rf "$dir/src/$package" "$dir/dl-$package"
    mkdir -p "$dir/dl-$package" "$dir/src"
    (cd "$dir/dl-$package" && windows_apt "$dir" source --download-only "$package" >/dev/null) || return 1
    # dpkg-source applies Debian's own patches, as Debian's Linux packages have them.
    dpkg-source --no-check -x "$dir/dl-$package"/*.dsc "$dir/src/$package" >/dev/null || return 1
    rm -rf "$dir/dl-$package"
}

windows_build_connector() { # windows_build_connector DIR PREFIX
    local dir=$1 prefix=$2
    cmake -S "$dir/src/mariadb/libmariadb" -B "$dir/build/connector" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$WINDOWS_TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DWITH_SSL=SCHANNEL -DWITH_UNIT_TESTS=OFF \
        -DWITH_EXTERNAL_ZLIB=OFF -DCLIENT_PLUGIN_DIALOG=STATIC -DCLIENT_PLUGIN_CLIENT_ED25519=STATIC \
        -DCLIENT_PLUGIN_CACHING_SHA2_PASSWORD=STATIC -DCLIENT_PLUGIN_SHA256_PASSWORD=STATIC \
        -DCLIENT_PLUGIN_MYSQL_CLEAR_PASSWORD=STATIC -DCLIENT_PLUGIN_MYSQL_OLD_PASSWORD=OFF >/dev/null || return 1
    cmake --build "$dir/build/connector" >/dev/null || return 1
    cmake --install "$dir/build/connector" >/dev/null
}

# qtbase with only what the window uses: Core, Gui, Widgets and Test, the Windows platform plugin,
# the offscreen plugin for tests and the Windows styles. Debian's host tools (moc, rcc, uic) serve
# the cross build. Debian's source lacks wintab (removed as non-free), so tablet events are off;
# OpenGL stays on because 6.4's Windows plugin does not compile without it. Without Direct2D, Qt's
# Gui has no DirectWrite font database, which the Windows plugin would otherwise link to: GDI draws
# the text.
windows_build_qt() { # windows_build_qt DIR PREFIX
    local dir=$1 prefix=$2
    cmake -S "$dir/src/qt6-base" -B "$dir/build/qt" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$WINDOWS_TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DQT_USE_CCACHE="$( command -v ccache >/dev/null && echo ON || echo OFF)" \
        -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
        -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF -DFEATURE_tabletevent=OFF -DFEATURE_vulkan=OFF \
        -DFEATURE_direct2d=OFF -DFEATURE_directwrite=OFF -DFEATURE_directwrite3=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF \
        -DFEATURE_openssl=OFF -DFEATURE_zstd=OFF -DFEATURE_sql_sqlite=OFF \
        -DFEATURE_opengl_dynamic=ON -DFEATURE_opengl_desktop=OFF -DFEATURE_androiddeployqt=OFF \
        -DFEATURE_windeployqt=OFF -DFEATURE_qmake=OFF >/dev/null || return 1
    cmake --build "$dir/build/qt" -- -j"$(nproc)" || return 1
    cmake --install "$dir/build/qt" >/dev/null
}

# Builds one dependency into DIR/NAME-KEY unless it is there, and prints that prefix. KEY names the
# source version, the compiler, the toolchain file and the text of the build function, so that a change
# to any of them builds afresh. The prefix appears by one rename once complete; one build at a time.
windows_dependency() { # windows_dependency DIR NAME PACKAGE BUILD-FUNCTION FILE...
    local dir=$1 name=$2 package=$3 build=$4
    shift 4
    mkdir -p "$dir"
    exec 8>"$dir/.lock"
    flock 8
    windows_apt_setup "$dir" || return 1
    local version compiler key prefix
    version=$(windows_source_version "$dir" "$package")
    [ -n "$version" ] || {
        echo "apt found no $package source package (deb.debian.org unreachable?)" >&2
        return 1
    }
    compiler=$("$WINDOWS_MINGW-g++-posix" -dumpfullversion)
    key=$(printf '%s\n' "$version" "$compiler" "$(cat "$WINDOWS_TOOLCHAIN")" "$(declare -f "$build")" |
        sha256sum | cut -c1-16)
    prefix=$dir/$name-$key
    if [ ! -d "$prefix" ] && [ "${WINDOWS_CACHED_ONLY:-0}" != 1 ]; then
        echo "Building $package $version for Windows, once for this machine ..." >&2
        local partial=$prefix.partial file
        rm -rf "$partial" "$dir/build" "$dir/src"
        windows_fetch "$dir" "$package" || return 1
        "$build" "$dir" "$partial" || return 1
        for file in "$@"; do
            [ -e "$partial/$file" ] || { echo "The Windows build of $package made no $file" >&2; return 1; }
        done
        printf '%s %s\nmingw-w64 g++ %s\n' "$package" "$version" "$compiler" >"$partial/VERSION"
        mv "$partial" "$prefix"
        rm -rf "$dir/build" "$dir/src"
    fi
    exec 8>&-
    [ -d "$prefix" ] && echo "$prefix"
}

# Connector/C: a couple of minutes.
windows_connector() { # windows_connector DIR
    windows_dependency "$1" connector mariadb windows_build_connector lib/mariadb/libmariadb.dll
}

# qtbase: about half an hour on an idle 2-core machine. With WINDOWS_CACHED_ONLY=1 it builds nothing and
# prints nothing when the cache lacks it.
windows_qt() { # windows_qt DIR
    windows_dependency "$1" qt qt6-base windows_build_qt bin/Qt6Core.dll bin/Qt6Gui.dll bin/Qt6Widgets.dll \
        plugins/platforms/qwindows.dll plugins/platforms/qoffscreen.dll plugins/styles/qwindowsvistastyle.dll
}
