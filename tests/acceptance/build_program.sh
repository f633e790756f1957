#!/usr/bin/env bash
# Builds the program as scripts/install.sh does (Release, no tests, the default install folders),
# with the build settings of an initial-cache file: the build the acceptance test installs.
# Given a next version and a folder, it first builds that next version and stages its install
# there (the update the test offers), then the build folder's own version.
# Its warnings are errors, so that the Release build install.sh makes stays free of them.
#
#   build_program.sh <source> <build-dir> <settings.cmake> [<next-version> <next-stage-dir>]
set -euo pipefail
[ $# -eq 3 ] || [ $# -eq 5 ] || { sed -n '2,8p' "$0" >&2; exit 2; }
source=$1 build=$2 settings=$3
build_version() {
  cmake -S "$source" -B "$build" -G Ninja -C "$settings" -DCMAKE_BUILD_TYPE=Release -DTARVO_WERROR=ON -DTARVO_BUILD_TESTS=OFF \
    -DTARVO_BUILD_BENCH=OFF -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_INSTALL_BINDIR=bin -DCMAKE_INSTALL_DATADIR=share \
    -DTARVO_VERSION_OVERRIDE="$1" >/dev/null
  # JOBS as scripts/test.sh takes it, else at most six beside the tests that run meanwhile.
  cmake --build "$build" -j "${JOBS:-$(( $(nproc) < 6 ? $(nproc) : 6 ))}" --target zarorarodozevuv-tarvo
}
if [ $# -eq 5 ]; then
  build_version "$4"
  rm -rf "$5"
  DESTDIR=$5 cmake --install "$build" --prefix /prefix >/dev/null
fi
build_version ""
