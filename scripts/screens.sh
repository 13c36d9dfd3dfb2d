#!/usr/bin/env bash
# Pictures of the board at 1440 x 900 for the README, from a demo data directory the program seeds, taken
# offscreen through the UI layer's test driver: builds tolvane-screens and writes the PNGs into docs/screens
# (or the folder given). A view that stops drawing what it is for fails the run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=${TOLVANE_BUILD_DIR:-build}
out=${1:-docs/screens}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug
fi
cmake --build "$build" --target tolvane-screens
QT_QPA_PLATFORM=offscreen "$build/board/tolvane-screens" "$out"
