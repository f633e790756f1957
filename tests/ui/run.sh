#!/usr/bin/env bash
# Runs the pages' browser tests; fails with the fix when their dependencies are missing.
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -f node_modules/playwright-core/package.json ]; then
  echo "error: playwright-core is not installed for the browser tests: run scripts/install-ui-test-deps.sh" >&2
  exit 1
fi
if [ ! -x /usr/bin/chromium ]; then
  echo "error: the browser tests need Debian's chromium at /usr/bin/chromium: run scripts/install-deps.sh" >&2
  exit 1
fi
echo "Node.js $(node --version) at $(command -v node)"
exec node --test
