#!/usr/bin/env bash
# SIGTERM in the middle of an update, sent to the real program in a virtual X display with virtual
# monitors preloaded, as a logout or a shutdown sends it. What runs is finished byte for byte and
# recorded as ok, no box is shown, and the program then ends with 0. What each run leaves is under
# BUILD_DIR/e2e/signal-<case>/.
#   signals.sh CASE BUILD_DIR APP_PACKAGE LANG_PACKAGE
#
# seed    the window without arguments: its start button pressed, SIGTERM once its update runs
# bench   `bench --auto` with two monitors: SIGTERM once both updates run
set -uo pipefail
edge=$1
build=$(cd "$2" && pwd)
app=$3
lang=$4
out="$build/e2e/signal-$edge"
rm -rf "$out"
mkdir -p "$out/dump" "$out/locks"
chmod 700 "$out" # it is the runtime directory too

# Ceilings that only a program that hangs reaches: each wait ends as soon as what it waits for
# happens, or the program ends. The machine may be shared and busy, so they are no guess of speed.
readonly kStartTimeoutS=120
readonly kRunningTimeoutS=120
readonly kFinishTimeoutS=300
# A bus this slow keeps each update on the wire for several seconds: the signal finds it running.
readonly kReportIntervalUs=300
# The start button's centre in window coordinates (the window is fixed at 634 x 420).
readonly kButtonX=540
readonly kButtonY=292

failures=0
fail() {
  echo "FAIL [$edge]: $*"
  failures=$((failures + 1))
}

cleanup() {
  [ -n "${app_pid:-}" ] && kill -KILL "$app_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Xvfb picks a free display itself and names it once it accepts connections.
mkfifo "$out/display"
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$out/display" >/dev/null 2>&1 &
xvfb_pid=$!
display_number=""
read -r -t "$kStartTimeoutS" display_number <"$out/display" || true
rm -f "$out/display"
[ -n "$display_number" ] || {
  echo "Xvfb did not start"
  exit 1
}
export DISPLAY=":$display_number"

export LC_ALL=C.UTF-8 LANGUAGE= XDG_RUNTIME_DIR="$out" XDG_DATA_HOME="$out/data" \
  XDG_CONFIG_HOME="$out/config" VANTOR_LOCK_DIR="$out/locks"
preload="$build/lib/libvmon-preload.so:$build/lib/libe2e-boxwatch.so${LD_PRELOAD:+:$LD_PRELOAD}"

# bash reaps its ended children as they end, so this is false once the program has ended.
running() { kill -0 "$app_pid" 2>/dev/null; }

# Waits for the window whose title ends with $1.
find_window() {
  window=""
  local deadline=$((SECONDS + kStartTimeoutS))
  while [ -z "$window" ] && [ "$SECONDS" -lt "$deadline" ] && running; do
    window=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] || sleep 0.1
  done
  [ -n "$window" ] || {
    echo "the updater's window did not appear"
    cat "$out/updater.log"
    exit 1
  }
}

history_json() { "$build/bin/vantor-updater" history --json 2>/dev/null; }
count() { grep -oE "\"$1\": ?\"$2\"" | wc -l; }

# Waits until the history holds $1 rows of updates on the wire: their sessions have started.
wait_running() {
  local deadline=$((SECONDS + kRunningTimeoutS))
  while [ "$SECONDS" -lt "$deadline" ] && running; do
    [ "$(history_json | count outcome running)" -ge "$1" ] && return 0
    sleep 0.1
  done
  fail "$1 running update(s) did not show in the history"
  return 1
}

same_bytes() { cmp -s "$1" <(tail -c +"$(($3 + 1))" "$2"); }

# Monitor dump folder $1 holds both packages whole and closed.
check_monitor() {
  local dump=$1 name=$2
  grep -qx 'violations=0' "$dump/summary.txt" || fail "$name saw violations"
  grep -qx 'closed-0=1' "$dump/summary.txt" || fail "$name: application package not closed"
  grep -qx 'closed-1=1' "$dump/summary.txt" || fail "$name: language package not closed"
  same_bytes "$dump/payload-0.bin" "$app" 128 || fail "$name: application payload differs"
  same_bytes "$dump/payload-1.bin" "$lang" 128 || fail "$name: language payload differs"
}

case "$edge" in
seed)
  monitors=1
  env VMON_REPORT_INTERVAL_US="$kReportIntervalUs" VMON_DUMP_DIR="$out/dump" \
    E2E_BOX_LOG="$out/boxes.txt" LD_PRELOAD="$preload" \
    "$build/bin/vantor-updater" >"$out/updater.log" 2>&1 &
  app_pid=$!
  find_window 'Updater$'
  xdotool mousemove --window "$window" "$kButtonX" "$kButtonY" click 1
  ;;
bench)
  monitors=2
  env VMON_COUNT=2 VMON_REPORT_INTERVAL_US="$kReportIntervalUs" VMON_DUMP_DIR="$out/dump" \
    E2E_BOX_LOG="$out/boxes.txt" LD_PRELOAD="$preload" \
    "$build/bin/vantor-updater" bench --auto --operator op-e2e --station e2e-station \
    >"$out/updater.log" 2>&1 &
  app_pid=$!
  find_window 'Bench$'
  ;;
*)
  echo "unknown case $edge"
  exit 2
  ;;
esac

if wait_running "$monitors"; then
  import -window root "$out/before.png" 2>/dev/null || true
  kill -TERM "$app_pid"
  deadline=$((SECONDS + kFinishTimeoutS))
  while running && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
  if running; then
    fail "still running ${kFinishTimeoutS}s after SIGTERM"
  else
    wait "$app_pid"
    status=$?
    app_pid=""
    [ "$status" -eq 0 ] || fail "exit status $status after SIGTERM (143: it ended at once)"
  fi
fi

grep -q 'SIGTERM received: an update is still running' "$out/updater.log" ||
  fail "the program did not say that it finishes the update first"
[ ! -s "$out/boxes.txt" ] || fail "a box was shown: $(cat "$out/boxes.txt")"
if [ "$edge" = seed ]; then
  check_monitor "$out/dump" "the monitor"
else
  for k in 1 2; do check_monitor "$out/dump/$k" "monitor $k"; done
fi
history=$(history_json)
echo "$history" >"$out/history.json"
[ "$(echo "$history" | count outcome ok)" -eq "$monitors" ] ||
  fail "expected $monitors ok row(s) in the history: $history"
[ "$(echo "$history" | grep -cE '"outcome": ?"')" -eq "$monitors" ] ||
  fail "expected $monitors row(s) in the history in all: $history"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; see $out"
  tail -n 20 "$out/updater.log"
  exit 1
fi
echo "SIGTERM mid-update ($edge): $monitors monitor(s) finished byte for byte, rows ok, exit 0"
