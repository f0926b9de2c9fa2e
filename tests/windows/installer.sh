#!/usr/bin/env bash
# The installer and the zip under Wine: a silent install for the current user, without administrator
# rights, puts the programs and a Start menu entry in place; the installed runner runs with only the
# DLLs of its own folder; the uninstaller removes what the installer put there and nothing else; the
# zip's folder runs as it is.
# Usage: installer.sh DIST_FOLDER VERSION
# Needs TESS_WINE (tests/windows/wine-run) and its prefix.
set -euo pipefail
dist=$1
version=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib/shell.sh"

name="tessarine-utilities-$version-windows-x64"
setup="$dist/$name-setup.exe"
[ -f "$setup" ] && [ -f "$dist/$name.zip" ] || fail "no installer or zip in $dist"
work=$(mktemp -d /tmp/tess-wine-installer.XXXXXX)
on_exit rm -rf "$work"

# Nothing but the installed folder for the programs to find their DLLs in.
alone() { TESS_WINE_DLLS=/nonexistent "$TESS_WINE" "$@"; }
user_folder=$("$TESS_WINE" cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')
installed_windows="$user_folder\\Programs\\Tessarine Utilities"
installed=$("$TESS_WINE" winepath -u "$installed_windows" | tr -d '\r')
start_menu=$("$TESS_WINE" winepath -u "$("$TESS_WINE" cmd /c 'echo %APPDATA%' | tr -d '\r')\\Microsoft\\Windows\\Start Menu\\Programs" | tr -d '\r')
rm -rf "$installed"

"$TESS_WINE" "$setup" /S /CurrentUser || fail "the installer failed"
for file in tessarine-run.exe tessarine-utilities.exe libmariadb.dll Qt6Widgets.dll platforms/qwindows.dll \
    uninstall.exe; do
    [ -f "$installed/$file" ] || fail "the installer did not put $file in $installed"
done
[ -f "$start_menu/Tessarine Utilities.lnk" ] || fail "no Start menu entry in $start_menu"
version_line=$(alone "$installed_windows\\tessarine-run.exe" --version | tr -d '\r')
[[ $version_line == *"$version"* ]] || fail "the installed runner said \"$version_line\", not its version $version"

# What the operator keeps beside the programs stays; the programs go.
echo "[kept]" >"$installed/utility.ini"
"$TESS_WINE" "$installed_windows\\uninstall.exe" /S /CurrentUser || fail "the uninstaller failed"
uninstalled() { [ ! -e "$installed/tessarine-run.exe" ] && [ ! -e "$installed/uninstall.exe" ]; }
wait_until 60 uninstalled || fail "the uninstaller left the programs in $installed"
[ -f "$installed/utility.ini" ] || fail "the uninstaller removed the operator's utility.ini"
[ ! -e "$start_menu/Tessarine Utilities.lnk" ] || fail "the uninstaller left the Start menu entry"
rm -rf "$installed"

(cd "$work" && unzip -q "$dist/$name.zip")
version_line=$(alone "$(cd "$work" && "$TESS_WINE" winepath -w "$work/$name/tessarine-run.exe" | tr -d '\r')" --version | tr -d '\r')
[[ $version_line == *"$version"* ]] || fail "the zip's runner said \"$version_line\", not its version $version"
echo "installer: installed for the user, ran, uninstalled; the zip's runner ran"
