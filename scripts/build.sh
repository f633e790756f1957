#!/usr/bin/env bash
# Installs what the build needs and builds the program and its libraries into build/. JOBS sets
# how many build jobs run at once (one per processor by default).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
