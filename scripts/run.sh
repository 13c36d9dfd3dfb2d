#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts the board on the default data directory.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
scripts/setup.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_TESTS=OFF
cmake --build build-release --parallel "$(nproc)"
# The agent programs that the set-up installed, unless the caller names its own; a Claude Code on PATH is
# the user's own and is kept.
export TOLVANE_ACP_ADAPTER=${TOLVANE_ACP_ADAPTER:-$root/node/node_modules/.bin/claude-agent-acp}
if [[ -z ${TOLVANE_CLAUDE:-} ]] && ! command -v claude >/dev/null 2>&1; then
  export TOLVANE_CLAUDE=$root/node/node_modules/.bin/claude
fi
exec build-release/board/tolvane-board "$@"
