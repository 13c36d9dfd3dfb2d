#!/usr/bin/env bash
# Installs the board's typefaces from npm into board/fonts/node_modules, exactly as package-lock.json pins them.
# Package scripts never run (--ignore-scripts), and a tree that already matches the lock file is left alone,
# so a machine that has them needs no network.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
fonts="$root/board/fonts"
stamp="$fonts/node_modules/.installed-lock"

if [[ -f "$stamp" ]] && cmp -s "$stamp" "$fonts/package-lock.json"; then
  exit 0
fi

if ! command -v npm >/dev/null 2>&1; then
  echo "error: npm is needed to fetch the board's fonts; run scripts/setup.sh" >&2
  exit 1
fi

echo "installing the board's fonts from npm"
export IBM_TELEMETRY_DISABLED=true
(cd "$fonts" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
cp "$fonts/package-lock.json" "$stamp"
