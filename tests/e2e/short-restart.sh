#!/usr/bin/env bash
# A restart far shorter than any listing period is still seen as one: `update --verify` against a
# preloaded monitor that is away 20 ms after its update and comes back with the build's version
# reads it again (verified, exit 0), each time. The bus watcher hears the change as it happens.
#   short-restart.sh BUILD_DIR
set -uo pipefail
build=$1
readonly kRuns=3
readonly kRestartMs=20
out="$build/e2e/short-restart"
rm -rf "$out"
mkdir -p "$out/locks"
mkdir -m 700 "$out/run"
export LC_ALL=C.UTF-8 LANGUAGE= XDG_RUNTIME_DIR="$out/run" XDG_DATA_HOME="$out/data" \
  XDG_CONFIG_HOME="$out/config" VANTOR_LOCK_DIR="$out/locks"
failures=0
for ((run = 1; run <= kRuns; run++)); do
  env LD_PRELOAD="$build/lib/libvmon-preload.so${LD_PRELOAD:+:$LD_PRELOAD}" \
    VMON_RESTART_MS=$kRestartMs VMON_RESTART_FIRMWARE=2.3.6 \
    "$build/bin/vantor-updater" update --verify 10 --operator op-e2e --station e2e-station \
    >"$out/run-$run.log" 2>&1
  status=$?
  if [ "$status" -ne 0 ] || ! grep -q 'updated; after its restart it runs V2.3.6.' "$out/run-$run.log"; then
    echo "FAIL: run $run exited with $status:"
    tail -n 3 "$out/run-$run.log"
    failures=$((failures + 1))
  fi
done
verified=$("$build/bin/vantor-updater" history --json | grep -oE '"verification": ?"verified"' | wc -l)
[ "$verified" -eq "$kRuns" ] || { echo "FAIL: the history holds $verified verified rows, expected $kRuns"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] || exit 1
echo "a ${kRestartMs} ms restart was read again in each of $kRuns updates"
