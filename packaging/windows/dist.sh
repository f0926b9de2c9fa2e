#!/usr/bin/env bash
# Gathers the Windows programs with every DLL and Qt plugin they need into one folder, and makes from
# it the installer (makensis) and the zip.
# Usage: dist.sh BUILD_DIR CONNECTOR_PREFIX QT_PREFIX VERSION
set -euo pipefail
build=$(cd "$1" && pwd)
connector=$2
qt=$3
version=$4
here=$(cd "$(dirname "$0")" && pwd)
mingw=x86_64-w64-mingw32
name="tessarine-utilities-$version-windows-x64"
stage=$build/dist-stage/$name
rm -rf "$build/dist-stage" "$build/dist"
mkdir -p "$stage/platforms" "$stage/styles" "$build/dist"

cp "$build/cli/tessarine-run.exe" "$build/app/tessarine-utilities.exe" "$build/app/tessarine-utilities.ico" "$stage/"
cp "$connector/lib/mariadb/libmariadb.dll" "$qt/bin/Qt6Core.dll" "$qt/bin/Qt6Gui.dll" "$qt/bin/Qt6Widgets.dll" "$stage/"
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
# The C and C++ runtimes of the MinGW-w64 compiler the programs and Qt were built with.
gcc_dir=$(dirname "$("$mingw-gcc-posix" -print-libgcc-file-name)")
cp "$gcc_dir/libgcc_s_seh-1.dll" "$gcc_dir/libstdc++-6.dll" "/usr/$mingw/lib/libwinpthread-1.dll" "$stage/"
cp "$here/README-windows.txt" "$stage/README.txt"
# The debugging information stays in the build; what travels is stripped.
"$mingw-strip" --strip-debug "$stage/tessarine-run.exe" "$stage/tessarine-utilities.exe"

# Every DLL a program or DLL of the folder imports is either there or part of Windows (an API set, or
# a system DLL MinGW-w64 has an import library for).
missing=$(for file in "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll; do
    "$mingw-objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p'
done | sort -u | grep -viE '^(api|ext)-ms-win-' | while read -r dll; do
    [ -e "$stage/$dll" ] || [ -e "/usr/$mingw/lib/lib${dll%.*}.a" ] || [ -e "/usr/$mingw/lib/lib$(echo "${dll%.*}" | tr 'A-Z' 'a-z').a" ] || echo "$dll"
done)
[ -z "$missing" ] || { echo "dist.sh: DLLs neither in the folder nor part of Windows: $missing" >&2; exit 1; }

# The uninstaller removes exactly the files the installer put there.
(cd "$stage" && find . -type f | sort | sed 's|^\./||; s|/|\\|g; s|.*|  Delete "$INSTDIR\\&"|') >"$build/dist-stage/uninstall-files.nsh"
(cd "$stage" && find . -mindepth 1 -type d | sort -r | sed 's|^\./||; s|/|\\|g; s|.*|  RMDir "$INSTDIR\\&"|') >>"$build/dist-stage/uninstall-files.nsh"

makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$build/dist/$name-setup.exe" "$here/installer.nsi"
(cd "$build/dist-stage" && zip -qr "$build/dist/$name.zip" "$name")
