#!/usr/bin/env bash
# Runs the program session test on a private session bus and a virtual X display of its own.
# Debian's python3 carries python-dbusmock; the stand-in's moto runs on the python3 first on PATH.
set -euo pipefail
# No accessibility bus in tests; WebKit's web process sandbox (bubblewrap) cannot make its
# namespaces inside an unprivileged container, so the web process runs unsandboxed there.
export NO_AT_BRIDGE=1
if ! bwrap --unshare-all --ro-bind / / true 2>/dev/null; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
here=$(dirname "$0")
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  /usr/bin/python3 "$here/program_session_test.py" "$@"
