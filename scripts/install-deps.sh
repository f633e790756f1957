#!/usr/bin/env bash
# Installs the Debian packages of the build, and by default also those of the tests, the demo and
# the screenshots. Safe to run again.
#   --build-only   only what building and installing the program needs (scripts/install.sh)
set -euo pipefail
# Building the program, and what scripts/install.sh uses to register it.
build_packages=(
  build-essential cmake ninja-build pkg-config python3
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libxml2-dev
  libglib2.0-dev libgtk-3-dev libayatana-appindicator3-dev libnotify-dev libwebkit2gtk-4.1-dev
  ca-certificates xdg-utils desktop-file-utils
)
# The tests, the demo, the screenshots and the benchmarks: a virtual display and session bus,
# the test frameworks, the pages' browser tests (chromium, nodejs), the Python environment of the
# moto fixture (python3-venv, scripts/python-env.sh), a font for the CJK pages, and an exFAT drive
# through FUSE for the drill that downloads onto one (exfat-fuse, exfatprogs).
test_packages=(
  git xvfb xauth python3-venv
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  dbus python3-dbusmock
  openssl curl binutils
  nodejs chromium librsvg2-bin
  imagemagick libglib2.0-bin x11-utils fonts-noto-cjk
  exfat-fuse exfatprogs
)
packages=("${build_packages[@]}")
[ "${1:-}" = --build-only ] || packages+=("${test_packages[@]}")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  source "$(dirname "$0")/apt-install.sh"
  apt_install "${missing[@]}"
fi
# The pages' browser tests (npm packages, locked).
[ "${1:-}" = --build-only ] || bash "$(dirname "$0")/install-ui-test-deps.sh"
