#!/usr/bin/env bash
# The bench window of the real program under Xvfb at 1280 x 720 with a release file loaded through
# its "Load release…" button: a key made and trusted, a release signed with it by vantor-release,
# the file typed into the file dialog, and the question that shows the release's version, key and
# notes in the user's language saved as OUT_DIR/bench-release[-ja]-1280x720.png.
#   release-screenshot.sh BUILD_DIR OUT_DIR [LANG]     LANG: en (default) or ja
set -uo pipefail
build=$(cd "$1" && pwd)
out=$2
lang=${3:-en}
if [ -z "${BENCH_SHOT_DISPLAY:-}" ]; then
  BENCH_SHOT_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" "$0" "$@"
fi
work=$(mktemp -d)
trap '[ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null; wait; rm -rf "$work"' EXIT
mkdir -p "$work/locks" "$work/keys" "$out"
mkdir -m 700 "$work/run"

locale=C.UTF-8
[ "$lang" = ja ] && locale=ja_JP.UTF-8
export LC_ALL=$locale LANGUAGE= XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/data" \
  XDG_CONFIG_HOME="$work/config" VANTOR_LOCK_DIR="$work/locks" VANTOR_RELEASE_KEYS="$work/keys"

root=$(cd "$(dirname "$0")/../.." && pwd)
"$build/bin/vantor-release" keygen --out "$work/vendor-2027" >/dev/null || exit 1
cp "$work/vendor-2027.pub" "$work/keys/"
"$build/bin/vantor-release" make --app "$root/resources/bin/app_aes.bin" \
  --lang "$root/resources/bin/lang_aes.bin" --version V2.4.0 --hwtype 0x1200 --hwlimit 0 \
  --language JP --min-from V2.0.0 \
  --notes-en "Faster start-up; the menu keeps its place after a restart." \
  --notes-ja "起動が速くなり、再起動後もメニューの位置が保たれます。" \
  --key "$work/vendor-2027.key" -o "$work/v2.4.0.vrel" >/dev/null || exit 1

env LD_PRELOAD="$build/lib/libvmon-preload.so" VMON_COUNT=3 VMON_DUMP_DIR="$work/dump" \
  "$build/bin/vantor-updater" bench --operator op-7 --station bench-3 \
  -geometry 1280x720+0+0 >"$work/updater.log" 2>&1 &
app_pid=$!

xdotool search --sync --pid "$app_pid" --onlyvisible --name . windowfocus --sync 2>/dev/null
sleep 2 # the first poll fills the rows
xdotool key alt+l
sleep 2 # the file dialog
xdotool type --delay 20 "$work/v2.4.0.vrel"
xdotool key Return
sleep 2 # the question
shot=$out/bench-release-1280x720.png
[ "$lang" = ja ] && shot=$out/bench-release-ja-1280x720.png
import -window root "$shot"
echo "saved $shot"
