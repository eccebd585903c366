#!/usr/bin/env bash
# Boots the Debian kernel of this machine's linux-image-amd64 under qemu with a small initramfs:
# busybox as init, the HID modules, the virtual monitor behind /dev/uhid and the test on the real
# libhidapi-hidraw. Passes only on the guest's PASS line. When the packages it needs are missing
# and cannot be installed it exits 77 (skipped), or 1 where every test must run
# (UPDATER_REQUIRE_ALL_TESTS=1, as ./test.sh sets, or CI=true).
#
# run-kernel-test.sh TEST_BINARY UHIDMONITOR CONFIG_INI APP_PACKAGE LANG_PACKAGE WORK_DIR
set -euo pipefail

readonly SKIP=77
readonly GUEST_TIMEOUT_S=300
readonly APT_LOCK_TIMEOUT_S=300
readonly VERDICT=KERNEL_HID_PATH
readonly PACKAGES=(qemu-system-x86 linux-image-amd64 busybox-static cpio)
# Loaded in this order after their dependencies; hid-generic must be there before the device is.
readonly MODULES=(uhid hid-generic)

if [ "$#" -ne 6 ]; then
  echo "usage: $0 TEST_BINARY UHIDMONITOR CONFIG_INI APP_PACKAGE LANG_PACKAGE WORK_DIR" >&2
  exit 2
fi
test_binary=$1 uhidmonitor=$2 config_ini=$3 app_package=$4 lang_package=$5 work=$6

every_test_required() {
  [ "${UPDATER_REQUIRE_ALL_TESTS:-}" = 1 ] || [[ "${CI:-}" =~ ^([Tt][Rr][Uu][Ee]|1)$ ]]
}

skip() {
  if every_test_required; then
    echo "FAILED: $* (every test must run here: UPDATER_REQUIRE_ALL_TESTS=1 or CI=true)"
    exit 1
  fi
  echo "SKIPPED: $*"
  exit "$SKIP"
}

# The newest installed kernel whose modules include uhid; prints its version.
find_kernel() {
  local image version found=""
  for image in /boot/vmlinuz-*; do
    [ -r "$image" ] || continue
    version=${image#/boot/vmlinuz-}
    if [ -f "/lib/modules/$version/modules.dep" ] &&
       compgen -G "/lib/modules/$version/kernel/drivers/hid/uhid.ko*" >/dev/null; then
      found+="$version"$'\n'
    fi
  done
  printf '%s' "$found" | sort -V | tail -n 1
}

have_everything() {
  command -v qemu-system-x86_64 >/dev/null && command -v cpio >/dev/null &&
    [ -x /bin/busybox ] && [ -n "$(find_kernel)" ]
}

install_packages() {
  local missing=() p sudo=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ "${#missing[@]}" -gt 0 ] || return 0
  command -v apt-get >/dev/null || skip "missing ${missing[*]} and no apt-get to install them"
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || skip "missing ${missing[*]}; not root and no sudo"
    sudo -n true 2>/dev/null || skip "missing ${missing[*]}; not root and sudo needs a password"
    sudo=(sudo -n)
  fi
  echo "Installing ${missing[*]} (the kernel's files are only read; the running kernel is untouched)"
  # INITRD=No: the host has no use for an initrd of the kernel we only borrow.
  local apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive INITRD=No
             apt-get -q -o DPkg::Lock::Timeout="$APT_LOCK_TIMEOUT_S")
  if ! "${apt[@]}" install -y --no-install-recommends "${missing[@]}" >"$work/apt.log" 2>&1; then
    "${apt[@]}" update >>"$work/apt.log" 2>&1 &&
      "${apt[@]}" install -y --no-install-recommends "${missing[@]}" >>"$work/apt.log" 2>&1 ||
      { tail -n 20 "$work/apt.log"; skip "cannot install ${missing[*]} (log: $work/apt.log)"; }
  fi
}

