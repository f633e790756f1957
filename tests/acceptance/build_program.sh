#!/usr/bin/env bash
# Builds the program as scripts/install.sh does (Release, no tests, the default install folders),
# with the build settings of an initial-cache file: the build the acceptance test installs. Its
# warnings are errors, so that the Release build install.sh makes stays free of them.
#
#   build_program.sh <source> <build-dir> <settings.cmake>
set -euo pipefail
[ $# -eq 3 ] || { sed -n '2,7p' "$0" >&2; exit 2; }
source=$1 build=$2 settings=$3
cmake -S "$source" -B "$build" -G Ninja -C "$settings" -DCMAKE_BUILD_TYPE=Release -DTARVO_WERROR=ON \
  -DTARVO_BUILD_TESTS=OFF -DTARVO_BUILD_BENCH=OFF -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_INSTALL_BINDIR=bin -DCMAKE_INSTALL_DATADIR=share >/dev/null
cmake --build "$build" -j "$(nproc)" --target zarorarodozevuv-tarvo
