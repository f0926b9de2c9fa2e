#!/usr/bin/env bash
# The Debian package: cpack -G DEB from the build folder, unpacked into a scratch root, holds both
# programs, the desktop entry, the icon and the manual page; the unpacked tessarine-run runs and
# names its version, and its manual page formats without warnings.
# Usage: package.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
fail_prefix=package
source "$(dirname "$0")/lib/shell.sh"
work=$(mktemp -d /tmp/tess-package.XXXXXX)
on_exit rm -rf "$work"

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/out/*.deb)
[ "$(wc -l <<<"$deb")" = 1 ] || fail "expected one .deb, found: $deb"

# The package's own description: its name, version and the libraries it depends on.
info=$(dpkg-deb --info "$deb")
grep -q "^ Package: tessarine-utilities$" <<<"$info" || fail "wrong package name: $info"
grep -q "^ Version: $version$" <<<"$info" || fail "wrong version: $info"
grep -qE "^ Depends: .*libmariadb3" <<<"$info" || fail "no dependency on the client library: $info"

dpkg-deb -x "$deb" "$work/root"
for file in usr/bin/tessarine-run usr/bin/tessarine-utilities usr/share/applications/tessarine-utilities.desktop \
    usr/share/icons/hicolor/scalable/apps/tessarine-utilities.svg usr/share/man/man1/tessarine-run.1; do
    [ -f "$work/root/$file" ] || fail "$file is missing from the package"
done
[ "$("$work/root/usr/bin/tessarine-run" --version)" = "tessarine-run (Tessarine Utilities) $version" ] ||
    fail "the installed tessarine-run does not name its version"
grep -qx "Exec=tessarine-utilities" "$work/root/usr/share/applications/tessarine-utilities.desktop" ||
    fail "the desktop entry does not start the window"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$work/root/usr/share/applications/tessarine-utilities.desktop" || fail "the desktop entry is not valid"
fi
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$work/root/usr/share/man/man1/tessarine-run.1" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "the manual page has warnings: $warnings"
echo "package: $(basename "$deb") holds both programs, the desktop entry, the icon and the manual page"
