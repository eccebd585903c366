#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree, checks what it holds and declares,
# runs Debian's own checkers on it (lintian, hardening-check, appstreamcli, desktop-file-validate),
# unpacks it and starts the unpacked updater on a virtual X server to see that it comes up, and
# (as root) installs, upgrades, removes and purges it on this machine (install-cycle.sh).
#
#   tests/package/check-deb.sh BUILD_DIR
#
# Needs cpack, dpkg-deb, dpkg-shlibdeps and dpkg-parsechangelog (dpkg-dev), lintian,
# hardening-check (devscripts), appstreamcli (appstream), desktop-file-validate
# (desktop-file-utils) and Xvfb (xvfb); uses xdotool when it is there.
# CHECK_DEB_NO_INSTALL=1 leaves the install cycle out.
set -euo pipefail

readonly kPackage=vantor-updater
readonly kStartSeconds=4
readonly kDocDir=./usr/share/doc/vantor-updater
readonly kMetainfo=./usr/share/metainfo/invalid.vantor.updater.metainfo.xml
readonly kInstalled=(
  ./usr/bin/vantor-updater
  ./usr/bin/vantor-release
  ./usr/share/man/man1/vantor-release.1.gz
  ./usr/lib/udev/rules.d/70-vantor-monitor.rules
  ./usr/share/applications/vantor-updater.desktop
  "$kMetainfo"
  ./usr/share/man/man1/vantor-updater.1.gz
  ./usr/share/icons/hicolor/128x128/apps/vantor-updater.png
  "$kDocDir/copyright"
  "$kDocDir/changelog.gz"
)
readonly kCopyrightFormat=https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/

fail() {
  echo "check-deb: FAIL: $*" >&2
  exit 1
}

[ "$#" -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build_dir=$(cd "$1" && pwd) || fail "no build directory $1"
[ -f "$build_dir/CPackConfig.cmake" ] ||
  fail "$build_dir has no CPackConfig.cmake (not configured, or the vantor-updater target is missing)"
for tool in cpack dpkg-deb dpkg dpkg-shlibdeps dpkg-parsechangelog lintian hardening-check \
  appstreamcli desktop-file-validate Xvfb; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (see scripts/install-deps.sh)"
done

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }
version=$(cache CMAKE_PROJECT_VERSION)
[ -n "$version" ] || fail "no CMAKE_PROJECT_VERSION in $build_dir/CMakeCache.txt"
# Libraries the updater links; dpkg-shlibdeps must have turned each into a dependency (Qt Gui
# comes with Qt Widgets). The SQLite driver is a plugin, named by hand in packaging/.
qt_major=$(cache UPDATER_QT_MAJOR)
case "$qt_major" in
  5) runtime_deps=(libqt5core5a libqt5widgets5 libhidapi-hidraw0 libqt5sql5-sqlite libqt5sql5-psql) ;;
  6) runtime_deps=(libqt6core6 libqt6widgets6 libhidapi-hidraw0 libqt6sql6-sqlite libqt6sql6-psql) ;;
  *) fail "UPDATER_QT_MAJOR is '$qt_major' in $build_dir/CMakeCache.txt, expected 5 or 6" ;;
esac

