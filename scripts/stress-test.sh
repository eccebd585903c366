#!/usr/bin/env bash
# Runs the Qt 5 suite, the same ctest invocation as test.sh, while stress-ng keeps both cores busy:
# a wait in a test that guesses the machine's speed shows up here. stress-ng is stopped at the end
# whatever happens; the exit status is ctest's.
#   scripts/stress-test.sh [BUILD_DIR [CTEST_ARGS...]]
# BUILD_DIR (default build) is configured and built first when it has no build yet; CTEST_ARGS go
# to ctest after the usual ones, e.g. -LE '^(kernel|bench)$' or -R e2e.
set -uo pipefail
cd "$(dirname "$0")/.."

build=${1:-${BUILD_DIR:-build}}
shift || true
# Both cores, as on the shared machine the suite must pass on.
readonly kStressWorkers=2
# Only a backstop in case this script is killed outright: the trap below stops it in every other
# case, the moment ctest is done.
readonly kStressCeilingS=$((4 * 3600))

export UPDATER_REQUIRE_ALL_TESTS=1 # as test.sh

command -v stress-ng >/dev/null || {
  echo "stress-ng is missing: run scripts/install-deps.sh" >&2
  exit 2
}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_WARNINGS_AS_ERRORS=ON || exit $?
fi
cmake --build "$build" -j"$(nproc)" || exit $?

# In a session of its own, so that stopping its process group stops every worker it forked.
setsid stress-ng --cpu "$kStressWorkers" --timeout "${kStressCeilingS}s" --quiet &
stress_pid=$!
stop_stress() {
  [ -n "${stress_pid:-}" ] || return 0
  kill -TERM -- "-$stress_pid" 2>/dev/null || kill -TERM "$stress_pid" 2>/dev/null
  wait "$stress_pid" 2>/dev/null
  stress_pid=""
}
trap stop_stress EXIT
trap 'stop_stress; exit 130' INT
trap 'stop_stress; exit 143' TERM

echo "stress-ng --cpu $kStressWorkers running (pid $stress_pid); the suite follows"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600 "$@"
status=$?
stop_stress
echo "ctest exited with $status under load"
exit "$status"
