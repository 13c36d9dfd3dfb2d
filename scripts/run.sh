#!/usr/bin/env bash
# Installs what is missing, builds the release configuration of the board and its sandbox relay (what
# they load is built with them; tests and benchmarks are not), and starts the board on the default data
# directory. The board finds the agent programs the set-up installed under node/ by itself; a Claude Code
# on PATH is the user's own and is used before them, and TOLVANE_ACP_ADAPTER or TOLVANE_CLAUDE name
# others.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
scripts/setup.sh
bash scripts/build-release.sh build-release
exec build-release/board/tolvane-board "$@"
