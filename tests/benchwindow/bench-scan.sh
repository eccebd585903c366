#!/usr/bin/env bash
# The real program's bench window under Xvfb as a technician with a keyboard-wedge scanner uses
# it: the label is typed through XTEST (xdotool type, then Return) into whatever has the keyboard.
#   1. `bench --auto --scan-required`, two units waiting for their labels: the first one's label
#      starts its update at once; a label that is not the second unit's turns its row red, sends
#      it nothing of an update and leaves a row of its own (code 12) in the record.
#   2. A bench locked by the system's settings: the keys that would change the automatic mode,
#      the sound, the station and the release change nothing, and the next unit is updated under
#      the station and in the mode the settings gave.
# Screenshots kept in BUILD_DIR/e2e/bench-scan/.
#   bench-scan.sh BUILD_DIR APP_PACKAGE LANG_PACKAGE
set -uo pipefail
build=$1
app=$2
lang=$3
if [ -z "${BENCH_E2E_DISPLAY:-}" ]; then
  BENCH_E2E_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" "$0" "$@"
fi
out="$build/e2e/bench-scan"
rm -rf "$out"
mkdir -p "$out/locks"
mkdir -m 700 "$out/run"
readonly kTimeoutS=60
# The failed row's colour (BenchTableModel's kFailedColour).
readonly kRed='#F6C6C6'

trap '[ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null; wait' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

export LC_ALL=C.UTF-8 LANGUAGE= XDG_RUNTIME_DIR="$out/run" VANTOR_LOCK_DIR="$out/locks"
preload="$build/lib/libvmon-preload.so${LD_PRELOAD:+:$LD_PRELOAD}"

# Waits until the command succeeds, up to kTimeoutS.
wait_for() {
  local deadline=$((SECONDS + kTimeoutS))
  until "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.3
  done
}
updated() { grep -qx 'closed-1=1' "$1/summary.txt" 2>/dev/null; }
starts() { grep -c '^request=start' "$1/summary.txt" 2>/dev/null; }
history() { "$build/bin/vantor-updater" history --json 2>/dev/null; }
rows_matching() { history | tr -d ' ' | grep -o "$1" | wc -l; }
has_rows() { [ "$(rows_matching "$1")" -ge "$2" ]; }
focus_window() {
  window=$(xdotool search --sync --pid "$app_pid" --onlyvisible --name 'Bench$' | head -n 1)
  [ -n "$window" ] && xdotool windowfocus --sync "$window" 2>/dev/null
}
close_window() {
  "$build/bin/e2e-closewindow" "$window" || fail "could not close the window"
  for _ in $(seq 150); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$app_pid" 2>/dev/null; then
    fail "the updater was still running after its window was closed"
  else
    wait "$app_pid" || fail "the updater exited with $?"
  fi
  app_pid=""
}

# 1. Two units waiting for their labels.
scan="$out/scan"
export XDG_DATA_HOME="$scan/data" XDG_CONFIG_HOME="$scan/config" XDG_CONFIG_DIRS="$scan/system"
env LD_PRELOAD="$preload" VMON_COUNT=2 VMON_REPORT_INTERVAL_US=100 VMON_DUMP_DIR="$scan/dump" \
  "$build/bin/vantor-updater" bench --auto --scan-required --work-order WO-4711 \
  --operator op-e2e --station e2e-station -geometry 1280x720+0+0 >"$scan.log" 2>&1 &
app_pid=$!
focus_window || fail "no visible bench window"
sleep 2 # both units listed and read
[ "$(starts "$scan/dump/1")" -eq 0 ] && [ "$(starts "$scan/dump/2")" -eq 0 ] ||
  fail "an update started before any label was scanned"

# The first unit's label: its update runs at once (--auto).
xdotool type --delay 30 VM2612160001
xdotool key Return
wait_for updated "$scan/dump/1" || fail "the unit whose label was scanned was not updated"
[ "$(starts "$scan/dump/2")" -eq 0 ] || fail "the unit still waiting for its label got an update"

# A label that is nobody's: the unit waiting gets nothing, its row is red and recorded.
xdotool type --delay 30 VM2612169999
xdotool key Return
wait_for has_rows '"code":12' 1 || fail "no row with code 12 for the wrong label"
sleep 1 # the row's repaint
import -window root "$out/bench-scan-mismatch.png" 2>/dev/null
[ "$(starts "$scan/dump/2")" -eq 0 ] || fail "the unit with the wrong label got an update"
summary2="$scan/dump/2/summary.txt"
grep -qx 'violations=0' "$summary2" || fail "the unit with the wrong label saw violations"
convert "$out/bench-scan-mismatch.png" -format %c histogram:info:- 2>/dev/null |
  grep -qi "$kRed" || fail "no red row on the screen after the wrong label"
history >"$out/scan-history.json"
mismatch=$(tr -d ' \n' <"$out/scan-history.json" | grep -o '{[^{}]*"code":12[^{}]*}')
grep -q '"serial":"VM2612160002"' <<<"$mismatch" || fail "the code-12 row is not the waiting unit's"
grep -q 'VM2612169999' <<<"$mismatch" || fail "the code-12 row does not name the label scanned"
[ "$(rows_matching '"work_order":"WO-4711"')" -eq 2 ] ||
  fail "not every row names the work order"
# The right label lets it go.
xdotool type --delay 30 VM2612160002
xdotool key Return
wait_for updated "$scan/dump/2" || fail "the right label did not let the second unit go"
close_window

# 2. A bench locked by the system's settings.
locked="$out/locked"
mkdir -p "$locked/system/vantor-updater"
printf '[bench]\nlocked=true\n' >"$locked/system/vantor-updater/vantor-updater.conf"
export XDG_DATA_HOME="$locked/data" XDG_CONFIG_HOME="$locked/config" XDG_CONFIG_DIRS="$locked/system"
env LD_PRELOAD="$preload" VMON_COUNT=1 VMON_APPEAR_MS=8000 VMON_REPORT_INTERVAL_US=100 \
  VMON_DUMP_DIR="$locked/dump" "$build/bin/vantor-updater" bench --auto --operator op-e2e \
  --station e2e-station -geometry 1280x720+0+0 >"$locked.log" 2>&1 &
app_pid=$!
focus_window || fail "no visible locked bench window"
# The automatic mode, the sound, the release, then the station: each by its key, as a person would.
xdotool key alt+p
xdotool key alt+s
xdotool key alt+l
sleep 1
[ -z "$(xdotool search --onlyvisible --name 'Load release' 2>/dev/null)" ] ||
  fail "the locked bench opened the release dialog"
xdotool key alt+t
xdotool type --delay 30 hijacked
xdotool key Tab
sleep 0.5
import -window root "$out/bench-locked.png" 2>/dev/null
grep -qs 'hijacked\|sound' "$locked/config/vantor-updater/bench.conf" &&
  fail "the locked bench kept a change: $(cat "$locked/config/vantor-updater/bench.conf")"
# Still in the automatic mode, under the station it was given.
wait_for updated "$locked/dump/1" || fail "the locked bench's automatic mode was turned off"
wait_for has_rows '"station":"e2e-station"' 1 || fail "the row does not name the station given"
[ "$(rows_matching 'hijacked')" -eq 0 ] || fail "a row names the station typed into a locked bench"
close_window

if [ "$failures" -ne 0 ]; then
  echo "$failures bench scan check(s) failed; see $out"
  exit 1
fi
echo "bench scan: the right label starts the update, a wrong one sends nothing and is recorded;" \
  "the locked bench kept its settings"
