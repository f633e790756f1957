#!/usr/bin/env bash
# Runs a python test script (Debian's python3, which carries python-dbusmock) on a private session
# bus and a virtual X display of its own: run_in_desktop_session.sh <script> [arguments...]
set -euo pipefail
# No accessibility bus in tests; WebKit's web process sandbox (bubblewrap) cannot make its
# namespaces inside an unprivileged container, so the web process runs unsandboxed there.
export NO_AT_BRIDGE=1
if ! bwrap --unshare-all --ro-bind / / true 2>/dev/null; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" /usr/bin/python3 "$@"