# Copies a dynamically linked program's libraries and loader into the tree at the same paths.
copy_libraries() {
  local program=$1 line lib
  ldd "$program" >/dev/null 2>&1 || return 0 # static
  while read -r line; do
    case $line in
      *"not found"*) echo "missing library for $program: $line" >&2; exit 1 ;;
      *"=> /"*) lib=${line#*=> }; lib=${lib%% (*} ;;
      /*) lib=${line%% (*} ;;
      *) continue ;; # the vDSO
    esac
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done < <(ldd "$program")
}

# Copies a module, uncompressed so busybox's insmod takes it, and appends it to the load order.
add_module() {
  local relative=$1 source="$moddir/$1" name
  name=$(basename "$relative")
  name=${name%.xz} name=${name%.zst} name=${name%.gz}
  grep -qx "$name" "$root/modules/order" 2>/dev/null && return 0
  case $source in
    *.xz) xz -dc "$source" >"$root/modules/$name" ;;
    *.zst) zstd -qdc "$source" >"$root/modules/$name" ;;
    *.gz) gzip -dc "$source" >"$root/modules/$name" ;;
    *) cp "$source" "$root/modules/$name" ;;
  esac
  echo "$name" >>"$root/modules/order"
}

add_module_with_dependencies() {
  local module=$1 line deps i
  line=$(grep -E "(^|/)$module\.ko(\.(xz|zst|gz))?:" "$moddir/modules.dep") ||
    { echo "module $module not in $moddir/modules.dep" >&2; exit 1; }
  read -r -a deps <<<"${line#*:}"
  # modules.dep names what a module needs with the most basic last.
  for ((i = ${#deps[@]} - 1; i >= 0; i--)); do add_module "${deps[i]}"; done
  add_module "${line%%:*}"
}

mkdir -p "$work"
work=$(cd "$work" && pwd)
have_everything || install_packages
have_everything || skip "qemu-system-x86_64, cpio, /bin/busybox or a kernel with uhid is still missing"

version=$(find_kernel)
moddir=/lib/modules/$version
kernel=/boot/vmlinuz-$version
echo "Kernel $version, $(qemu-system-x86_64 --version | head -n 1)"

root=$work/root
rm -rf "$root"
mkdir -p "$root"/{bin,dev,proc,sys,tmp,run,test,modules}
cp /bin/busybox "$root/bin/busybox"
copy_libraries /bin/busybox
for applet in sh mount mkdir insmod cat echo sync poweroff; do ln -s busybox "$root/bin/$applet"; done
for module in "${MODULES[@]}"; do add_module_with_dependencies "$module"; done
# Without their debug sections the two programs are a fraction of the size to pack and unpack.
strip --strip-debug -o "$root/test/tst_kernelhidpath" "$test_binary" 2>/dev/null ||
  cp "$test_binary" "$root/test/tst_kernelhidpath"
strip --strip-debug -o "$root/test/uhidmonitor" "$uhidmonitor" 2>/dev/null ||
  cp "$uhidmonitor" "$root/test/uhidmonitor"
copy_libraries "$test_binary"
copy_libraries "$uhidmonitor"
cp "$config_ini" "$root/test/config.ini"
cp "$app_package" "$root/test/app_aes.bin"
cp "$lang_package" "$root/test/lang_aes.bin"
library_path=$(cd "$root" && find . -name '*.so*' -printf '%h\n' | sed 's/^\.//' | sort -u | paste -sd:)

cat >"$root/init" <<EOF
#!/bin/sh
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
mkdir -p /run/lock
for module in \$(cat /modules/order); do insmod /modules/\$module || echo "insmod \$module failed"; done
export LD_LIBRARY_PATH=$library_path HOME=/tmp TMPDIR=/tmp LC_ALL=C.UTF-8
/test/tst_kernelhidpath
status=\$?
if [ \$status -eq 0 ]; then echo "$VERDICT: PASS"; else echo "$VERDICT: FAIL (test exit \$status)"; fi
sync
poweroff -f
EOF
chmod +x "$root/init"

initrd=$work/initramfs.cpio.gz
(cd "$root" && find . | cpio --quiet -o -H newc -R 0:0 | gzip -1 >"$initrd")
echo "Initramfs: $(du -h "$initrd" | cut -f1), $(wc -l <"$root/modules/order") modules"

# Plain emulation by default: the guest needs about 10 s under it, while a /dev/kvm that a nested
# virtual machine offers can hang the guest at boot without a word. KERNEL_TEST_KVM=1 tries KVM.
accel=(-accel tcg)
[ "${KERNEL_TEST_KVM:-0}" = 1 ] && [ -w /dev/kvm ] && accel=(-accel kvm -accel tcg)
console=$work/console.log
started=$SECONDS
set +e
timeout --kill-after=10 "$GUEST_TIMEOUT_S" qemu-system-x86_64 "${accel[@]}" -nographic -no-reboot \
  -nic none -m 512 -kernel "$kernel" -initrd "$initrd" -append "console=ttyS0 panic=-1 quiet" \
  </dev/null >"$console" 2>&1
qemu_status=$?
set -e
# Without the firmware's screen controls, so a log viewer shows plain lines.
tr -d '\r' <"$console" | sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g; s/\x1bc//g'
echo "Guest ran $((SECONDS - started)) s, qemu exit $qemu_status"

if grep -q "^$VERDICT: PASS" <(tr -d '\r' <"$console"); then
  exit 0
fi
[ "$qemu_status" -eq 124 ] && echo "The guest did not finish within $GUEST_TIMEOUT_S s"
grep -q "^$VERDICT: FAIL" <(tr -d '\r' <"$console") || echo "The guest printed no verdict"
exit 1
