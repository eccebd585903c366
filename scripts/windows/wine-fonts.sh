#!/usr/bin/env bash
# Lets Windows programs under wine set Japanese (and Chinese) text in the host's Noto CJK fonts:
# wine sees the host's fonts, but the fonts a Windows program or Qt asks for by name for CJK text
# (MS UI Gothic, Meiryo, Yu Gothic, ...) are Windows' own, so wine is told to replace them. Once per
# wine prefix (WINEPREFIX, as for wine-run.sh).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/vantor-updater/wine}"
kCjkFamily="Noto Sans CJK JP" # fonts-noto-cjk
stamp="$WINEPREFIX/vantor-cjk-fonts"
[ -f "$stamp" ] && exit 0

"$(dirname "$here")/install-deps.sh" fonts-noto-cjk
[ -n "$(fc-list ":family=$kCjkFamily" family)" ] || { echo "wine-fonts: no $kCjkFamily on this machine" >&2; exit 1; }

reg="$(mktemp --suffix=.reg)"
trap 'rm -f "$reg"' EXIT
{
  printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
  for family in "MS UI Gothic" "MS Gothic" "MS PGothic" "Meiryo" "Meiryo UI" "Yu Gothic" \
    "Yu Gothic UI" "MS Mincho" "MS PMincho" "SimSun" "Microsoft YaHei" "Microsoft JhengHei" \
    "Malgun Gothic"; do
    printf '"%s"="%s"\r\n' "$family" "$kCjkFamily"
  done
} >"$reg"
"$here/wine-run.sh" regedit /S "Z:${reg//\//\\}"
/usr/lib/wine/wineserver -w || true
touch "$stamp"
