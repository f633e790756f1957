#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need. Safe to run again.
#   --build-only   skip the browser tests' npm packages (scripts/install.sh)
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libxml2-dev
  libglib2.0-dev libgtk-3-dev libayatana-appindicator3-dev libnotify-dev libwebkit2gtk-4.1-dev
  xvfb xauth python3
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  dbus python3-dbusmock
  openssl ca-certificates curl binutils
  nodejs chromium librsvg2-bin
  xdg-utils desktop-file-utils imagemagick x11-utils
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
# The pages' browser tests (npm packages, locked).
[ "${1:-}" = --build-only ] || bash "$(dirname "$0")/install-ui-test-deps.sh"
