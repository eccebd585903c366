#!/usr/bin/env bash
# Builds the benchmarks (Release, build-bench/) and runs the full set; prints one table.
# Options are passed on to vantor-bench, e.g. --interval-us 500, --link-runs 3, --skip link.
# Under a desktop session the windows open there; otherwise inside Xvfb, or offscreen without it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target vantor-bench >/dev/null

bench=("$build/bin/vantor-bench" "$@")
if [ -n "${DISPLAY:-}" ] || [ -n "${QT_QPA_PLATFORM:-}" ]; then
  exec "${bench[@]}"
elif command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "${bench[@]}"
else
  QT_QPA_PLATFORM=offscreen exec "${bench[@]}"
fi
