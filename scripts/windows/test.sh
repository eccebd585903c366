#!/usr/bin/env bash
# The Windows stage: cross-builds the program and its tests against the prefix, runs the tests
# under wine, checks the executable's resources, shows the windows under wine and Xvfb, and builds,
# signs and tries the installer and the zip. Each step's time goes to the log.
#   scripts/windows/test.sh     (VANTOR_WINDOWS_PREFIX, VANTOR_WINDOWS_BUILD as for build.sh)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/paths.sh"
export VANTOR_WINDOWS_PREFIX="$prefix" VANTOR_WINDOWS_BUILD="$build"

"$root/scripts/install-deps.sh" g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64 \
  nsis icoutils zip unzip xvfb xauth xdotool imagemagick osslsigncode locales fonts-noto-cjk

kTestTimeoutS=180 # per test: a hang fails its test instead of blocking the stage

step() { printf '== windows: %s (%d s so far)\n' "$1" "$SECONDS"; }

step "the prefix's scripts"
"$root/tests/windows/prefix-scripts.sh" "$prefix"
step "build"
"$here/build.sh"
step "tests under wine"
"$here/wine-run.sh" cmd /c exit 0 # the wine prefix, once, before the tests start side by side
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout "$kTestTimeoutS"
step "resources of vantor-updater.exe"
"$here/check-resources.sh" "$build/bin/vantor-updater.exe"
step "the windows under wine"
mkdir -p "$build/screenshots"
"$here/screenshot.sh" "$build/screenshots/window-windows-en.png"
"$here/screenshot.sh" "$build/screenshots/window-windows-ja.png" --language ja
"$here/screenshot.sh" "$build/screenshots/bench-report-windows-ja.png" --language ja --report
step "installer and zip, signed"
"$root/tests/windows/signed-packages.sh"
step "done"
