#!/usr/bin/env bash
# Sanitizer runs: the test suite under AddressSanitizer + UndefinedBehaviorSanitizer, then the tests
# labelled "threaded" under ThreadSanitizer. Tests are picked by their CTest labels
# (cmake/UpdaterTesting.cmake). Exits non-zero on any report.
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

# Every sanitizer report goes to a log file (log_path) besides failing its program: a test that
# accepts its program's exit code, or a program started by a test whose status nobody reads, would
# otherwise let a report pass. Any log left after a run fails this script.
fresh_logs() {
  rm -rf "$1"
  mkdir -p "$1"
}
check_logs() {
  local logs=$1 found=0 log
  for log in "$logs"/*; do
    [ -s "$log" ] || continue
    found=1
    echo "---- sanitizer report: $log"
    head -n 200 "$log"
  done
  if [ "$found" -ne 0 ]; then
    echo "sanitizers: the reports above were written during the run (logs in $logs)" >&2
    return 1
  fi
}
# ctest's status is reported after the logs, so a failing run still shows them.
run_and_check() {
  local logs=$1 status=0
  shift
  "$@" || status=$?
  check_logs "$logs" || status=1
  return "$status"
}

# -O1 and line tables only (-g1) keep the builds and the runs short enough for a two-core
# machine; frame pointers keep the stacks in reports whole.
configure() {
  local dir=$1 flags=$2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DUPDATER_WARNINGS_AS_ERRORS=ON \
    -DCMAKE_C_FLAGS="$flags -O1 -g1" -DCMAKE_CXX_FLAGS="$flags -O1 -g1" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags"
}

if [ "$what" != tsan ]; then
  dir=${ASAN_BUILD_DIR:-build-asan}
  configure "$dir" "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  # Everything a sanitized build can hold (tests/kernel leaves itself out: its guest helper links
  # -static). Left out of the run, by label:
  #  - kernel: a whole qemu guest, which stays with the plain build;
  #  - bench: the benchmarks count allocations with their own allocator hooks, which fight ASan's;
  #  - package: package_deb builds a .deb from an install of every target.
  cmake --build "$dir" -j"$jobs"
  # The preload tests put the virtual monitor's library in front of the sanitizer runtime;
  # verify_asan_link_order=0 lets ASan start anyway (the runtime is still linked into the program).
  # Full stacks on allocation let the leak suppressions name the library that leaked.
  logs=$root/$dir/sanitizer-logs
  fresh_logs "$logs"
  ASAN_OPTIONS=abort_on_error=1:halt_on_error=1:detect_leaks=1:verify_asan_link_order=0:fast_unwind_on_malloc=0:log_path=$logs/asan \
    LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0:log_path=$logs/lsan \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=$logs/ubsan \
    run_and_check "$logs" \
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600 -LE '^(kernel|bench|package)$'
fi

if [ "$what" != asan ]; then
  dir=${TSAN_BUILD_DIR:-build-tsan}
  configure "$dir" "-fsanitize=thread"
  # Only the tests that start threads, each built by the target of its own name.
  mapfile -t tests < <(ctest --test-dir "$dir" -N -L '^threaded$' | sed -n 's/^ *Test *#[0-9]*: //p')
  if [ "${#tests[@]}" -eq 0 ]; then
    echo "no test is labelled threaded" >&2
    exit 1
  fi
  cmake --build "$dir" -j"$jobs" --target "${tests[@]}"
  # Debian's Qt is not built with TSan: what it does inside its own code is left alone
  # (ignore_noninstrumented_modules), and the one hand-over that rests on its event queue is in
  # tsan.supp. The longest history (history_size=7) lets TSan restore the copying side's stack
  # of a queued argument, which is what those entries match.
  logs=$root/$dir/sanitizer-logs
  fresh_logs "$logs"
  TSAN_OPTIONS="history_size=7:halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$root/scripts/tsan.supp:log_path=$logs/tsan" \
    run_and_check "$logs" \
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600 -L '^threaded$'
fi
echo "sanitizers: no reports"
