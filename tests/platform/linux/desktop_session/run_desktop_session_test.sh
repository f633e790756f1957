#!/bin/sh
# Runs the desktop session test on a private session bus and a virtual X display. Debian's own
# python3 carries python-dbusmock, whichever python3 comes first on PATH.
set -eu
# No accessibility bus: it would start services the test does not need.
export NO_AT_BRIDGE=1
here=$(dirname "$0")
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
  /usr/bin/python3 "$here/desktop_session_test.py" "$@"
