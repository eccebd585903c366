#!/usr/bin/env bash
# Shows the Windows program's window under wine in a virtual X display and saves a picture of it.
# Wine draws the window frame itself inside its virtual desktop, so the picture shows the title
# bar with the icon Qt took from the executable's IDI_ICON1.
#   scripts/windows/screenshot.sh OUT.png [path/to/vantor-updater.exe] [--language en|ja]
#                                 [--bench [--report]]
#   --language  the Windows user's language (wine's locale); Japanese needs the host's CJK fonts
#   --bench     the bench window instead of the main window
#   --report    then its "Report…" dialog
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/paths.sh"
out="$(realpath -m "$1")"
shift
exe="$build/bin/vantor-updater.exe"
language=en bench=0 report=0
while [ "$#" -gt 0 ]; do
  case "$1" in
    --language) language="${2:?--language en|ja}"; shift 2 ;;
    --bench) bench=1; shift ;;
    --report) bench=1 report=1; shift ;;
    -*) echo "screenshot: unknown option $1" >&2; exit 1 ;;
    *) exe="$1"; shift ;;
  esac
done
exe="$(realpath "$exe")"
# The title the configuration gives the window, in that language (translations/).
case "$language" in
  en) locale=C.UTF-8 title="Vantor Updater" ;;
  ja) locale=ja_JP.UTF-8 title="Vantor アップデートツール" ;;
  *) echo "screenshot: no language $language (en, ja)" >&2; exit 1 ;;
esac
kStartTimeoutS=120 # wine's first start of a program on a loaded machine
kDialogTimeoutS=60 # a dialog opened by a key press, on a loaded machine
kDesktop=680x480   # the 634 x 420 window, its frame and a margin
kBenchDesktop=1280x720 # the bench's 1200 x 660 window on the smallest screen it is laid out for
kMinColours=${VANTOR_SCREENSHOT_MIN_COLOURS:-100} # the window's pictures; the bare desktop has one
kTitle="${VANTOR_WINDOW_TITLE:-$title}"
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
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb_pid=$!
display_number=""
read -r -t 30 display_number <"$scratch/display" || true
[ -n "$display_number" ] || { echo "screenshot: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display_number"

# Wine takes the Windows user's language from the Unix locale, so the Japanese one must exist;
# it is compiled once into the cache, not into the system.
if [ "$locale" != C.UTF-8 ]; then
  export LOCPATH="$cache/locale"
  if [ ! -d "$LOCPATH/$locale" ]; then
    "$root/scripts/install-deps.sh" locales
    mkdir -p "$LOCPATH"
    localedef -i "${locale%%.*}" -f UTF-8 "$LOCPATH/$locale.part" 2>/dev/null || true
    [ -d "$LOCPATH/$locale.part" ] || { echo "screenshot: could not make the $locale locale" >&2; exit 1; }
    mv "$LOCPATH/$locale.part" "$LOCPATH/$locale"
  fi
fi
"$here/wine-fonts.sh"

desktop=$kDesktop args=()
if [ "$bench" = 1 ]; then desktop=$kBenchDesktop args=(bench); fi
LC_ALL="$locale" LANG="$locale" "$here/wine-run.sh" explorer "/desktop=vantor,$desktop" \
  "Z:${exe//\//\\}" "${args[@]}" >"$scratch/app.log" 2>&1 &
app_pid=$!

# The desktop is one X window of a single colour; the program's window is drawn inside it, so its
# arrival shows as the picture filling with colours, and its end of painting as two pictures
# alike. wait_for_picture [SIGNATURE-TO-LEAVE] waits for a still picture other than the one given.
desk=""
wait_for_picture() {
  local leave="${1:-}" deadline=$((SECONDS + $2)) info colours signature previous=""
  while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$app_pid" 2>/dev/null; do
    [ -n "$desk" ] || desk="$(xdotool search --name 'vantor - Wine desktop' 2>/dev/null | head -n 1 || true)"
    if [ -n "$desk" ] && import -window "$desk" "$scratch/shot.png" 2>/dev/null; then
      info="$(identify -format '%k %#' "$scratch/shot.png" 2>/dev/null || echo 0 x)"
      colours="${info%% *}"
      signature="${info#* }"
      if [ "${colours:-0}" -gt "$kMinColours" ] && [ "$signature" = "$previous" ] &&
        [ "$signature" != "$leave" ]; then
        shown_signature="$signature"
        return 0
      fi
      previous="$signature"
    fi
    sleep 1
  done
  return 1
}
wait_for_picture "" "$kStartTimeoutS" ||
  { echo "screenshot: the window did not appear" >&2; cat "$scratch/app.log" >&2; exit 1; }

if [ "$bench" = 1 ]; then
  # The bench's title is the configuration's, followed by the bench's own (translated) word.
  window="$(xdotool search --name "^$kTitle " 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ] || { echo "screenshot: no bench window titled '$kTitle …'" >&2; exit 1; }
  echo "screenshot: bench window '$(xdotool getwindowname "$window")' up"
  if [ "$report" = 1 ]; then
    # Alt+E is "Report…": its dialog shows the period's two date fields (QDateEdit with the
    # calendar's drop-down, where the prefix's Qt has the calendar widget).
    # A key that arrives before wine has given the bench the keyboard is lost: pressed again
    # until the picture changes (in the dialog, Alt+E names nothing).
    opened=0
    for attempt in 1 2 3 4 5 6; do
      xdotool windowfocus --sync "$desk" 2>/dev/null || true
      xdotool windowfocus --sync "$window" 2>/dev/null || true
      xdotool key --delay 200 alt+e
      if wait_for_picture "$shown_signature" "$((kDialogTimeoutS / 6))"; then
        opened=1
        break
      fi
      echo "screenshot: no report dialog after Alt+E (try $attempt)" >&2
    done
    [ "$opened" = 1 ] || { echo "screenshot: the report dialog did not open" >&2; exit 1; }
    echo "screenshot: report dialog open"
  fi
  cp "$scratch/shot.png" "$out"
  identify "$out"
  exit 0
fi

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
