#!/usr/bin/env bash
# Whole-program test: the real updater, pressed with the pointer under Xvfb, against the virtual
# monitor; one run per scenario, screenshots kept under BUILD_DIR/e2e/<scenario>/.
#   e2e.sh BUILD_DIR APP_PACKAGE LANG_PACKAGE
set -uo pipefail
build=$1
app=$2
lang=$3
drive="$(dirname "$0")/../../scripts/drive-updater.sh"
failures=0

fail() { echo "FAIL [$scenario]: $*"; failures=$((failures + 1)); }

run() {
  scenario=$1
  shift
  out="$build/e2e/$scenario"
  result=$("$drive" "$build" "$out" "$@")
  local status=$?
  echo "[$scenario] $result"
  # Also 1 when the program, closed after the end, did not exit with 0 (a leak under ASan).
  [ "$status" -eq 0 ] || fail "the driver exited with $status"
}

same_bytes() { cmp -s "$1" <(tail -c +"$(($3 + 1))" "$2"); }

run success
[ "$result" = "outcome: success" ] || fail "expected success"
[ ! -s "$out/boxes.txt" ] || fail "a box was shown: $(cat "$out/boxes.txt")"
grep -qx 'violations=0' "$out/dump/summary.txt" || fail "the monitor saw violations"
grep -qx 'closed-0=1' "$out/dump/summary.txt" || fail "application package not closed"
grep -qx 'closed-1=1' "$out/dump/summary.txt" || fail "language package not closed"
same_bytes "$out/dump/payload-0.bin" "$app" 128 || fail "application payload differs"
same_bytes "$out/dump/payload-1.bin" "$lang" 128 || fail "language payload differs"
cmp -s <(tail -c +5 "$out/dump/header-0.bin") <(head -c 128 "$app" | tail -c +5) \
  || fail "application header differs"

expect_box() {
  local text=$1
  shift
  run "$@"
  [ "$result" = "outcome: error box: $text" ] || fail "expected the box \"$text\""
  [ "$(wc -l <"$out/boxes.txt")" -eq 1 ] || fail "expected exactly one box"
  grep -qx "Error|$text" "$out/boxes.txt" || fail "box title or text differs: $(cat "$out/boxes.txt")"
}

expect_box "No device" no-device VMON_ABSENT=1
expect_box "Model does not match." wrong-model VMON_MODEL=0x13
expect_box "Communication failed." refused-frame VMON_FAULTS=5:refuse
expect_box "Can't connect to device." no-identity VMON_FAULTS=1:refuse

if [ "$failures" -ne 0 ]; then
  echo "$failures whole-program check(s) failed; screenshots in $build/e2e/"
  exit 1
fi
echo "all whole-program scenarios passed; screenshots in $build/e2e/"
