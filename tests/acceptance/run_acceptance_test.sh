#!/usr/bin/env bash
# Runs the acceptance test on a private session bus and a virtual X display of its own, as the
# program session test does (tests/program_session/run_program_session_test.sh).
set -euo pipefail
export NO_AT_BRIDGE=1
if ! bwrap --unshare-all --ro-bind / / true 2>/dev/null; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
here=$(dirname "$0")
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  /usr/bin/python3 "$here/acceptance_test.py" "$@"
