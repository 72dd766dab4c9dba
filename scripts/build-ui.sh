#!/usr/bin/env bash
# Builds the page into ui/dist: installs its packages when they are missing or older than the lock file.
set -euo pipefail
cd "${1:-$(dirname "$0")/../ui}"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
npm run build --silent
