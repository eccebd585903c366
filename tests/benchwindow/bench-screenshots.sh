#!/usr/bin/env bash
# The bench window of the real program with sixteen preloaded virtual monitors under Xvfb at
# 1280 x 720, some of them in trouble (a refused frame, no reply, unplugged mid-update, no
# permission, another model, already current, newer than the build, one whose update does not
# take, one plugged in late), saved as OUT_DIR/bench-1280x720.png (bench-ja-1280x720.png in Japanese) once every row has
# settled.
#   bench-screenshots.sh BUILD_DIR OUT_DIR [LANG]     LANG: en (default) or ja
set -uo pipefail
build=$(cd "$1" && pwd)
out=$2
lang=${3:-en}
if [ -z "${BENCH_SHOT_DISPLAY:-}" ]; then
  BENCH_SHOT_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" "$0" "$@"
fi
work=$(mktemp -d)
trap '[ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null; wait; rm -rf "$work"' EXIT
mkdir -p "$work/locks" "$out"
mkdir -m 700 "$work/run"
readonly kTimeoutS=180

locale=C.UTF-8
[ "$lang" = ja ] && locale=ja_JP.UTF-8
export LC_ALL=$locale LANGUAGE= XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/data" \
  XDG_CONFIG_HOME="$work/config" VANTOR_LOCK_DIR="$work/locks"
monitors=(
  VMON_COUNT=16 VMON_REPORT_INTERVAL_US=300 VMON_DUMP_DIR="$work/dump"
  VMON_3_FAULTS=5:refuse
  VMON_5_FAULTS=8:noreply
  VMON_7_FAULTS=6:unplug
  VMON_9_DENY=1
  VMON_11_MODEL=0x13
  VMON_12_FW=2.3.6
  VMON_14_FW=2.4.0
  VMON_2_RESTART_MS=800 VMON_2_RESTART_FIRMWARE=2.3.6
  VMON_6_RESTART_MS=800
  VMON_16_APPEAR_MS=6000 VMON_16_SERIAL=VM2612169999
)
env LD_PRELOAD="$build/lib/libvmon-preload.so" "${monitors[@]}" \
  "$build/bin/vantor-updater" bench --auto --operator op-7 --station bench-3 \
  -geometry 1280x720+0+0 >"$work/updater.log" 2>&1 &
app_pid=$!

# Settled: the late monitor's dump is closed and the read after the restart of monitor 2 is done.
settled() {
  local history
  grep -qx 'closed-1=1' "$work/dump/16/summary.txt" 2>/dev/null || return 1
  # Read whole first: grep -q closing the pipe early would fail the pipeline.
  history=$("$build/bin/vantor-updater" history --json 2>/dev/null)
  grep -q '"verification": *"not-taken"' <<<"$history"
}
deadline=$((SECONDS + kTimeoutS))
until settled; do
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "not settled within ${kTimeoutS}s; shot taken anyway"
    break
  fi
  sleep 0.5
done
# The row refused for permissions is the current one, reached by keyboard: its details show the fix.
xdotool search --sync --pid "$app_pid" --onlyvisible --name . windowfocus --sync 2>/dev/null
xdotool key alt+m
for _ in 1 2 3 4 5 6 7 8; do xdotool key Down; done
sleep 1 # the last poll's repaint
shot=$out/bench-1280x720.png
[ "$lang" = ja ] && shot=$out/bench-ja-1280x720.png
import -window root "$shot"
echo "saved $shot"
