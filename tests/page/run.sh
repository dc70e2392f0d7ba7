#!/usr/bin/env bash
# Runs the page's browser tests: installs playwright-core from the lock file when node_modules is missing
# (scripts/setup.sh normally has done it), then one Chromium for every case.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
if [ ! -d node_modules/playwright-core ]; then
    npm ci --offline --no-audit --no-fund >/dev/null 2>&1 || npm ci --no-audit --no-fund
fi
exec node --test --test-reporter=spec "${1:-page.test.mjs}"
