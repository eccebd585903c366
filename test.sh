#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"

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
