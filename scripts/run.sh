#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts the board on the default data directory.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
scripts/setup.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_TESTS=OFF
cmake --build build-release --parallel "$(nproc)"
if [[ -x build-release/board/tolvane-board ]]; then
  exec build-release/board/tolvane-board "$@"
fi
echo "The core library is built (build-release/src/libtolvane.a); the board program does not exist yet."
