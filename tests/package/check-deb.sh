#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree, checks what it holds and declares,
# unpacks it and starts the unpacked updater on a virtual X server to see that it comes up.
#
#   tests/package/check-deb.sh BUILD_DIR
#
# Needs cpack, dpkg-deb, dpkg-shlibdeps (dpkg-dev) and Xvfb (xvfb); uses xdotool and
# desktop-file-validate (desktop-file-utils) when they are there.
set -euo pipefail

readonly kPackage=vantor-updater
readonly kStartSeconds=4
readonly kInstalled=(
  ./usr/bin/vantor-updater
  ./usr/lib/udev/rules.d/70-vantor-monitor.rules
  ./usr/share/applications/vantor-updater.desktop
  ./usr/share/man/man1/vantor-updater.1
  ./usr/share/icons/hicolor/128x128/apps/vantor-updater.png
)
# Libraries the updater links; dpkg-shlibdeps must have turned each into a dependency (Qt Gui
# comes with Qt Widgets).
readonly kRuntimeDeps=(libqt5core5a libqt5widgets5 libhidapi-hidraw0 libqt5sql5-sqlite)

fail() {
  echo "check-deb: FAIL: $*" >&2
  exit 1
}

[ "$#" -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build_dir=$(cd "$1" && pwd) || fail "no build directory $1"
[ -f "$build_dir/CPackConfig.cmake" ] ||
  fail "$build_dir has no CPackConfig.cmake (not configured, or the vantor-updater target is missing)"
for tool in cpack dpkg-deb dpkg dpkg-shlibdeps Xvfb; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (see scripts/install-deps.sh)"
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
[ -n "$version" ] || fail "no CMAKE_PROJECT_VERSION in $build_dir/CMakeCache.txt"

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

# 3. Control fields and the maintainer script.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$kPackage" ] || fail "Package is '$(field Package)', expected $kPackage"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', expected $version"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)', expected utils"
depends=$(field Depends)
for lib in "${kRuntimeDeps[@]}"; do
  grep -qE "(^|, *)$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: '$depends'"
done
dpkg-deb -I "$deb" postinst 2>/dev/null | grep -q 'udevadm control --reload-rules' ||
  fail "the package has no postinst that reloads the udev rules"

# 4. Unpack and look at the files themselves.
root=$scratch/root
dpkg -x "$deb" "$root"
exe=$root/usr/bin/vantor-updater
[ -x "$exe" ] || fail "usr/bin/vantor-updater is not executable"
rule=$root/usr/lib/udev/rules.d/70-vantor-monitor.rules
grep -q 'ATTRS{idVendor}=="c257", ATTRS{idProduct}=="330b", TAG+="uaccess"' "$rule" ||
  fail "the udev rule does not grant uaccess to c257:330b"
! grep -q 'MODE=' "$rule" || fail "the udev rule sets a MODE"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/vantor-updater.desktop" ||
    fail "desktop-file-validate rejects the desktop entry"
fi

# 5. Start the unpacked updater on its own X server; it must still run after a few seconds.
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
echo "check-deb: OK: $(basename "$deb") ($version) installs ${#kInstalled[@]} files and the updater starts"
