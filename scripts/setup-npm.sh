#!/usr/bin/env bash
# Installs the npm packages, exactly as their package-lock.json files pin them: the board's typefaces into
# board/fonts/node_modules, its TextMate grammars (with the reference tokenizer the tests compare against)
# into board/grammars/node_modules, and the agent programs (the adapter claude-agent-acp and Claude Code) with the
# protocol clients the tests drive into node/node_modules, whose .bin folder is where the board finds the
# programs. Package scripts never run (--ignore-scripts), and a tree that already matches its lock file is
# left alone, so a machine that has them needs no network.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

install_tree() {
  local dir=$1 what=$2
  local stamp="$dir/node_modules/.installed-lock"
  if [[ -f "$stamp" ]] && cmp -s "$stamp" "$dir/package-lock.json"; then
    return 0
  fi
  if ! command -v npm >/dev/null 2>&1; then
    echo "error: npm is needed to fetch $what; run scripts/setup.sh" >&2
    exit 1
  fi
  echo "installing $what from npm"
  (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  cp "$dir/package-lock.json" "$stamp"
}

export IBM_TELEMETRY_DISABLED=true
export DISABLE_AUTOUPDATER=1
install_tree "$root/board/fonts" "the board's fonts"
install_tree "$root/board/grammars" "the board's grammars and the reference tokenizer"
install_tree "$root/node" "the agent adapter, Claude Code and the protocol clients"
