#!/usr/bin/env bash
# Runs the planted race once per signal and passes only when ThreadSanitizer stopped each run with
# its exit code, 66, naming the planted slot. The report goes to this test's output, not to the
# sanitizer pass's log folder, where any report fails the pass.
#   expect-race.sh TSAN_PLANTED_RACE
set -uo pipefail
program=$1
failures=0
for signal in devinfo:onDevInfoChange report:onUpdateFinished; do
  mode=${signal%%:*} slot=${signal##*:}
  output=$(TSAN_OPTIONS="${TSAN_OPTIONS:-}:halt_on_error=1:exitcode=66:log_path=stderr" \
    "$program" "$mode" 2>&1)
  status=$?
  if [ "$status" -ne 66 ]; then
    echo "FAIL [$mode]: exit status $status, expected 66 (TSan stopping the run)"
    failures=$((failures + 1))
  elif ! grep -q "WARNING: ThreadSanitizer: data race" <<<"$output" ||
    ! grep -q "Receiver::$slot" <<<"$output"; then
    echo "FAIL [$mode]: exit 66 without a data race report naming Receiver::$slot"
    failures=$((failures + 1))
  else
    echo "[$mode] TSan stopped the run on the race in Receiver::$slot"
  fi
  [ "$failures" -eq 0 ] || printf '%s\n' "$output" | head -n 60
done
[ "$failures" -eq 0 ]
