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

# The same suite under AddressSanitizer + UBSan, the threaded tests under ThreadSanitizer, and a
# bounded fuzzing run of the package loader and the device dialogue (docs/reliability.md).
scripts/sanitizers.sh
scripts/fuzz.sh 30