scratch=$(mktemp -d "${TMPDIR:-/tmp}/check-deb.XXXXXX")
app_pid=
xvfb_pid=
cleanup() {
  local pid
  for pid in "$app_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

# 1. Build the package into the scratch directory, so no stale .deb can be picked up.
echo "check-deb: cpack in $build_dir"
if ! cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  fail "cpack failed"
fi
debs=("$scratch"/out/"$kPackage"_*.deb)
[ -f "${debs[0]}" ] || { cat "$scratch/cpack.log" >&2; fail "cpack made no ${kPackage}_*.deb"; }
[ "${#debs[@]}" -eq 1 ] || fail "cpack made more than one package: ${debs[*]}"
deb=${debs[0]}
echo "check-deb: built $(basename "$deb")"

# 2. Contents.
dpkg-deb -c "$deb" | awk '{print $NF}' >"$scratch/contents"
missing=()
for path in "${kInstalled[@]}"; do
  grep -qxF "$path" "$scratch/contents" || missing+=("$path")
done
[ "${#missing[@]}" -eq 0 ] || {
  cat "$scratch/contents" >&2
  fail "the package lacks: ${missing[*]}"
}

# 3. Control fields and the maintainer scripts.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$kPackage" ] || fail "Package is '$(field Package)', expected $kPackage"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', expected $version"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)', expected utils"
depends=$(field Depends)
for lib in "${runtime_deps[@]}"; do
  grep -qE "(^|, *)$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: '$depends'"
done
# Nothing of the other Qt: the dependencies follow the build, not a list written for Qt 5.
other_qt=$((qt_major == 5 ? 6 : 5))
! grep -q "libqt$other_qt" <<<"$depends" || fail "a Qt $qt_major build depends on Qt $other_qt: '$depends'"
for script in postinst postrm; do
  dpkg-deb -I "$deb" "$script" 2>/dev/null | grep -q 'udevadm control --reload-rules' ||
    fail "the package has no $script that reloads the udev rules"
done

# 4. Debian's checker, with its default profile. On a lone .deb it runs the binary package's
# checks only, which are the ones that apply to what cpack makes (there is no source package).
# Errors and warnings fail; infos, and any tag overridden inside the package (O:), are printed.
echo "check-deb: lintian $(lintian --version | awk '{print $2}')"
if ! lintian --fail-on error,warning --display-info --show-overrides "$deb" >"$scratch/lintian.log" 2>&1; then
  cat "$scratch/lintian.log" >&2
  fail "lintian reports errors or warnings"
fi
sed 's/^/check-deb:   lintian: /' "$scratch/lintian.log"

# 5. Unpack and look at the files themselves.
root=$scratch/root
dpkg -x "$deb" "$root"
exe=$root/usr/bin/vantor-updater
[ -x "$exe" ] || fail "usr/bin/vantor-updater is not executable"
rule=$root/usr/lib/udev/rules.d/70-vantor-monitor.rules
grep -q 'ATTRS{idVendor}=="c257", ATTRS{idProduct}=="330b", TAG+="uaccess"' "$rule" ||
  fail "the udev rule does not grant uaccess to c257:330b"
! grep -q 'MODE=' "$rule" || fail "the udev rule sets a MODE"
desktop-file-validate "$root/usr/share/applications/vantor-updater.desktop" ||
  fail "desktop-file-validate rejects the desktop entry"
appstreamcli validate --no-net "$root/$kMetainfo" >"$scratch/appstream.log" 2>&1 || {
  cat "$scratch/appstream.log" >&2
  fail "appstreamcli rejects the metainfo file"
}
grep -qF '<launchable type="desktop-id">vantor-updater.desktop</launchable>' "$root/$kMetainfo" ||
  fail "the metainfo file does not launch vantor-updater.desktop"
grep -qiF '<modalias>usb:vC257p330Bd*</modalias>' "$root/$kMetainfo" ||
  fail "the metainfo file does not claim the monitor's USB id"
release=$(grep -o '<release version="[^"]*"' "$root/$kMetainfo" | head -n1 | cut -d'"' -f2)
[ "$release" = "$version" ] || fail "the newest release in the metainfo file is '$release', not $version"

# The changelog's newest entry is this version; the copyright file is machine-readable.
zcat "$root/$kDocDir/changelog.gz" >"$scratch/changelog"
[ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Source)" = "$kPackage" ] ||
  fail "the changelog is not for $kPackage"
changelog_version=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)
[ "$changelog_version" = "$version" ] ||
  fail "the newest changelog entry is $changelog_version, not $version (packaging/debian/changelog)"
copyright=$root/$kDocDir/copyright
[ "$(head -n1 "$copyright")" = "Format: $kCopyrightFormat" ] ||
  fail "the copyright file does not start with the machine-readable Format line"
# Every paragraph with Files has Copyright and License, and there is a Files: * paragraph.
awk -v RS= '
  /(^|\n)Files:/ { files++; if (!/\nCopyright:/ || !/\nLicense:/) bad++; if (/(^|\n)Files: *\*( |\n|$)/) star++ }
  END { exit !(files > 0 && bad == 0 && star > 0) }' "$copyright" ||
  fail "the copyright file lacks a Files: * paragraph, or a Files paragraph lacks Copyright or License"

