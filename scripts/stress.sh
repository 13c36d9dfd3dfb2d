#!/usr/bin/env bash
# Runs the whole test suite three times in a row, each time at twice as many tests at once as there are
# CPUs, while as many busy loops as CPUs load the machine beside it, and lists every failure with its
# test's name and run. A test that only passes on an idle machine fails here. It runs the tests of a
# tree scripts/test.sh built (the build folder as the first argument, else $TOLVANE_BUILD_DIR or
# build/), as CI does: a missing prerequisite fails.
#
#     bash scripts/stress.sh [build-folder] [runs]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=${1:-${TOLVANE_BUILD_DIR:-build}}
runs=${2:-3}
if [[ ! -f "$build/CTestTestfile.cmake" ]]; then
    echo "stress: no built test tree in $build (build it with scripts/test.sh first)" >&2
    exit 2
fi
export CI=true
if [[ -z "${TOLVANE_RELEASE_BOARD:-}" && -x "$root/build-release/board/tolvane-board" ]]; then
    export TOLVANE_RELEASE_BOARD="$root/build-release/board/tolvane-board"
fi
cpus=$(nproc)
parallel=$((2 * cpus))

# The load: one busy loop per CPU, ended with this script, and by itself should the script be killed.
load=()
stop_load() {
    for pid in "${load[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${load[@]}"; do wait "$pid" 2>/dev/null || true; done
    load=()
}
trap stop_load EXIT
trap 'exit 130' INT TERM
for ((i = 0; i < cpus; i++)); do
    bash -c "while kill -0 $$ 2>/dev/null; do :; done" &
    load+=("$!")
done

logs=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-stress-XXXXXX")
failures=()
echo "stress: $runs runs of the suite in $build, $parallel tests at once, beside $cpus busy loops (logs in $logs)"
for ((run = 1; run <= runs; run++)); do
    log="$logs/run-$run.log"
    started=$(date +%s)
    status=0
    ctest --test-dir "$build" --parallel "$parallel" --timeout 300 --output-on-failure >"$log" 2>&1 || status=$?
    took=$(($(date +%s) - started))
    # ctest's summary lists each failed test as "  <n> - <name> (<how>)" under "The following tests FAILED:".
    mapfile -t failed < <(sed -n '/^The following tests FAILED:/,$p' "$log" |
        sed -nE 's/^[[:space:]]+[0-9]+ - (.+) \(([^)]+)\)$/\1 (\2)/p')
    summary=$(grep -E '^[0-9]+% tests passed' "$log" || echo "no summary (ctest ended with status $status)")
    echo "run $run: $summary, ${took}s"
    for f in "${failed[@]}"; do
        echo "  FAILED: $f"
        failures+=("run $run: $f")
    done
    if ((status != 0)) && ((${#failed[@]} == 0)); then
        echo "  ctest ended with status $status and listed no failed test; see $log"
        failures+=("run $run: ctest status $status")
    fi
done
stop_load
if ((${#failures[@]} == 0)); then
    echo "stress: no failures in $runs runs"
    exit 0
fi
echo "stress: ${#failures[@]} failures in $runs runs:"
printf '  %s\n' "${failures[@]}"
exit 1
