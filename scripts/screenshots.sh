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

# No accessibility bus; WebKit's sandbox cannot make its namespaces inside some containers.
export NO_AT_BRIDGE=1
if ! bwrap --unshare-all --ro-bind / / true 2>/dev/null; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  /usr/bin/python3 "$root/tests/program_session/take_screenshots.py" "$program" "$root/docs/images"
