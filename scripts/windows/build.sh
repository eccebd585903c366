#!/usr/bin/env bash
# Cross-builds the Windows program (one static vantor-updater.exe) and the Windows tests against
# the prefix from scripts/windows/build-prefix.sh.
#
#   scripts/windows/build.sh [cmake --build arguments...]   e.g. --target vantor-updater
#
#   VANTOR_WINDOWS_PREFIX  the prefix (default ~/.cache/vantor-updater/windows-prefix)
#   VANTOR_WINDOWS_BUILD   the build folder (default build-windows in the tree)
#   JOBS                   parallel compilers (default 2), each at the lowest priority
# The tests then run under wine: ctest --test-dir build-windows (scripts/windows/test.sh).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/paths.sh"

if [ ! -f "$prefix/vantor-prefix.txt" ]; then
  echo "build: no Windows prefix at $prefix; run scripts/windows/build-prefix.sh first" >&2
  exit 1
fi
# A prefix from an older build-prefix.sh is refused, not built against.
"$here/check-prefix.sh" "$prefix" >/dev/null

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S "$root" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DVANTOR_WINDOWS_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DUPDATER_WARNINGS_AS_ERRORS=ON \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$here/wine-run.sh" \
  "${launcher[@]}" >/dev/null
nice -n 19 cmake --build "$build" -j"$jobs" "$@"