# 6. Hardening, as Debian's dpkg-buildflags asks for it. Control flow protection is left out:
# Debian 12's dpkg-buildflags does not ask for it.
[ "$(cache UPDATER_HARDENING)" = ON ] ||
  fail "$build_dir was configured with UPDATER_HARDENING=OFF; a package needs the hardening"
hardening-check --nocfprotection --nofortify "$exe" >"$scratch/hardening.log" 2>&1 || {
  cat "$scratch/hardening.log" >&2
  fail "hardening-check finds the updater built without the hardening"
}
sed 's/^/check-deb:   /' "$scratch/hardening.log"
# hardening-check sees _FORTIFY_SOURCE only through checked (*_chk) calls, which the compiler
# leaves out wherever it proves a call safe, as it does for every call in the updater. So unless
# there are some, the build's own executable is read instead (the one that was packaged: same
# build ID): glibc's fortify wrappers (bits/*_fortified.h) are in its line tables only when
# _FORTIFY_SOURCE was on.
build_id() { readelf -n "$1" | sed -n 's/^ *Build ID: *//p'; }
unstripped=$build_dir/bin/$kPackage
if [ "$(cache UPDATER_HARDENING_FORTIFY)" != ON ]; then
  echo "check-deb: SKIP _FORTIFY_SOURCE: $build_dir builds without optimisation or with a sanitizer"
elif grep -q 'Fortify Source functions: yes' "$scratch/hardening.log"; then
  echo "check-deb: _FORTIFY_SOURCE: checked functions are called"
elif [ "$(build_id "$exe")" != "$(build_id "$unstripped")" ]; then
  fail "$unstripped is not the executable that was packaged (build IDs differ); cannot check _FORTIFY_SOURCE"
elif ! readelf -S "$unstripped" >"$scratch/sections" || ! grep -q '\.debug_line' "$scratch/sections"; then
  echo "check-deb: SKIP _FORTIFY_SOURCE: no checked functions, and $unstripped has no debug information to read"
elif readelf --debug-dump=line "$unstripped" >"$scratch/lines" 2>/dev/null &&
  grep -q '_fortified\.h' "$scratch/lines"; then
  echo "check-deb: _FORTIFY_SOURCE: glibc's fortify wrappers are compiled into the updater"
else
  fail "the updater was compiled without _FORTIFY_SOURCE (no glibc fortify wrappers in its line tables)"
fi

# 7. Start the unpacked updater on its own X server; it must still run after a few seconds.
exec 3>"$scratch/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 50); do
  [ -s "$scratch/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$scratch/xvfb.log" >&2; fail "Xvfb did not start"; }
  sleep 0.1
done
[ -s "$scratch/display" ] || fail "Xvfb did not report its display"
display=":$(head -n1 "$scratch/display")"

echo "check-deb: starting usr/bin/vantor-updater on $display"
env -u WAYLAND_DISPLAY DISPLAY="$display" QT_QPA_PLATFORM=xcb "$exe" >"$scratch/app.log" 2>&1 &
app_pid=$!
sleep "$kStartSeconds"
if ! kill -0 "$app_pid" 2>/dev/null; then
  status=0
  wait "$app_pid" || status=$?
  app_pid=
  cat "$scratch/app.log" >&2
  fail "vantor-updater exited within ${kStartSeconds}s (status $status)"
fi
if command -v xdotool >/dev/null; then
  DISPLAY=$display xdotool search --onlyvisible --pid "$app_pid" >/dev/null ||
    { cat "$scratch/app.log" >&2; fail "vantor-updater runs but shows no window"; }
fi
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=

# 8. Install, upgrade, remove and purge on this machine.
here=$(cd "$(dirname "$0")" && pwd)
if [ -n "${CHECK_DEB_NO_INSTALL:-}" ]; then
  echo "check-deb: SKIP install cycle: CHECK_DEB_NO_INSTALL is set"
elif [ "$(id -u)" -ne 0 ]; then
  echo "check-deb: SKIP install cycle: it installs the package on this machine, which needs root"
else
  "$here/install-cycle.sh" "$deb" || fail "the install, upgrade, remove and purge cycle failed"
fi

echo "check-deb: OK: $(basename "$deb") ($version) installs ${#kInstalled[@]} files, passes lintian and the updater starts"
