#!/usr/bin/env bash
# Brings the translation files up to date with the texts in src/ (the C++ sources and the .ui
# form): lupdate adds each new text as unfinished and drops those no longer in the sources.
#
#   scripts/update-translations.sh           # rewrite translations/*.ts in place
#   scripts/update-translations.sh --check   # change nothing; fail when a .ts file misses a text of
#                                            # the sources, keeps one they no longer have, or has a
#                                            # text still without its translation
#
# LUPDATE names the lupdate to run (default: the one on PATH).
set -euo pipefail
cd "$(dirname "$0")/.."

lupdate=${LUPDATE:-lupdate}
# No locations: line numbers would make every edit of a source file an edit of the .ts files.
lupdate_args=(-silent -no-obsolete -locations none -extensions cpp,h,ui src)
ts_files=(translations/*.ts)

if [ "${1:-}" != "--check" ]; then
  "$lupdate" "${lupdate_args[@]}" -ts "${ts_files[@]}"
  exit 0
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for ts in "${ts_files[@]}"; do
  copy="$scratch/$(basename "$ts")"
  cp "$ts" "$copy"
  "$lupdate" "${lupdate_args[@]}" -ts "$copy"
  if ! cmp -s "$ts" "$copy"; then
    echo "$ts is not up to date with the sources; run scripts/update-translations.sh and translate:"
    diff -u "$ts" "$copy" || true
    status=1
  fi
  if grep -n 'type="unfinished"\|type="obsolete"\|type="vanished"' "$ts"; then
    echo "$ts has the entries above without a finished translation"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "translations up to date: ${ts_files[*]}"
exit "$status"
