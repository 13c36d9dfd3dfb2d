#!/usr/bin/env bash
# Builds the release form of the board and its sandbox relay into build-release/ (or the folder given):
# what the two programs load is built with them; tests and benchmarks are not. scripts/run.sh starts what
# this builds, and scripts/test.sh runs the program tests against it, so both use this one recipe.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-release}
source "$root/scripts/jobs.sh"
# TOLVANE_WERROR=ON makes each compiler warning in the project's code an error. Unset, a folder keeps the
# setting it was configured with: scripts/run.sh after scripts/test.sh (which sets it in CI) must not
# flip the flag and so rebuild every object.
werror=()
if [[ -n ${TOLVANE_WERROR:-} ]]; then
  werror=(-DTOLVANE_WERROR="$TOLVANE_WERROR")
elif ! grep -qs '^TOLVANE_WERROR:' "$build/CMakeCache.txt"; then
  werror=(-DTOLVANE_WERROR=OFF)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_TESTS=OFF -DTOLVANE_BENCH=OFF \
  "${werror[@]}"
cmake --build "$build" --parallel "$(build_jobs)" --target tolvane-board tolvane-sandbox-relay
