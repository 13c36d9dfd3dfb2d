#!/usr/bin/env bash
# Installs what is missing, configures, builds everything (and the release program scripts/run.sh
# starts) and runs every test.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
scripts/setup.sh
source "$root/scripts/jobs.sh"
build=${TOLVANE_BUILD_DIR:-build}
# In CI (CI=true) every compiler warning in the project's own code fails the run, in the debug, release
# and fuzz builds alike; TOLVANE_WERROR=ON or OFF decides it anywhere.
if [[ ${CI:-} == true ]]; then werror=${TOLVANE_WERROR:-ON}; else werror=${TOLVANE_WERROR:-OFF}; fi
export TOLVANE_WERROR=$werror
# Line tables only: failures still name their lines, and the tree stays a few GB.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DTOLVANE_WERROR="$werror"
cmake --build "$build" --parallel "$(build_jobs)"
# The program as scripts/run.sh builds and starts it: the program tests run against it too.
bash scripts/build-release.sh build-release
export TOLVANE_RELEASE_BOARD="$root/build-release/board/tolvane-board"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 300
# Every reader of outside input under the fuzzer for a short fixed time, all at once: a crash fails the run.
TOLVANE_FUZZ_BUILD_DIR="$build-fuzz" bash scripts/fuzz.sh 15
# The README's pictures, taken again into the build tree: a view that stops drawing fails the run.
TOLVANE_BUILD_DIR="$build" bash scripts/screens.sh "$build/screens"
