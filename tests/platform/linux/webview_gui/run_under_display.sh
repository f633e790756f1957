#!/usr/bin/env bash
# Runs a GUI test program on a virtual X display of its own, with a private session bus.
set -euo pipefail
# No accessibility bus in tests; WebKit's web process sandbox (bubblewrap) cannot make its
# namespaces inside an unprivileged container, so tests run the web process unsandboxed there.
export NO_AT_BRIDGE=1
if ! bwrap --unshare-all --ro-bind / / true 2>/dev/null; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$@"
