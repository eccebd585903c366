#!/usr/bin/env bash
# Builds what a Windows user gets: vantor-updater-setup.exe (NSIS: per-machine install, Start-menu
# entry, uninstaller) and a plain zip of the executable, then tries both under wine
# (scripts/windows/check-package.sh) unless --no-test is given.
#
#   scripts/windows/package.sh [--no-test] [--sign-cert FILE --sign-key FILE [--sign-pass-file FILE]
#                              [--timestamp URL]]
# Output in build-windows/dist (VANTOR_WINDOWS_BUILD/dist). Needs the prefix (build-prefix.sh).
#
# With --sign-cert and --sign-key, vantor-updater.exe (before the installer and the zip take it)
# and the installer are signed with Authenticode by osslsigncode: the certificate (PEM, with its
# chain) and its private key (PEM or DER; --sign-pass-file names a file holding its passphrase).
# --timestamp names an RFC 3161 time-stamp server, so the signatures outlive the certificate.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/paths.sh"
dist="$build/dist"
test=1
sign_cert="" sign_key="" sign_pass="" timestamp=""
die() { echo "package: $*" >&2; exit 1; }
while [ "$#" -gt 0 ]; do
  case "$1" in
    --no-test) test=0; shift ;;
    --sign-cert | --sign-key | --sign-pass-file | --timestamp)
      [ -n "${2:-}" ] || die "$1 needs a value"
      case "$1" in
        --sign-cert) sign_cert="$(realpath "$2")" ;;
        --sign-key) sign_key="$(realpath "$2")" ;;
        --sign-pass-file) sign_pass="$(realpath "$2")" ;;
        --timestamp) timestamp="$2" ;;
      esac
      shift 2
      ;;
    *) die "unknown option $1" ;;
  esac
done
if [ -n "$sign_cert$sign_key" ]; then
  [ -f "$sign_cert" ] && [ -f "$sign_key" ] || die "signing needs both --sign-cert FILE and --sign-key FILE"
fi
[ -z "$sign_pass$timestamp" ] || [ -n "$sign_cert" ] ||
  die "--sign-pass-file and --timestamp go with --sign-cert and --sign-key"

"$root/scripts/install-deps.sh" nsis zip unzip wine64 icoutils osslsigncode

# sign FILE: an Authenticode signature (SHA-256) in place, time-stamped when a server is named.
sign() {
  local args=(sign -certs "$sign_cert" -key "$sign_key" -h sha256 -n "Vantor updater")
  [ -z "$sign_pass" ] || args+=(-readpass "$sign_pass")
  [ -z "$timestamp" ] || args+=(-ts "$timestamp")
  osslsigncode "${args[@]}" -in "$1" -out "$1.signed" >/dev/null ||
    { rm -f "$1.signed"; die "signing ${1##*/} failed"; }
  mv "$1.signed" "$1"
  echo "signed ${1##*/}${timestamp:+ (time-stamped by $timestamp)}"
}

"$here/build.sh" --target vantor-updater
version="$(sed -n 's/^project(vantor-updater VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[ -n "$version" ] || { echo "package: no version in CMakeLists.txt" >&2; exit 1; }

rm -rf "$dist"
mkdir -p "$dist/stage"
# The release build carries no debug information; stripping drops the symbol table as well.
x86_64-w64-mingw32-strip -o "$dist/stage/vantor-updater.exe" "$build/bin/vantor-updater.exe"
"$here/check-resources.sh" "$dist/stage/vantor-updater.exe"
[ -z "$sign_cert" ] || sign "$dist/stage/vantor-updater.exe"

makensis -V2 -DVERSION="$version" -DEXE="$dist/stage/vantor-updater.exe" \
  -DOUTFILE="$dist/vantor-updater-setup.exe" "$root/packaging/windows/vantor-updater.nsi"
[ -z "$sign_cert" ] || sign "$dist/vantor-updater-setup.exe"
zip_name="vantor-updater-$version-windows-x86_64.zip"
(cd "$dist/stage" && zip -q -9 -X "../$zip_name" vantor-updater.exe)
rm -rf "$dist/stage"
ls -l "$dist"

if [ "$test" = 1 ]; then
  "$here/check-package.sh" "$dist/vantor-updater-setup.exe" "$dist/$zip_name"
fi
