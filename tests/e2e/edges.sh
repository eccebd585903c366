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

# Ceilings that only a program that hangs reaches: each wait ends as soon as what it waits for
# happens, or the program ends. The machine may be shared and busy, so they are no guess of speed.
readonly kStartTimeoutS=120
readonly kBoxTimeoutS=120
readonly kUpdateTimeoutS=120
# After its window is closed the program may wait for its history for up to 30 s
# (UpdateHistory::kExitWaitMs); it gets that much again to tear down.
readonly kHistoryExitWaitS=30
readonly kExitTimeoutS=$((2 * kHistoryExitWaitS))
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
# could be taken by another server between the check and the start. Reading the name from a pipe
# waits exactly that long, or ends at once if Xvfb dies.
mkfifo "$out/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$out/display" >/dev/null 2>&1 &
xvfb_pid=$!
display_number=""
read -r -t "$kStartTimeoutS" display_number <"$out/display" || true
rm -f "$out/display"
[ -n "$display_number" ] || {
  echo "Xvfb did not start"
  exit 1
}
export DISPLAY=":$display_number"

# Starts the updater (the executable, then NAME=value settings) and waits for its window.
launch() {
  local exe=$1
  shift
  env LC_ALL=C.UTF-8 XDG_RUNTIME_DIR="$out" XDG_DATA_HOME="$out/data" E2E_BOX_LOG="$out/boxes.txt" \
    E2E_END_LOG="$out/ends.txt" E2E_THREAD_LOG="$out/threads.txt" \
    QT_LOGGING_RULES="vantor.package.info=true" \
    VMON_DUMP_DIR="$out/dump" "$@" \
    LD_PRELOAD="$build/lib/libvmon-preload.so:$build/lib/libe2e-boxwatch.so" \
    "$exe" >"$out/stdout.log" 2>"$out/stderr.log" &
  app_pid=$!
  window=""
  local deadline=$((SECONDS + kStartTimeoutS))
  while [ -z "$window" ] && [ "$SECONDS" -lt "$deadline" ] && running; do
    window=$(xdotool search --onlyvisible --name 'Updater$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] || sleep 0.1
  done
  [ -n "$window" ] || {
    echo "the updater's window did not appear"
    cat "$out/stderr.log"
    exit 1
  }
  # The witness looks for threads by the name Qt gives an unnamed QThread; the worker must be one.
  grep -qx QThread /proc/"$app_pid"/task/*/comm 2>/dev/null ||
    fail "no thread named QThread while the window is up: the thread witness would see nothing"
}

# bash reaps its ended children as they end, so this is false once the program has ended.
running() { kill -0 "$app_pid" 2>/dev/null; }

press() { xdotool mousemove --window "$window" "$kButtonX" "$kButtonY" click 1; }

error_box() { xdotool search --onlyvisible --name '^Error$' 2>/dev/null | head -n 1; }

# Waits for an error box, closes it as the window manager's close button would, waits until it is
# gone.
dismiss_box() {
  local box=""
  local deadline=$((SECONDS + kBoxTimeoutS))
  while [ "$SECONDS" -lt "$deadline" ] && running; do
    box=$(error_box)
    [ -n "$box" ] && break
    sleep 0.1
  done
  if [ -z "$box" ]; then
    fail "no error box within ${kBoxTimeoutS}s (program running: $(running && echo yes || echo no))"
    return
  fi
  "$closewindow" "$box"
  deadline=$((SECONDS + kBoxTimeoutS))
  while [ "$SECONDS" -lt "$deadline" ]; do
    [ -z "$(error_box)" ] && return
    sleep 0.1
  done
  fail "the error box did not close"
}

# Closes the main window and checks how the process ended.
close_and_check_exit() {
  "$closewindow" "$window" || fail "could not send the close request"
  local deadline=$((SECONDS + kExitTimeoutS))
  while running && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
  if running; then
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
  # The box watcher notes the end once the window has taken it in (after any box it shows).
  deadline=$((SECONDS + kUpdateTimeoutS))
  # A box holds the end back until it is closed: it ends the wait too, and fails below.
  while [ ! -s "$out/ends.txt" ] && [ ! -s "$out/boxes.txt" ] && [ "$SECONDS" -lt "$deadline" ] &&
    running; do sleep 0.2; done
  [ -s "$out/ends.txt" ] || [ -s "$out/boxes.txt" ] ||
    fail "the window did not take in the end of the update within ${kUpdateTimeoutS}s"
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
