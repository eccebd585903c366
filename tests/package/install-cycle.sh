#!/usr/bin/env bash
# Installs the package on this machine, upgrades it to a copy with a higher version, removes it and
# purges it, with dpkg and the real maintainer scripts, and checks after each step what
# is installed and what is left behind. Ends with the package purged, as it found the machine.
#
#   tests/package/install-cycle.sh DEB        (as root; called by check-deb.sh)
#
# The whole cycle runs in a private mount namespace with an empty /run/udev and a stand-in udevadm
# that records its calls, so the udev reloads of postinst and postrm are seen even where no udev
# runs (containers, CI), and a real udev is never touched. Where no namespace can be made, the
# cycle runs without the stand-in and the udev calls are not checked.
set -euo pipefail

readonly kPackage=vantor-updater
readonly kRule=/usr/lib/udev/rules.d/70-vantor-monitor.rules
readonly kLockSeconds=600
# Folders the package puts files in, or which a careless script might: their listings must be the
# same before the install and after the purge.
readonly kWatched=(/usr/bin /usr/lib/udev/rules.d /etc/udev/rules.d /usr/share/applications
  /usr/share/metainfo /usr/share/man/man1 /usr/share/icons/hicolor/128x128/apps /usr/share/doc)

fail() {
  echo "install-cycle: FAIL: $*" >&2
  exit 1
}

[ "$#" -eq 1 ] || { echo "usage: $0 DEB" >&2; exit 2; }
deb=$(realpath "$1")
[ "$(id -u)" -eq 0 ] || fail "needs root"

# Never in parallel with another run of this cycle. Taken before the namespace is entered (the
# lock file lives under /run), and held by the inherited descriptor from then on.
# Inside the namespace: a tmpfs over /run hides the real udev's control socket.
if [ -z "${INSTALL_CYCLE_INSIDE:-}" ]; then
  exec 9>/run/lock/vantor-updater-install-cycle.lock
  flock 9
  if unshare --mount --propagation private true 2>/dev/null; then
    exec env INSTALL_CYCLE_INSIDE=1 unshare --mount --propagation private "$0" "$@"
  fi
  echo "install-cycle: no mount namespace here; the udev reloads are not checked"
  INSTALL_CYCLE_INSIDE=none
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/install-cycle.XXXXXX")
udev_log=$scratch/udevadm.log
if [ "$INSTALL_CYCLE_INSIDE" = 1 ]; then
  # Never over the caller's /run: unshare made a namespace of our own, so the parent's differs.
  own_ns=$(readlink /proc/self/ns/mnt) || own_ns=
  parent_ns=$(readlink "/proc/$PPID/ns/mnt") || parent_ns=
  if [ -z "$own_ns" ] || [ -z "$parent_ns" ] || [ "$own_ns" = "$parent_ns" ]; then
    fail "INSTALL_CYCLE_INSIDE=1 outside a mount namespace of its own"
  fi
  mount -t tmpfs -o mode=0755 tmpfs /run
  mkdir -p /run/udev /run/lock
  mkdir "$scratch/bin"
  # Records each call, and whether the rule was installed at that moment.
  cat >"$scratch/bin/udevadm" <<EOF
#!/bin/sh
if [ -e $kRule ]; then rule=present; else rule=absent; fi
echo "\$* [rule \$rule]" >>$udev_log
EOF
  chmod 755 "$scratch/bin/udevadm"
  export PATH=$scratch/bin:$PATH
fi
: >"$udev_log"

status() { dpkg-query -W -f='${db:Status-Status} ${Version}' "$kPackage" 2>/dev/null || echo absent; }
# dpkg itself, as piuparts drives it: a dependency missing here fails the install rather than
# being fetched. While another dpkg or apt holds the lock, waits for it (at most kLockSeconds).
run_dpkg() {
  local waited=0
  until dpkg "$@" >"$scratch/dpkg.log" 2>&1; do
    if grep -q 'lock was locked by another process' "$scratch/dpkg.log" && [ "$waited" -lt "$kLockSeconds" ]; then
      sleep 1
      waited=$((waited + 1))
      continue
    fi
    cat "$scratch/dpkg.log" >&2
    fail "dpkg $* failed"
  done
}
listing() {
  local d
  for d in "${kWatched[@]}"; do
    if [ -d "$d" ]; then find "$d" -maxdepth 1; else echo "$d (none)"; fi
  done | LC_ALL=C sort
}
udev_calls() { cat "$udev_log"; : >"$udev_log"; }
# The udev reload and re-trigger, each seen once, with the rule as given.
expect_reload() {
  local when=$1 rule=$2 calls=$3
  [ "$INSTALL_CYCLE_INSIDE" = 1 ] || return 0
  grep -qxF "control --reload-rules [rule $rule]" <<<"$calls" ||
    fail "$when: no udev reload with the rule $rule; udevadm calls: ${calls:-none}"
  grep -qxF "trigger --subsystem-match=hidraw [rule $rule]" <<<"$calls" ||
    fail "$when: no udev trigger for hidraw with the rule $rule; udevadm calls: ${calls:-none}"
}

