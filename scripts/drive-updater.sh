#!/usr/bin/env bash
# Runs the real updater in a virtual X display with the virtual monitor preloaded, presses the start
# button with the pointer as a user would, waits for the end and reports what the user would see.
#
#   scripts/drive-updater.sh BUILD_DIR OUT_DIR [VMON_NAME=value ...]
#
# Prints "outcome: success" or "outcome: error box: <text>" and leaves in OUT_DIR the screenshots
# (start.png, during.png, end.png), the monitor's dump (dump/), the texts of the message boxes shown
# (boxes.txt) and the program's output (updater.log).
# At the end it closes the box and the window as a user does, so the program ends on its own (and a
# sanitizer's exit checks, LeakSanitizer's among them, run); that needs build/bin/e2e-closewindow,
# built where Xlib's headers are, and without it the program is killed, saying so.
# Exit status: 0 when the run ended either way and the program then exited with 0; 1 when it could
# not be driven to an end or did not end cleanly.
set -euo pipefail

build=$(cd "$1" && pwd)
out=$2
shift 2
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$out/dump" "$out"/*.png
mkdir -p "$out/dump"

# Ceilings that only a program that hangs reaches: each wait ends as soon as what it waits for
# happens (or the program ends). The machine may be shared and busy, so they are no guess of speed.
readonly kStartTimeoutS=120
readonly kBoxCloseTimeoutS=120
# After its window is closed the program may wait for its history for up to 30 s
# (UpdateHistory::kExitWaitMs); it gets that much again to tear down.
readonly kHistoryExitWaitS=30
readonly kExitTimeoutS=$((2 * kHistoryExitWaitS))
readonly kUpdateTimeoutS=${UPDATE_TIMEOUT_S:-120}
readonly kDuringShotS=${DURING_SHOT_S:-1}
# The start button's centre in window coordinates (the window is fixed at 634 x 420).
readonly kButtonX=540
readonly kButtonY=292

cleanup() {
  [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Xvfb picks a free display itself and names it once it accepts connections; reading the name
# from a pipe waits exactly that long (or ends at once if Xvfb dies).
rm -f "$out/display"
mkfifo "$out/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$out/display" >/dev/null 2>&1 &
xvfb_pid=$!
display_number=""
read -r -t "$kStartTimeoutS" display_number <"$out/display" || true
rm -f "$out/display"
[ -n "$display_number" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$display_number"

# bash reaps its ended children as they end, so this is false once the program has ended.
running() { kill -0 "$app_pid" 2>/dev/null; }

shot() { import -window root -crop 634x420+0+0 +repage "$out/$1" 2>/dev/null || true; }

# The box watcher only records what each message box says; it changes nothing in the program.
rm -f "$out/boxes.txt" "$out/ends.txt"
preload="$build/lib/libvmon-preload.so:$build/lib/libe2e-boxwatch.so"
# The driver finds the window and its boxes by their English titles.
env LC_ALL=C.UTF-8 LANGUAGE= XDG_RUNTIME_DIR="$out" XDG_DATA_HOME="$out/data" VMON_DUMP_DIR="$out/dump" E2E_BOX_LOG="$out/boxes.txt" E2E_END_LOG="$out/ends.txt" "$@" \
  LD_PRELOAD="$preload${LD_PRELOAD:+:$LD_PRELOAD}" \
  "$build/bin/vantor-updater" >"$out/updater.log" 2>&1 &
app_pid=$!

window=""
deadline=$((SECONDS + kStartTimeoutS))
while [ -z "$window" ] && [ "$SECONDS" -lt "$deadline" ] && running; do
  window=$(xdotool search --onlyvisible --name 'Updater$' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] || sleep 0.1
done
[ -n "$window" ] || { echo "the updater's window did not appear"; cat "$out/updater.log"; exit 1; }
sleep 0.5
shot start.png

xdotool mousemove --window "$window" "$kButtonX" "$kButtonY" click 1
sleep "$kDuringShotS"
shot during.png

# The run has ended when an error box is up, or when the window has taken in the end of the update
# with no box (the box watcher notes that end only after the window's own handler, a box it shows
# included, has returned).
deadline=$((SECONDS + kUpdateTimeoutS))
outcome=""
while [ "$SECONDS" -lt "$deadline" ] && running; do
  box=$(xdotool search --onlyvisible --name '^Error$' 2>/dev/null | head -n 1 || true)
  if [ -n "$box" ]; then
    sleep 0.3 # for the picture: the box drawn
    shot end.png
    text=$(cut -d'|' -f2- "$out/boxes.txt" 2>/dev/null | head -n 1 || true)
    outcome="error box: $text"
    break
  fi
  if [ -s "$out/ends.txt" ]; then
    shot end.png
    outcome="success"
    break
  fi
  sleep 0.2
done

if [ -z "$outcome" ]; then
  shot end.png
  if running; then
    echo "the update did not end within ${kUpdateTimeoutS}s"
  else
    echo "the updater ended before the update did:"
    tail -n 40 "$out/updater.log"
  fi
  exit 1
fi
echo "outcome: $outcome"

closewindow="$build/bin/e2e-closewindow"
if [ ! -x "$closewindow" ]; then
  echo "note: no $closewindow (Xlib's headers): the updater is killed, not closed" >&2
  exit 0
fi
# The window manager's close button, which the test's X server lacks: first on the box, if any.
if [ -n "${box:-}" ]; then
  "$closewindow" "$box" || { echo "could not close the error box"; exit 1; }
  deadline=$((SECONDS + kBoxCloseTimeoutS))
  while [ "$SECONDS" -lt "$deadline" ]; do
    xdotool search --onlyvisible --name '^Error$' >/dev/null 2>&1 || break
    sleep 0.1
  done
fi
"$closewindow" "$window" || { echo "could not close the window"; exit 1; }
deadline=$((SECONDS + kExitTimeoutS))
while running && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
if running; then
  echo "the updater was still running ${kExitTimeoutS}s after its window was closed"
  exit 1
fi
set +e
wait "$app_pid"
status=$?
set -e
app_pid=""
if [ "$status" -ne 0 ]; then
  echo "the updater exited with $status after its window was closed:"
  tail -n 40 "$out/updater.log"
  exit 1
fi
