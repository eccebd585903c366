#!/usr/bin/env bash
# Runs a Windows program under wine64 in the project's own wine prefix, quietly: ctest's emulator
# for the cross-built tests, and the package checks' runner. Exit codes pass through.
#   WINEPREFIX  defaults to ~/.cache/vantor-updater/wine (made on first use, ~15 s)
set -euo pipefail
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/vantor-updater/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer prompts: nothing here needs .NET or the HTML engine.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# A console program under wine has no console window, so Qt would send Qt Test's report and
# qWarning to the debugger's channel only, never to the output ctest shows.
export QT_FORCE_STDERR_LOGGING="${QT_FORCE_STDERR_LOGGING:-1}"
# Wine keeps the host's QT_* variables from Windows programs and hands over WINEQT_* as QT_*
# instead, so the tests' QT_QPA_PLATFORM and the setting above are passed on that way.
while IFS='=' read -r name _; do
  case "$name" in QT_*) export "WINE$name=${!name}" ;; esac
done < <(env)
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine="$(command -v wine64 || command -v wine)"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # One creator at a time: ctest starts several tests at once.
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$wine" wineboot --init >/dev/null 2>&1 || true
      "$(dirname "$wine")/wineserver" -w || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec "$wine" "$@"
