#!/usr/bin/env bash
# Program-level edge cases of the real updater in a virtual X display with no window manager, one
# case per run; what each run leaves is under BUILD_DIR/e2e/edge-<case>/.
#   edges.sh CASE BUILD_DIR BAD_APP_UPDATER CLOSEWINDOW
#
# close-without-press      the malformed-package variant, started and closed: exit status 0 and no
#                          package read (the loader logs every package it refuses, and the variant's
#                          application package is always refused: no such line means no load)
# close-after-update       the shipped build, closed after a whole update: exit status 0, no
#                          "QThread: Destroyed while thread is still running", and the worker thread
#                          gone before main returned (recorded by the preloaded thread witness)
# press-after-failed-load  the variant, pressed twice: "File format error." both times, but the
#                          refusal logged once, so the second press used the set loaded by the first
set -uo pipefail
edge=$1
build=$(cd "$2" && pwd)
bad_app_updater=$3
closewindow=$4
out="$build/e2e/edge-$edge"
rm -rf "$out"
mkdir -p "$out/dump"
chmod 700 "$out" # it is the runtime directory too

readonly kStartTimeoutS=20
readonly kBoxTimeoutS=10
readonly kExitTimeoutS=15
readonly kUpdateTimeoutS=60
# The start button's centre in window coordinates (the window is fixed at 634 x 420).
readonly kButtonX=540
readonly kButtonY=292
readonly kFormatError="Error|File format error."

failures=0
fail() {
  echo "FAIL [$edge]: $*"
  failures=$((failures + 1))
}

cleanup() {
  [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Xvfb picks a free display itself and names it once it accepts connections: a number chosen here
# could be taken by another server between the check and the start.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$out/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$out/display" ] && break
  sleep 0.1
done
[ -s "$out/display" ] || {
  echo "Xvfb did not start"
  exit 1
}
export DISPLAY=":$(head -n 1 "$out/display")"

# Starts the updater (the executable, then NAME=value settings) and waits for its window.
launch() {
  local exe=$1
  shift
  env LC_ALL=C.UTF-8 XDG_RUNTIME_DIR="$out" XDG_DATA_HOME="$out/data" E2E_BOX_LOG="$out/boxes.txt" \
    E2E_THREAD_LOG="$out/threads.txt" QT_LOGGING_RULES="vantor.package.info=true" \
    VMON_DUMP_DIR="$out/dump" "$@" \
    LD_PRELOAD="$build/lib/libvmon-preload.so:$build/lib/libe2e-boxwatch.so" \
    "$exe" >"$out/stdout.log" 2>"$out/stderr.log" &
  app_pid=$!
  window=$(timeout "$kStartTimeoutS" xdotool search --sync --onlyvisible --name 'Updater$' |
    head -n 1) || {
    echo "the updater's window did not appear"
    cat "$out/stderr.log"
    exit 1
  }
  # The witness looks for threads by the name Qt gives an unnamed QThread; the worker must be one.
  grep -qx QThread /proc/"$app_pid"/task/*/comm 2>/dev/null ||
    fail "no thread named QThread while the window is up: the thread witness would see nothing"
}

press() { xdotool mousemove --window "$window" "$kButtonX" "$kButtonY" click 1; }

error_box() { xdotool search --onlyvisible --name '^Error$' 2>/dev/null | head -n 1; }

# Waits for an error box, closes it as the window manager's close button would, waits until it is
# gone.
dismiss_box() {
  local box=""
  for _ in $(seq $((kBoxTimeoutS * 10))); do
    box=$(error_box)
    [ -n "$box" ] && break
    sleep 0.1
  done
  if [ -z "$box" ]; then
    fail "no error box within ${kBoxTimeoutS}s"
    return
  fi
  "$closewindow" "$box"
  for _ in $(seq $((kBoxTimeoutS * 10))); do
    [ -z "$(error_box)" ] && return
    sleep 0.1
  done
  fail "the error box did not close"
}

# Closes the main window and checks how the process ended.
close_and_check_exit() {
  "$closewindow" "$window" || fail "could not send the close request"
  local deadline=$((SECONDS + kExitTimeoutS))
  while kill -0 "$app_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
  if kill -0 "$app_pid" 2>/dev/null; then
    fail "still running ${kExitTimeoutS}s after the close request; boxes: $(cat "$out/boxes.txt" 2>/dev/null)"
    return
  fi
  wait "$app_pid"
  local status=$?
  app_pid=""
  [ "$status" -eq 0 ] || fail "exit status $status"
  ! grep -q "QThread: Destroyed while thread is still running" "$out/stderr.log" ||
    fail "a QThread was destroyed while running"
  if [ ! -f "$out/threads.txt" ]; then
    fail "the thread witness did not run before main returned"
  elif [ -s "$out/threads.txt" ]; then
    fail "thread(s) $(paste -sd ' ' "$out/threads.txt") still running when main returned"
  fi
}

refusals() { grep -c "$1 refused" "$out/stderr.log"; }

case "$edge" in
close-without-press)
  launch "$bad_app_updater"
  sleep 0.5
  close_and_check_exit
  [ "$(refusals :/bin/app_aes.bin)" -eq 0 ] || fail "a package was read without a press"
  [ ! -s "$out/boxes.txt" ] || fail "a box was shown: $(cat "$out/boxes.txt")"
  ;;
close-after-update)
  launch "$build/bin/vantor-updater" VMON_REPORT_INTERVAL_US=0
  press
  deadline=$((SECONDS + kUpdateTimeoutS))
  while [ ! -f "$out/dump/summary.txt" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
  sleep 1.5 # the end of the update reaches the window through its event queue
  grep -qx 'closed-0=1' "$out/dump/summary.txt" 2>/dev/null || fail "application package not sent"
  grep -qx 'closed-1=1' "$out/dump/summary.txt" 2>/dev/null || fail "language package not sent"
  [ ! -s "$out/boxes.txt" ] || fail "a box was shown: $(cat "$out/boxes.txt")"
  close_and_check_exit
  ;;
press-after-failed-load)
  launch "$bad_app_updater"
  press
  dismiss_box
  press
  dismiss_box
  close_and_check_exit
  [ "$(grep -cxF "$kFormatError" "$out/boxes.txt")" -eq 2 ] &&
    [ "$(wc -l <"$out/boxes.txt")" -eq 2 ] ||
    fail "expected two \"File format error.\" boxes, saw: $(cat "$out/boxes.txt")"
  [ "$(refusals :/bin/app_aes.bin)" -eq 1 ] ||
    fail "the application package was refused $(refusals :/bin/app_aes.bin) times, expected once"
  [ "$(refusals :/bin/lang_aes.bin)" -eq 0 ] || fail "the sound language package was refused"
  ;;
*)
  echo "unknown case $edge"
  exit 2
  ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "stderr of the updater:"
  cat "$out/stderr.log"
  exit 1
fi
echo "[$edge] passed"
