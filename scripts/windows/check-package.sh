#!/usr/bin/env bash
# Tries the Windows packages in a fresh wine prefix of their own: the installer silently, the
# installed program's `info`, the uninstaller silently and that nothing is left behind; then the
# zip unpacked and its program's `info`.
#   scripts/windows/check-package.sh vantor-updater-setup.exe vantor-updater-X-windows-x86_64.zip
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
setup="$(realpath "$1")"
zip="$(realpath "$2")"

scratch="$(mktemp -d)"
trap 'WINEPREFIX="$scratch/wine" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$scratch"' EXIT
export WINEPREFIX="$scratch/wine"
run() { "$here/wine-run.sh" "$@"; }
settle() { /usr/lib/wine/wineserver -w; } # every wine process gone, the registry written out
fail() { echo "check-package: FAIL: $*" >&2; exit 1; }
# expect_info TEXT PROGRAM ARGS...: the program ends with 0 and its output holds TEXT.
expect_info() {
  local text="$1" out code=0
  shift
  out="$(run "$@" 2>&1)" || code=$?
  echo "$out"
  [ "$code" = 0 ] || fail "$* exited with $code"
  grep -qF -- "$text" <<<"$out" || fail "$* printed no $text"
}
# Everything in the Windows drive and the registry, less what wine itself keeps changing.
snapshot() {
  (cd "$WINEPREFIX/drive_c" && find . -path ./windows -prune -o -path '*/Temp' -prune -o -print | sort)
  grep -h '^\[' "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" | sed 's/\] [0-9]*$/]/' | sort
}

started=$SECONDS
run cmd /c exit 0 # makes the prefix
settle
snapshot >"$scratch/before"

installed="$WINEPREFIX/drive_c/Program Files/Vantor/Updater"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Vantor updater.lnk"
run "$setup" /S
settle
[ -f "$installed/vantor-updater.exe" ] || fail "installer put no vantor-updater.exe in Program Files"
[ -f "$installed/Uninstall.exe" ] || fail "installer wrote no uninstaller"
[ -f "$menu" ] || fail "no Start-menu entry for all users"
grep -q 'Uninstall\\\\VantorUpdater\]' "$WINEPREFIX/system.reg" || fail "no Apps & features entry"
echo "installed: $(ls "$installed" | tr '\n' ' ')"

expect_info 'Application package:' 'C:\Program Files\Vantor\Updater\vantor-updater.exe' info

run 'C:\Program Files\Vantor\Updater\Uninstall.exe' /S
settle
[ ! -e "$installed" ] || fail "uninstaller left $(ls -A "$installed")"
snapshot >"$scratch/after"
if ! diff -u "$scratch/before" "$scratch/after"; then
  fail "the uninstall left the above behind"
fi
echo "installer: install, info, uninstall: nothing left behind"

mkdir -p "$WINEPREFIX/drive_c/unzipped"
unzip -q "$zip" -d "$WINEPREFIX/drive_c/unzipped"
expect_info '"package"' 'C:\unzipped\vantor-updater.exe' info --json
echo "zip: info --json runs"
echo "check-package: passed in $((SECONDS - started)) s"
