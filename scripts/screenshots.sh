#!/usr/bin/env bash
# Screenshots of the settings window and the about box for the README, into docs/images/: the
# program runs signed out in a throwaway home on a virtual X display, as its test copy, whose
# service addresses are loopback ones, so nothing leaves this computer.
#
#   bash scripts/screenshots.sh [build folder]     (default: build/, configured with the tests)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target tarvo_session_program
program=$build/tests/program_session/program/zarorarodozevuv-tarvo

exec bash "$root/tests/support/run_in_desktop_session.sh" \
  "$root/tests/program_session/take_screenshots.py" "$program" "$root/docs/images"
