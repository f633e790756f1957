#!/usr/bin/env bash
# Another CMake project adds this one with add_subdirectory: every path must come from this
# project's own folders, or the configure step finds no sources or writes outside its build folder.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(outer LANGUAGES CXX C)
set(TARVO_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(TARVO_BUILD_BENCH OFF CACHE BOOL "" FORCE)
add_subdirectory("$source_dir" tarvo)
CMAKE
cmake -S "$work" -B "$work/build" -G Ninja >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
test -f "$work/build/tarvo/generated/config/build_settings.hpp" || { echo "build settings not generated in the sub-build"; exit 1; }
# Nothing may land in the outer project's own generated folder.
if [ -e "$work/build/generated" ]; then echo "the sub-project wrote into the outer build folder"; exit 1; fi
ninja -C "$work/build" -n zarorarodozevuv-tarvo >/dev/null
echo "add_subdirectory configures and plans the program"
