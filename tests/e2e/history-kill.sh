#!/usr/bin/env bash
# Whole-program test of the update history: the real executable, headless, is killed with SIGKILL in
# the middle of an update; its row must read as `interrupted`, and the next update is recorded
# normally beside it, as is each monitor of an `update --all`.
#   history-kill.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
exe="$build/bin/vantor-updater"
preload="$build/lib/libvmon-preload.so"
scratch=$(mktemp -d)
trap 'kill -KILL "$pid" 2>/dev/null; rm -rf "$scratch"' EXIT
pid=
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Never the user's own history, never a display.
export XDG_DATA_HOME="$scratch/data"
export LC_ALL=C.UTF-8 LANGUAGE= # the checks read the English texts
unset DISPLAY WAYLAND_DISPLAY

# Every `history` run must exit 0; the checks below read its output in subshells, so a bad status
# is noted in a file and counted at the end.
history_csv() {
  "$exe" history --csv 2>"$scratch/history.err"
  local status=$?
  [ "$status" -eq 0 ] ||
    echo "history --csv exited with $status: $(head -c 300 "$scratch/history.err")" >>"$scratch/history-failures"
}
# The value of a column in the n-th row (1 = newest) of `history --csv`; no field of these rows
# holds a comma or a quote.
field() {
  history_csv | tr -d '\r' | awk -F, -v row="$1" -v name="$2" '
    NR == 1 { for (i = 1; i <= NF; i++) if ($i == name) col = i; next }
    NR == row + 1 { print $col }'
}
rows() { history_csv | tr -d '\r' | tail -n +2 | grep -c .; }

# A slow bus: the update takes about 20 s, so it is surely in the middle when it is killed.
: >"$scratch/first.out"
env LD_PRELOAD="$preload" VMON_REPORT_INTERVAL_US=1000 "$exe" update >"$scratch/first.out" 2>&1 &
pid=$!
# In the middle: the identity is in the row and the application package is on its way. The bus
# model sets the pace, not the machine: the wait lasts as long as the update runs, and only a hang
# meets the ceiling.
readonly kMiddleCeilingS=120
deadline=$((SECONDS + kMiddleCeilingS))
while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
  if grep -q 'application package: [1-9]' "$scratch/first.out" &&
     [ "$(field 1 serial)" = VM2612160001 ]; then
    break
  fi
  sleep 0.1
done
[ "$(field 1 outcome)" = running ] || fail "no running row during the update: $(history_csv)"
# The shell's own "Killed" notice is no news here.
{
  kill -KILL "$pid" || fail "could not send SIGKILL to the updater"
  wait "$pid"
  status=$?
} 2>/dev/null
pid=
[ "$status" -eq 137 ] || fail "the updater was not killed by SIGKILL (status $status)"

[ "$(rows)" -eq 1 ] || fail "expected one row after the kill: $(history_csv)"
[ "$(field 1 outcome)" = interrupted ] || fail "the killed update reads as $(field 1 outcome)"
[ -z "$(field 1 finished)" ] || fail "the killed update has a finish time"
# How far it got: the progress written while it ran.
[ -n "$(field 1 app_last_frame)" ] && [ "$(field 1 app_bytes_sent)" -gt 0 ] ||
  fail "the killed update says nothing of how far it got: $(history_csv)"
[ "$(field 1 source)" = "command line" ] || fail "source is $(field 1 source)"
[ "$(field 1 firmware_before)" = V2.3.5 ] || fail "firmware before is $(field 1 firmware_before)"
"$exe" history >"$scratch/plain.out" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "history exited with $status: $(head -c 300 "$scratch/plain.out")"
grep -q 'VM2612160001.*interrupted' "$scratch/plain.out" || fail "the plain listing shows no interrupted row"

# The next update runs to its end and is recorded beside the interrupted one.
env LD_PRELOAD="$preload" "$exe" update >"$scratch/second.out" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "the next update exited with $status: $(tail -3 "$scratch/second.out")"
[ "$(rows)" -eq 2 ] || fail "expected two rows: $(history_csv)"
[ "$(field 1 outcome)" = ok ] || fail "the next update reads as $(field 1 outcome)"
[ "$(field 1 version_installed)" = V2.3.6 ] || fail "installed $(field 1 version_installed)"
[ "$(field 2 outcome)" = interrupted ] || fail "the killed update now reads as $(field 2 outcome)"
# Several monitors at once, one of them failing: one row each, none lost to the others' writes.
env LD_PRELOAD="$preload" VMON_COUNT=4 VMON_3_FAULTS=5:refuse "$exe" update --all \
  >"$scratch/all.out" 2>&1
status=$?
# The refused frame's result, 6, is the exit status of the whole run.
[ "$status" -eq 6 ] || fail "update --all exited with $status, expected 6: $(tail -3 "$scratch/all.out")"
[ "$(rows)" -eq 6 ] || fail "expected six rows after update --all: $(history_csv)"
serials=$(for row in 1 2 3 4; do field "$row" serial; done | sort | tr '\n' ' ')
[ "$serials" = "VM2612160001 VM2612160002 VM2612160003 VM2612160004 " ] ||
  fail "update --all recorded the monitors $serials"
for row in 1 2 3 4; do
  case "$(field "$row" serial):$(field "$row" outcome):$(field "$row" code)" in
  VM2612160003:failed:6 | VM261216000[124]:ok:0) ;;
  *) fail "row $row of update --all: $(history_csv | sed -n "$((row + 1))p")" ;;
  esac
done
if grep -qi 'not being recorded\|could not be used' "$scratch"/*.out; then
  fail "the updater said the history could not be written"
fi

if [ -s "$scratch/history-failures" ]; then
  fail "a history listing failed: $(sort -u "$scratch/history-failures")"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures history check(s) failed"
  exit 1
fi
echo "killed update reads as interrupted; the next one is recorded"