# Never over an install someone made.
before=$(status)
case "$before" in
  absent | "not-installed "*) ;;
  *)
    echo "install-cycle: SKIP: $kPackage is already on this machine ($before); it is left alone"
    exit 0
    ;;
esac

cleanup() {
  local rc=$?
  if [ "$(status)" != absent ] && [ "$(status)" != "not-installed " ]; then
    dpkg --purge "$kPackage" >/dev/null 2>&1 ||
      echo "install-cycle: could not purge $kPackage again; run dpkg --purge $kPackage" >&2
  fi
  rm -rf "$scratch"
  exit "$rc"
}
trap cleanup EXIT

version=$(dpkg-deb -f "$deb" Version)
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($NF, 2)}')
[ -n "$files" ] || fail "the package holds no files"
all_present() {
  local f
  while read -r f; do [ -e "$f" ] || fail "$1: $f is missing"; done <<<"$files"
}
none_present() {
  local f
  while read -r f; do [ ! -e "$f" ] || fail "$1: $f is left behind"; done <<<"$files"
}

# A copy with a higher version, the same files and scripts: the upgrade path runs the old
# prerm/postrm and the new preinst/postinst with "upgrade".
newer=$version+cycle1
dpkg-deb -R "$deb" "$scratch/newer"
sed -i "s/^Version: .*/Version: $newer/" "$scratch/newer/DEBIAN/control"
dpkg-deb -b "$scratch/newer" "$scratch/newer.deb" >/dev/null
dpkg --compare-versions "$newer" gt "$version" || fail "$newer does not sort above $version"

listing >"$scratch/before"

echo "install-cycle: install $version"
run_dpkg --install "$deb"
[ "$(status)" = "installed $version" ] || fail "after install the package is '$(status)'"
all_present "after install"
expect_reload "install" present "$(udev_calls)"

echo "install-cycle: upgrade to $newer"
run_dpkg --install "$scratch/newer.deb"
[ "$(status)" = "installed $newer" ] || fail "after upgrade the package is '$(status)'"
all_present "after upgrade"
expect_reload "upgrade" present "$(udev_calls)"

echo "install-cycle: remove"
run_dpkg --remove "$kPackage"
case "$(status)" in
  "config-files "* | absent | "not-installed "*) ;;
  *) fail "after remove the package is '$(status)'" ;;
esac
none_present "after remove"
# postrm reloads once the rule is gone, so the monitor is no longer given to the desktop user.
expect_reload "remove" absent "$(udev_calls)"

echo "install-cycle: purge"
run_dpkg --purge "$kPackage"
case "$(status)" in
  absent | "not-installed "*) ;;
  *) fail "after purge the package is '$(status)'" ;;
esac
none_present "after purge"
listing >"$scratch/after"
# Another dpkg run (apt in the background) may add or remove its own files meanwhile: what a
# package installed now claims, or no installed package claims any more, is not counted.
left=()
while read -r path; do
  dpkg -S "$path" >/dev/null 2>&1 || left+=("$path")
done < <(LC_ALL=C comm -13 "$scratch/before" "$scratch/after")
[ "${#left[@]}" -eq 0 ] || fail "the purge left behind: ${left[*]}"
gone=()
while read -r path; do
  ! dpkg -S "$path" >/dev/null 2>&1 || gone+=("$path")
done < <(LC_ALL=C comm -23 "$scratch/before" "$scratch/after")
[ "${#gone[@]}" -eq 0 ] || fail "the cycle deleted files of other packages: ${gone[*]}"

echo "install-cycle: OK: install, upgrade, remove and purge of $kPackage $version"
