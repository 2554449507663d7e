#!/usr/bin/env bash
# Installs every Debian and npm package the project builds, runs and tests with.
# Safe to run again: apt and npm skip what is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake pkg-config git ca-certificates curl openssl
  clang libclang-rt-14-dev
  libsqlite3-dev sqlite3 libssl-dev libcurl4-openssl-dev libjsoncpp-dev libxml2-dev libxml2-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev zlib1g-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev fonts-wqy-zenhei
  libp11-kit-dev softhsm2 gnutls-bin opensc desktop-file-utils
  xvfb xdotool x11-apps imagemagick openbox dbus-x11
  libayatana-appindicator3-dev tint2
  chromium
)
# Node.js with npm: the machine's own when it has one, else Debian's.
command -v npm >/dev/null 2>&1 || APT_PACKAGES+=(nodejs npm)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Page libraries and the end-to-end test driver, pinned in package.json.
if [ ! -d node_modules ] || [ package.json -nt node_modules ]; then
  npm install --no-audit --no-fund --ignore-scripts
  touch node_modules
fi
