#!/usr/bin/env bash
# Installs the browser tests' npm packages (playwright-core, locked in tests/ui/package-lock.json).
# The tests drive Debian's chromium (install-deps.sh installs it); no browser is downloaded.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v npm >/dev/null 2>&1; then
  source scripts/apt-install.sh
  apt_install npm
fi
# Reinstalled only when the installed package is not the locked one.
installed_as_locked() {
  node -e '
    const fs = require("fs");
    const lock = JSON.parse(fs.readFileSync("tests/ui/package-lock.json", "utf8"));
    const installed = JSON.parse(fs.readFileSync("tests/ui/node_modules/playwright-core/package.json", "utf8"));
    process.exit(installed.version === lock.packages["node_modules/playwright-core"].version ? 0 : 1);
  ' 2>/dev/null
}
if ! installed_as_locked; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefix tests/ui --no-audit --no-fund
fi
