#!/usr/bin/env bash
# Sixteen places, each unit taken off after its update and the next one put on the same path
# 0.2 s later, for a while: through the real bench window (`bench --auto`, under Xvfb) or
# `update --loop --all`. Every place updates its units in turn, none stalls, the history and the
# face agree, and the program's threads and descriptors stay flat. Kept in BUILD_DIR/e2e/swap-FACE/.
#   unit-swap.sh BUILD_DIR bench|loop [SECONDS]
set -uo pipefail
build=$1
face=$2
seconds=${3:-30}
case "$face" in bench | loop) ;; *) echo "usage: $0 BUILD_DIR bench|loop [SECONDS]" >&2; exit 2 ;; esac
if [ "$face" = bench ] && [ -z "${BENCH_E2E_DISPLAY:-}" ]; then
  BENCH_E2E_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" "$0" "$@"
fi
readonly kPlaces=16
readonly kSwapMs=200
# A place that stalls after its first unit (or its first few) is far below this.
readonly kMinUnitsPerPlace=$((seconds / 10 > 3 ? seconds / 10 : 3))
readonly kWarmUpS=5
# Threads and descriptors vary with how many updates run at the moment of a look; a leak of one
# per unit would be hundreds above this.
readonly kFlatSlack=6
out="$build/e2e/swap-$face"
rm -rf "$out"
mkdir -p "$out/locks"
mkdir -m 700 "$out/run"

trap '[ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null; wait' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

export LC_ALL=C.UTF-8 LANGUAGE= XDG_RUNTIME_DIR="$out/run" XDG_DATA_HOME="$out/data" \
  XDG_CONFIG_HOME="$out/config" VANTOR_LOCK_DIR="$out/locks"
if [ "$face" = bench ]; then
  command=(bench --auto)
else
  command=(update --loop --all)
fi
env LD_PRELOAD="$build/lib/libvmon-preload.so${LD_PRELOAD:+:$LD_PRELOAD}" VMON_COUNT=$kPlaces \
  VMON_RESTART_MS=$kSwapMs VMON_RESTART_NEXT=1 VMON_DUMP_DIR="$out/dump" \
  "$build/bin/vantor-updater" "${command[@]}" --operator op-e2e --station e2e-station \
  >"$out/updater.log" 2>&1 &
app_pid=$!

# Threads and open descriptors, once a second: the first half after the warm-up against the rest.
# Medians: a moment when many updates run at once is a peak, not growth; a leak raises the floor.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR ? v[int((NR + 1) / 2)] : 0) }'; }
for ((s = 1; s <= seconds; s++)); do
  sleep 1
  kill -0 "$app_pid" 2>/dev/null || break
  echo "$s $(ls "/proc/$app_pid/task" | wc -l) $(ls "/proc/$app_pid/fd" | wc -l)" >>"$out/resources.txt"
done
half=$(((seconds + kWarmUpS) / 2))
early_threads=$(awk -v a=$kWarmUpS -v b=$half '$1 > a && $1 <= b { print $2 }' "$out/resources.txt" | median)
late_threads=$(awk -v b=$half '$1 > b { print $2 }' "$out/resources.txt" | median)
early_fds=$(awk -v a=$kWarmUpS -v b=$half '$1 > a && $1 <= b { print $3 }' "$out/resources.txt" | median)
late_fds=$(awk -v b=$half '$1 > b { print $3 }' "$out/resources.txt" | median)
kill -0 "$app_pid" 2>/dev/null || fail "the updater ended by itself; see $out/updater.log"
((late_threads <= early_threads + kFlatSlack)) ||
  fail "threads grew from a median of $early_threads to $late_threads"
((late_fds <= early_fds + kFlatSlack)) ||
  fail "descriptors grew from a median of $early_fds to $late_fds"
[ "$face" = bench ] && import -window root "$out/bench.png" 2>/dev/null

# The end, as a logout (the window) or Ctrl+C (the loop) brings it: the running updates are
# finished first. Closing the window would ask what to do, as some are always running here.
if [ "$face" = bench ]; then
  [ -n "$(xdotool search --onlyvisible --name 'Bench$' | head -n 1)" ] || fail "no visible bench window"
  kill -TERM "$app_pid"
else
  kill -INT "$app_pid"
fi
for _ in $(seq 300); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then
  fail "the updater was still running 30 s after it was asked to end"
else
  wait "$app_pid"
  status=$?
  app_pid=""
  # An update running as the signal came is finished first and the program ends with 0. In a
  # moment when every place waits for its next unit, the window ends at once with the signal's
  # own code; the loop, whose end Ctrl+C is, sums up and exits with its units' code (all ok: 0).
  if [ "$face" = loop ] || grep -qi 'an update is still running and will be finished' "$out/updater.log"; then
    expected=0
  else
    expected=143
  fi
  [ "$status" -eq "$expected" ] || fail "the updater exited with $status, not $expected"
fi

# Each unit updated sends its place's monitor away; the next unit comes on the same path.
total=0 least=999999 most=0
for ((k = 1; k <= kPlaces; k++)); do
  summary="$out/dump/$k/summary.txt"
  grep -qx 'violations=0' "$summary" || fail "place $k saw violations"
  units=$(grep -c '^restart=gone' "$summary")
  total=$((total + units))
  ((units < least)) && least=$units
  ((units > most)) && most=$units
  ((units >= kMinUnitsPerPlace)) || fail "place $k updated $units unit(s) in ${seconds} s, expected $kMinUnitsPerPlace or more"
done
# In turn: no place left far behind the others.
((least * 3 >= most)) || fail "places updated between $least and $most units: not in turn"

history=$("$build/bin/vantor-updater" history --json --limit 100000)
echo "$history" >"$out/history.json"
ok=$(echo "$history" | grep -oE '"outcome": ?"ok"' | wc -l)
[ "$ok" -eq "$total" ] || fail "the history holds $ok successful rows for $total units updated"
if [ "$face" = loop ]; then
  grep -qx "Updated: $total:.*" "$out/updater.log" || fail "the summary does not say $total updated"
  grep -qx 'Failed: 0' "$out/updater.log" || fail "the summary counts failures"
fi

echo "$face: $total units on $kPlaces places in ${seconds} s ($least to $most each);" \
  "threads (median) $early_threads then $late_threads, descriptors $early_fds then $late_fds"
if [ "$failures" -ne 0 ]; then
  echo "$failures swap check(s) failed; see $out"
  exit 1
fi
