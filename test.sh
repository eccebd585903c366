#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"

# The full run: a test that needs something scripts/install-deps.sh installs fails when it is
# missing instead of skipping (cmake/UpdaterTesting.cmake, tests/support/testpolicy.h).
export UPDATER_REQUIRE_ALL_TESTS=1

scripts/install-deps.sh
scripts/check-format.sh

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_WARNINGS_AS_ERRORS=ON
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600

# The same sources on Qt 6: its unit, whole-program, command-line and package tests. The kernel
# path and the benchmarks' quick run do not depend on the Qt major; the sanitizers and the fuzzers
# run once, below.
build6=${BUILD6_DIR:-build-qt6}
cmake -S . -B "$build6" -DUPDATER_QT_MAJOR=6 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DUPDATER_WARNINGS_AS_ERRORS=ON
cmake --build "$build6" -j"$(nproc)"
ctest --test-dir "$build6" --output-on-failure -j"$(nproc)" --timeout 600 -LE '^(kernel|bench)$'

# The same suite under AddressSanitizer + UBSan, the threaded tests under ThreadSanitizer, and a
# bounded fuzzing run of the package loader and the device dialogue (docs/reliability.md).
scripts/sanitizers.sh
scripts/fuzz.sh 30

# Windows: cross-built with MinGW-w64 against the prefix scripts/windows/build-prefix.sh makes
# (an hour of CPU, so never built here: unpacked from ../shared/windows-prefix.tar.xz when the cache
# has none), its tests run under wine, the windows shown, the installer and the zip signed and tried
# under wine. Not optional: without a prefix the run fails, and so does a prefix that differs from
# what build-prefix.sh builds now.
windows_prefix="${VANTOR_WINDOWS_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/vantor-updater/windows-prefix}"
windows_pack=../shared/windows-prefix.tar.xz
if [ ! -f "$windows_prefix/vantor-prefix.txt" ] && [ -f "$windows_pack" ]; then
  VANTOR_WINDOWS_PREFIX="$windows_prefix" scripts/windows/build-prefix.sh --from "$windows_pack"
fi
if [ ! -f "$windows_prefix/vantor-prefix.txt" ]; then
  echo "Windows stage: FAILED: no Windows prefix at $windows_prefix (VANTOR_WINDOWS_PREFIX) and" >&2
  echo "no $windows_pack to unpack; scripts/windows/build-prefix.sh builds one (README, Windows)." >&2
  exit 1
fi
VANTOR_WINDOWS_PREFIX="$windows_prefix" scripts/windows/test.sh
echo "Windows stage: passed (prefix $windows_prefix)"
