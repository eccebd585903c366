#!/usr/bin/env bash
# The real program's bench window under Xvfb, `bench --auto` against three preloaded virtual
# monitors (the third plugged in late): each is updated once, byte for byte, and the history
# holds one bench-window row per monitor. Screenshot kept in BUILD_DIR/e2e/bench-auto/.
#   bench-auto.sh BUILD_DIR APP_PACKAGE LANG_PACKAGE
set -uo pipefail
build=$1
app=$2
lang=$3
# A display of its own, sized as the smallest bench screen.
if [ -z "${BENCH_E2E_DISPLAY:-}" ]; then
  BENCH_E2E_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" "$0" "$@"
fi
out="$build/e2e/bench-auto"
rm -rf "$out"
mkdir -p "$out/locks"
mkdir -m 700 "$out/run"
readonly kTimeoutS=120

trap '[ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null; wait' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

export LC_ALL=C.UTF-8 LANGUAGE= XDG_RUNTIME_DIR="$out/run" XDG_DATA_HOME="$out/data" \
  XDG_CONFIG_HOME="$out/config" VANTOR_LOCK_DIR="$out/locks"
env LD_PRELOAD="$build/lib/libvmon-preload.so${LD_PRELOAD:+:$LD_PRELOAD}" VMON_COUNT=3 \
  VMON_3_APPEAR_MS=1500 VMON_REPORT_INTERVAL_US=100 VMON_DUMP_DIR="$out/dump" \
  "$build/bin/vantor-updater" bench --auto --operator op-e2e --station e2e-station \
  >"$out/updater.log" 2>&1 &
app_pid=$!

done_monitors() {
  local count=0
  for k in 1 2 3; do
    grep -qx 'closed-1=1' "$out/dump/$k/summary.txt" 2>/dev/null && count=$((count + 1))
  done
  echo "$count"
}
history_rows() {
  "$build/bin/vantor-updater" history --json 2>/dev/null | grep -oE '"source": ?"bench window"' | wc -l
}
deadline=$((SECONDS + kTimeoutS))
while { [ "$(done_monitors)" -lt 3 ] || [ "$(history_rows)" -lt 3 ]; } && [ "$SECONDS" -lt "$deadline" ]; do
  sleep 0.5
done
[ "$(done_monitors)" -eq 3 ] || fail "only $(done_monitors) of 3 monitors got both packages"
# A few more listings of the same monitors must start nothing again.
sleep 3
import -window root "$out/bench.png" 2>/dev/null || true

same_bytes() { cmp -s "$1" <(tail -c +"$(($3 + 1))" "$2"); }
for k in 1 2 3; do
  summary="$out/dump/$k/summary.txt"
  grep -qx 'violations=0' "$summary" || fail "monitor $k saw violations"
  starts=$(grep -c '^request=start' "$summary")
  [ "$starts" -eq 2 ] || fail "monitor $k got $starts start frames, expected one per package"
  same_bytes "$out/dump/$k/payload-0.bin" "$app" 128 || fail "monitor $k: application payload differs"
  same_bytes "$out/dump/$k/payload-1.bin" "$lang" 128 || fail "monitor $k: language payload differs"
done
history=$("$build/bin/vantor-updater" history --json)
echo "$history" >"$out/history.json"
rows=$(echo "$history" | grep -oE '"source": ?"bench window"' | wc -l)
[ "$rows" -eq 3 ] || fail "the history holds $rows bench-window rows, expected 3"
ok=$(echo "$history" | grep -oE '"outcome": ?"ok"' | wc -l)
[ "$ok" -eq 3 ] || fail "the history holds $ok successful rows, expected 3"

window=$(xdotool search --onlyvisible --name 'Bench$' | head -n 1)
closewindow="$build/bin/e2e-closewindow"
if [ -n "$window" ] && [ -x "$closewindow" ]; then
  "$closewindow" "$window" || fail "could not close the window"
  for _ in $(seq 150); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$app_pid" 2>/dev/null; then
    fail "the updater was still running after its window was closed"
  else
    wait "$app_pid"
    status=$?
    app_pid=""
    [ "$status" -eq 0 ] || fail "the updater exited with $status"
  fi
else
  [ -n "$window" ] || fail "no visible bench window"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures bench check(s) failed; see $out"
  exit 1
fi
echo "bench --auto: 3 monitors updated once each, byte for byte; history agrees"
