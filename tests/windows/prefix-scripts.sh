#!/usr/bin/env bash
# The Windows prefix's scripts on their own, against copies of a real prefix's records: a prefix
# that differs from what build-prefix.sh builds now is refused, by check-prefix.sh and by
# build-prefix.sh --from, which then leaves no prefix behind; and the Debian archive comes from the
# machine's apt sources (one-line and deb822) unless named.
#   tests/windows/prefix-scripts.sh PREFIX
set -euo pipefail
windows="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts/windows" && pwd)"
real="$(realpath "$1")"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A prefix with the real one's records and empty files where its libraries are.
copy_prefix() {
  local to="$1"
  mkdir -p "$to/mkspecs"
  cp "$real/vantor-prefix.txt" "$to/"
  cp -r "$real/mkspecs/qconfig.pri" "$real/mkspecs/modules" "$to/mkspecs/"
  (cd "$real" && find lib plugins -type f -name '*.a' -o -type f -name '*.pc') | while read -r f; do
    mkdir -p "$to/$(dirname "$f")"
    : >"$to/$f"
  done
}

# name | change made to the copy (run in it) | expected in the refusal ("" = accepted)
rows=(
  "as built|true|"
  "older Qt source|sed -i 's/^source: qtbase-opensource-src=.*/source: qtbase-opensource-src=5.15.8+dfsg-11+deb12u2/' vantor-prefix.txt|built from qtbase-opensource-src=5.15.8+dfsg-11+deb12u2, no longer pinned"
  "a library missing from the record|sed -i '/^source: hidapi=/d' vantor-prefix.txt|not built from hidapi="
  "another compiler|sed -i 's/GCC 12-posix/GCC 13-posix/' vantor-prefix.txt|built with MinGW-w64 GCC 13, not 12"
  "calendar widget left out|sed -i 's/ calendarwidget / /' mkspecs/modules/qt_lib_widgets.pri|its Qt lacks calendarwidget"
  "a left-out widget built|sed -i 's/^QT.widgets.enabled_features = /&dial /' mkspecs/modules/qt_lib_widgets.pri|its Qt has dial"
  "shared Qt|sed -i 's/^CONFIG += .*/CONFIG += cross_compile release shared/' mkspecs/qconfig.pri|its Qt is not configured static"
  "no PostgreSQL driver|rm plugins/sqldrivers/libqsqlpsql.a|no Qt plug-in plugins/sqldrivers/libqsqlpsql.a"
  "no libpq|rm lib/libpq.a|no lib/libpq.a"
)
for row in "${rows[@]}"; do
  IFS='|' read -r name change expected <<<"$row"
  dir="$scratch/prefix"
  rm -rf "$dir"
  copy_prefix "$dir"
  (cd "$dir" && eval "$change")
  code=0
  out="$("$windows/check-prefix.sh" "$dir" 2>&1)" || code=$?
  if [ -z "$expected" ]; then
    [ "$code" = 0 ] || fail "$name: refused: $out"
    continue
  fi
  [ "$code" = 1 ] || fail "$name: check-prefix.sh exited $code"
  grep -qF -- "$expected" <<<"$out" || fail "$name: no '$expected' in: $out"
  grep -qF 'Rebuild it' <<<"$out" || fail "$name: the refusal does not say to rebuild"

  # The same copy packed and unpacked as test.sh does it: refused, and nothing left in its place.
  tar -C "$dir" -cf - . | xz -0 >"$scratch/pack.tar.xz"
  target="$scratch/unpacked"
  rm -rf "$target"
  code=0
  out="$(VANTOR_WINDOWS_PREFIX="$target" "$windows/build-prefix.sh" --from "$scratch/pack.tar.xz" 2>&1)" || code=$?
  [ "$code" != 0 ] || fail "$name: build-prefix.sh --from took it"
  grep -qF -- "$expected" <<<"$out" || fail "$name: --from said: $out"
  [ ! -e "$target" ] && [ ! -e "$target.part" ] || fail "$name: --from left $(ls -d "$target"*)"
done

# The archives: from the machine's apt configuration, both formats, disabled entries skipped.
apt="$scratch/apt"
mkdir -p "$apt/parts"
cat >"$apt/sources.list" <<'LIST'
# deb http://commented.invalid/debian bookworm main
deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] http://one-line.invalid/debian bookworm main
LIST
cat >"$apt/parts/a.sources" <<'DEB822'
Types: deb
URIs: http://disabled.invalid/debian-security
Suites: bookworm-security
Enabled: no

Types: deb deb-src
URIs: http://deb822.invalid/debian-security
Suites: bookworm-security
Components: main
DEB822
printf 'Dir::Etc::sourcelist "%s";\nDir::Etc::sourceparts "%s";\n' "$apt/sources.list" "$apt/parts" >"$apt/apt.conf"
archives() { APT_CONFIG="$apt/apt.conf" "$windows/build-prefix.sh" --archives "$@" 2>&1; }
expect_archives() { # name expected-output args...
  local name="$1" expected="$2" out
  shift 2
  out="$(archives "$@")" || true
  [ "$out" = "$expected" ] || fail "$name: got: $out"
}
expect_archives "machine's sources" $'archive: http://one-line.invalid/debian\nsecurity archive: http://deb822.invalid/debian-security'
expect_archives "named archive" $'archive: http://named.invalid/d\nsecurity archive: http://deb822.invalid/debian-security' --mirror http://named.invalid/d
: >"$apt/sources.list"
out="$(archives)" && fail "no bookworm source: accepted: $out"
grep -qF 'name one with --mirror URL' <<<"$out" || fail "no bookworm source: said: $out"

[ "$failures" = 0 ] || { echo "prefix-scripts: $failures failures" >&2; exit 1; }
echo "prefix-scripts: passed"
