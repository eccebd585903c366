#!/usr/bin/env bash
# Installs what is missing, builds the updater and starts it.
#
# With no monitor attached it attaches the virtual monitor (tools/virtual-monitor), so a whole update
# can be watched. Without a display it runs the window in a virtual display, presses start, waits for
# the end, prints the outcome and saves screenshots under build/run/.
#
# Arguments go to the updater's command line: ./run.sh --help, ./run.sh list, ./run.sh update ...
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Build output on stderr, so that what the command line prints stays alone on stdout.
cmake --build build -j"$(nproc)" --target vantor-updater vmon-preload e2e-boxwatch >&2

monitor_attached() {
  grep -qsi '^HID_ID=0003:0000C257:0000330B$' /sys/bus/hid/devices/*/uevent
}

# The virtual monitor answers at about the pace of a real full-speed USB link.
readonly kVirtualReportIntervalUs=${VMON_REPORT_INTERVAL_US:-1000}

if [ "$#" -gt 0 ]; then
  if monitor_attached || [ "$1" = --help ] || [ "$1" = --version ] || [ "$1" = info ]; then
    exec build/bin/vantor-updater "$@"
  fi
  echo "No Vantor monitor attached: the command runs against the virtual monitor." >&2
  exec env LD_PRELOAD="$PWD/build/lib/libvmon-preload.so" \
    VMON_REPORT_INTERVAL_US="$kVirtualReportIntervalUs" build/bin/vantor-updater "$@"
fi

if monitor_attached; then
  echo "Vantor monitor found: starting the updater."
  exec build/bin/vantor-updater
fi
echo "No Vantor monitor attached: attaching the virtual monitor (tools/virtual-monitor) instead."

if [ -n "${DISPLAY:-}" ]; then
  echo "Press the round start button to watch a whole update."
  exec env LD_PRELOAD="$PWD/build/lib/libvmon-preload.so" \
    VMON_REPORT_INTERVAL_US="$kVirtualReportIntervalUs" build/bin/vantor-updater
fi

echo "No display: running the window in a virtual display and pressing start."
DURING_SHOT_S=5 scripts/drive-updater.sh build build/run \
  VMON_REPORT_INTERVAL_US="$kVirtualReportIntervalUs"
echo "Screenshots: build/run/start.png, build/run/during.png, build/run/end.png"
