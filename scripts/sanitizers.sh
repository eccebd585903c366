#!/usr/bin/env bash
# Sanitizer runs: the whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer, then
# the tests that start threads under ThreadSanitizer. Exits non-zero on any report.
#   scripts/sanitizers.sh [asan|tsan|all]     ASAN_BUILD_DIR (build-asan), TSAN_BUILD_DIR (build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

what=${1:-all}
jobs=${SANITIZER_JOBS:-2}
case "$what" in asan | tsan | all) ;; *)
  echo "usage: $0 [asan|tsan|all]" >&2
  exit 2
  ;;
esac

scripts/install-deps.sh

builtin_targets="all|clean|depend|edit_cache|rebuild_cache|install.*|list_install_components|package.*|test"

# -O1 keeps the builds and the runs short enough for a two-core machine; frame pointers keep the
# stacks in reports whole.
configure() {
  local dir=$1 flags=$2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DUPDATER_WARNINGS_AS_ERRORS=ON \
    -DCMAKE_C_FLAGS="$flags -O1 -g" -DCMAKE_CXX_FLAGS="$flags -O1 -g" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags"
}

if [ "$what" != tsan ]; then
  dir=${ASAN_BUILD_DIR:-build-asan}
  configure "$dir" "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  # The guest-side helper of the kernel test links with -static, which ASan cannot; the kernel
  # test runs a whole qemu guest anyway and is left to the plain build.
  mapfile -t targets < <(cmake --build "$dir" --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p' |
    grep -vxE "$builtin_targets|.*_autogen|uhidmonitor|tst_kernelhidpath")
  cmake --build "$dir" -j"$jobs" --target "${targets[@]}"
  # The preload tests put the virtual monitor's library in front of the sanitizer runtime;
  # verify_asan_link_order=0 lets ASan start anyway (the runtime is still linked into the program).
  ASAN_OPTIONS=abort_on_error=1:halt_on_error=1:detect_leaks=1:verify_asan_link_order=0:suppressions=$root/scripts/asan.supp \
    LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600 -E '^kernel_hid_path$'
fi

if [ "$what" != asan ]; then
  dir=${TSAN_BUILD_DIR:-build-tsan}
  configure "$dir" "-fsanitize=thread"
  # Only the tests that run more than one thread; the window test joins once it exists.
  tests=(tst_singleton tst_vantordevice tst_faultmatrix)
  if cmake --build "$dir" --target help | grep -qw tst_mainwindow; then
    tests+=(tst_mainwindow)
  fi
  cmake --build "$dir" -j"$jobs" --target "${tests[@]}"
  pattern="^($(
    IFS='|'
    echo "${tests[*]}"
  ))\$"
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp" \
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600 -R "$pattern"
fi
echo "sanitizers: no reports"
