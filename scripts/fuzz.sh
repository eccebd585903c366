#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each for the given number of
# seconds (default 30). Exits non-zero on any finding; the reproducer is left in the build dir.
#   scripts/fuzz.sh [seconds]        FUZZ_BUILD_DIR: build dir (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
build=${FUZZ_BUILD_DIR:-build-fuzz}

scripts/install-deps.sh clang libclang-rt-14-dev

# A build dir of the earlier fuzz/-only project cannot be configured for the whole tree.
if [ -f "$build/CMakeCache.txt" ] &&
  ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$PWD" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi

# The whole project configured with clang, so the targets link the same libraries as the tests;
# every object is instrumented for libFuzzer's coverage, only the two targets are built.
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFUZZ_WITH_LIBFUZZER=ON \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link $sanitizers" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $sanitizers" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" -DCMAKE_SHARED_LINKER_FLAGS="$sanitizers" >/dev/null
cmake --build "$build" -j2 --target fuzz_package fuzz_device fuzz_release

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# target and the largest input worth trying: a package needs little more than its header, a
# transfer script a few frames' replies, a release two small packages and a manifest.
for run in fuzz_package:4096 fuzz_device:1024 fuzz_release:8192; do
  target=${run%%:*}
  maxlen=${run##*:}
  # New inputs go to the build dir; the seeds in the tree are only read.
  work="$build/corpus/$target"
  artifacts="$build/findings/$target/"
  mkdir -p "$work" "$artifacts"
  echo "== $target for ${seconds}s"
  "$build/bin/$target" -max_total_time="$seconds" -max_len="$maxlen" -error_exitcode=1 \
    -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts" "$work" "fuzz/corpus/$target"
done
echo "fuzzing: no findings"
