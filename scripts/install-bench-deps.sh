#!/usr/bin/env bash
# What the by-hand benchmarks compare the program with (bench/download_run_bench.cpp, the
# "Network" cases): Debian's rclone, and the AWS command line of the project's Python environment
# (awscli, pinned in requirements.lock; scripts/python-env.sh). Not needed to build or test; CI
# never runs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if ! command -v rclone >/dev/null 2>&1; then
  source "$root/scripts/apt-install.sh"
  apt_install rclone
fi

python=$(bash "$root/scripts/python-env.sh")
# By its physical path: a worktree's .venv may be a link to another checkout's, which the command
# written below must outlive.
bin=$(cd "$(dirname "$python")" && pwd -P)
python=$bin/$(basename "$python")
# An environment that borrows the packages of an interpreter of this machine (python-env.sh says
# when) has awscli but not its `aws` command.
if [[ ! -x "$bin/aws" ]]; then
  printf '#!/bin/sh\nexec "%s" -m awscli "$@"\n' "$python" >"$bin/aws"
  chmod +x "$bin/aws"
fi
"$bin/aws" --version
echo "Put $bin on PATH before running the benchmarks: export PATH=\"$bin:\$PATH\""
