#!/usr/bin/env bash
# Refuses a Windows prefix that is not what scripts/windows/build-prefix.sh builds now: other
# source versions or compiler (its vantor-prefix.txt), or a Qt configured otherwise (what Qt's
# configure recorded in the prefix's mkspecs). Prints every difference; exits 1 on any.
#   scripts/windows/check-prefix.sh [PREFIX]   (default VANTOR_WINDOWS_PREFIX, as for build.sh)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/paths.sh"
. "$here/recipe.sh"
prefix="${1:-$prefix}"
marker="$prefix/vantor-prefix.txt"

problems=()
differs() { problems+=("$*"); }

[ -f "$marker" ] || { echo "check-prefix: no prefix at $prefix (no vantor-prefix.txt)" >&2; exit 1; }

# Compared as sets (no grep -q in a pipe: under pipefail its early exit can fail the writer).
declare -A is_pinned=() is_recorded=()
for s in "${sources[@]}"; do is_pinned[$s]=1; done
while IFS= read -r s; do is_recorded[$s]=1; done < <(sed -n 's/^source: //p' "$marker")
for s in "${sources[@]}"; do
  [ -n "${is_recorded[$s]:-}" ] || differs "not built from $s"
done
for s in "${!is_recorded[@]}"; do
  [ -n "${is_pinned[$s]:-}" ] || differs "built from $s, no longer pinned"
done

built_gcc="$(sed -n 's/.*MinGW-w64 GCC \([0-9]*\).*/\1/p' "$marker")"
[ "$built_gcc" = "$gcc_major" ] || differs "built with MinGW-w64 GCC ${built_gcc:-?}, not $gcc_major"
if command -v x86_64-w64-mingw32-gcc-posix >/dev/null; then
  here_gcc="$(x86_64-w64-mingw32-gcc-posix -dumpversion)"
  [ "${here_gcc%%[.-]*}" = "$gcc_major" ] ||
    differs "this machine's MinGW-w64 GCC is $here_gcc, the prefix needs $gcc_major"
fi

# Qt records its own configuration: CONFIG in qconfig.pri, features in each module's .pri.
qconfig="$prefix/mkspecs/qconfig.pri"
if [ ! -f "$qconfig" ]; then
  differs "no Qt in it (no mkspecs/qconfig.pri)"
else
  qt_version="$(sed -n 's/^QT_VERSION = //p' "$qconfig")"
  case "$qt_src" in *"=$qt_version+"*) ;; *) differs "its Qt is $qt_version, $qt_src is pinned" ;; esac
  config=" $(sed -n 's/^CONFIG += //p' "$qconfig") "
  for c in "${qt_config[@]}"; do
    [[ "$config" == *" $c "* ]] || differs "its Qt is not configured $c"
  done
  enabled=" $(cat "$prefix"/mkspecs/modules/qt_lib_*.pri | sed -n 's/^QT\.[a-z_]*\.enabled_features = //p' | tr '\n' ' ') "
  for f in "${qt_features_off[@]}"; do
    [[ "$enabled" != *" $f "* ]] || differs "its Qt has $f, which the build leaves out"
  done
  for f in "${qt_features_on[@]}"; do
    [[ "$enabled" == *" $f "* ]] || differs "its Qt lacks $f"
  done
  for p in "${qt_plugins[@]}"; do
    [ -f "$prefix/plugins/$p" ] || differs "no Qt plug-in plugins/$p"
  done
fi
for l in "${prefix_libraries[@]}"; do
  [ -f "$prefix/lib/$l" ] || differs "no lib/$l"
done

if [ "${#problems[@]}" -gt 0 ]; then
  {
    echo "check-prefix: the Windows prefix at $prefix is not what scripts/windows/build-prefix.sh builds now:"
    printf '  %s\n' "${problems[@]}"
    echo "Rebuild it: remove it and run scripts/windows/build-prefix.sh (then --pack FILE to share it)."
  } >&2
  exit 1
fi
echo "check-prefix: $prefix matches scripts/windows/build-prefix.sh"
