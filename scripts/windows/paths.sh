# Sourced by the scripts in scripts/windows: where things are, each overridable from outside.
#   root                   the source tree
#   prefix                 VANTOR_WINDOWS_PREFIX, default ~/.cache/vantor-updater/windows-prefix
#   build                  VANTOR_WINDOWS_BUILD, default build-windows in the tree
#   jobs                   JOBS, default 2 (the compilers run at the lowest priority)
# shellcheck shell=bash
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/vantor-updater"
prefix="${VANTOR_WINDOWS_PREFIX:-$cache/windows-prefix}"
build="${VANTOR_WINDOWS_BUILD:-$root/build-windows}"
jobs="${JOBS:-2}"
