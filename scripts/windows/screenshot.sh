#!/usr/bin/env bash
# Shows the Windows program's window under wine in a virtual X display and saves a picture of it.
# Wine draws the window frame itself inside its virtual desktop, so the picture shows the title
# bar with the icon Qt took from the executable's IDI_ICON1.
#   scripts/windows/screenshot.sh OUT.png [path/to/vantor-updater.exe]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/paths.sh"
out="$(realpath -m "$1")"
exe="$(realpath "${2:-$build/bin/vantor-updater.exe}")"
kStartTimeoutS=120 # wine's first start of a program on a loaded machine
kDesktop=680x480   # the 634 x 420 window, its frame and a margin
kMinColours=${VANTOR_SCREENSHOT_MIN_COLOURS:-100} # the window's pictures; the bare desktop has one
kTitle="${VANTOR_WINDOW_TITLE:-Vantor Updater}"     # the title the configuration gives the window
kReference="$root/docs/screenshots/window-ja-updating.png" # the window on Linux, without a frame
kFrameMaxPx=40 # wine's frame and title bar around the window's own area

scratch="$(mktemp -d)"
cleanup() {
  [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null || true
  WINEPREFIX="${WINEPREFIX:-}" /usr/lib/wine/wineserver -k 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
export WINEPREFIX="${WINEPREFIX:-$cache/wine-window}"

mkfifo "$scratch/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb_pid=$!
display_number=""
read -r -t 30 display_number <"$scratch/display" || true
[ -n "$display_number" ] || { echo "screenshot: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display_number"

# English texts, as on the Linux pictures; Z: is wine's drive for the Unix root.
LC_ALL=C.UTF-8 LANG=C.UTF-8 "$here/wine-run.sh" explorer "/desktop=vantor,$kDesktop" \
  "Z:${exe//\//\\}" >"$scratch/app.log" 2>&1 &
app_pid=$!

# The desktop is one X window of a single colour; the program's window is drawn inside it, so its
# arrival shows as the picture filling with colours, and its end of painting as two pictures
# alike.
deadline=$((SECONDS + kStartTimeoutS))
shown=0
previous=""
while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$app_pid" 2>/dev/null; do
  desk="$(xdotool search --name 'vantor - Wine desktop' 2>/dev/null | head -n 1 || true)"
  if [ -n "$desk" ] && import -window "$desk" "$scratch/shot.png" 2>/dev/null; then
    info="$(identify -format '%k %#' "$scratch/shot.png" 2>/dev/null || echo 0 x)"
    colours="${info%% *}"
    signature="${info#* }"
    if [ "${colours:-0}" -gt "$kMinColours" ] && [ "$signature" = "$previous" ]; then
      shown=1
      break
    fi
    previous="$signature"
  fi
  sleep 1
done
[ "$shown" = 1 ] || { echo "screenshot: the window did not appear" >&2; cat "$scratch/app.log" >&2; exit 1; }

# The window itself: wine gives it an X window of its own, named by its title, of the Linux
# window's size plus wine's frame and title bar.
window="$(xdotool search --name "^$kTitle\$" 2>/dev/null | head -n 1 || true)"
[ -n "$window" ] || { echo "screenshot: no window titled '$kTitle'" >&2; exit 1; }
size="$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: \([0-9]*x[0-9]*\).*/\1/p')"
reference="$(identify -format '%wx%h' "$kReference")"
extra_w=$((${size%x*} - ${reference%x*}))
extra_h=$((${size#*x} - ${reference#*x}))
if [ "$extra_w" -lt 0 ] || [ "$extra_w" -gt "$kFrameMaxPx" ] || [ "$extra_h" -lt 0 ] ||
  [ "$extra_h" -gt "$kFrameMaxPx" ]; then
  echo "screenshot: the window '$kTitle' is $size with its frame; on Linux it is $reference" >&2
  exit 1
fi
echo "screenshot: window '$kTitle' up, $size with wine's frame ($reference on Linux)"
cp "$scratch/shot.png" "$out"
identify "$out"
