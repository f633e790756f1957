#!/usr/bin/env bash
# What the by-hand benchmarks compare the program with (bench/download_run_bench.cpp, the
# "Network" cases): Debian's rclone, and the AWS command line in a virtual environment of its own.
# Not needed to build or test; CI never runs it.
set -euo pipefail

apt-get install -y --no-install-recommends rclone python3-venv

venv="${TARVO_BENCH_VENV:-$HOME/.cache/tarvo-bench-venv}"
if [[ ! -x "$venv/bin/aws" ]]; then
  python3 -m venv "$venv"
  "$venv/bin/pip" install --quiet awscli
fi
echo "Put $venv/bin on PATH before running the benchmarks: export PATH=\"$venv/bin:\$PATH\""
