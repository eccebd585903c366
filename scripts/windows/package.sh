#!/usr/bin/env bash
# Builds what a Windows user gets: vantor-updater-setup.exe (NSIS: per-machine install, Start-menu
# entry, uninstaller) and a plain zip of the executable, then tries both under wine
# (scripts/windows/check-package.sh) unless --no-test is given.
#
#   scripts/windows/package.sh [--no-test]
# Output in build-windows/dist (VANTOR_WINDOWS_BUILD/dist). Needs the prefix (build-prefix.sh).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/paths.sh"
dist="$build/dist"
test=1
[ "${1:-}" = "--no-test" ] && test=0

"$root/scripts/install-deps.sh" nsis zip unzip wine64 icoutils

"$here/build.sh" --target vantor-updater
version="$(sed -n 's/^project(vantor-updater VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[ -n "$version" ] || { echo "package: no version in CMakeLists.txt" >&2; exit 1; }

rm -rf "$dist"
mkdir -p "$dist/stage"
# The release build carries no debug information; stripping drops the symbol table as well.
x86_64-w64-mingw32-strip -o "$dist/stage/vantor-updater.exe" "$build/bin/vantor-updater.exe"
"$here/check-resources.sh" "$dist/stage/vantor-updater.exe"

makensis -V2 -DVERSION="$version" -DEXE="$dist/stage/vantor-updater.exe" \
  -DOUTFILE="$dist/vantor-updater-setup.exe" "$root/packaging/windows/vantor-updater.nsi"
zip_name="vantor-updater-$version-windows-x86_64.zip"
(cd "$dist/stage" && zip -q -9 -X "../$zip_name" vantor-updater.exe)
rm -rf "$dist/stage"
ls -l "$dist"

if [ "$test" = 1 ]; then
  "$here/check-package.sh" "$dist/vantor-updater-setup.exe" "$dist/$zip_name"
fi
