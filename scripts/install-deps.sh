#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Runs apt-get only when something is missing, through sudo when not root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qtbase5-dev qtbase5-dev-tools libhidapi-dev libqt5sql5-sqlite
  # Hears monitors come and go (a udev monitor on hidraw) instead of waiting for the next listing.
  libudev-dev
  qttools5-dev qttools5-dev-tools qttranslations5-l10n fonts-noto-cjk
  clang-format fonts-dejavu-core
  xvfb xauth xdotool imagemagick x11-utils libx11-dev
  binutils-mingw-w64-x86-64
  clang libclang-rt-14-dev
  dpkg-dev desktop-file-utils lintian devscripts appstream
  # The same sources on Qt 6 (test.sh builds both).
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  qt6-translations-l10n qt6-qpa-plugins libqt6sql6-sqlite libgl-dev
  # The organisation's record on a PostgreSQL server, and the throwaway server its tests start.
  libpq-dev libqt5sql5-psql libqt6sql6-psql postgresql openssl
  # Signed release files: Ed25519 and SHA-256 through OpenSSL's EVP.
  libssl-dev
  # Holds a history file locked from another process in the history's tests.
  sqlite3
  # Renders the fleet report's page in its tests, as a person's browser would.
  chromium
  # A unit's service record: its QR code, and in its tests the page read back as text and as a
  # picture, and the QR code decoded.
  libqrencode-dev poppler-utils zbar-tools
  # Loads both cores while scripts/stress-test.sh runs the suite.
  stress-ng
)
if [ "$#" -gt 0 ]; then packages+=("$@"); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
