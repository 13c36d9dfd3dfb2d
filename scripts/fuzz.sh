#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/: the markdown parser, the grammar engine, the unified diff reader, the
# strict JSON reader, the shell-word reader and the image codec) and runs each under AFL++ from its seed
# corpus in fuzz/corpus/, all at once, for a fixed time.
#
#   scripts/fuzz.sh                  # every target for 15 s, as scripts/test.sh runs them
#   scripts/fuzz.sh 3600             # an hour each
#   scripts/fuzz.sh 600 markdown     # ten minutes of one target
#
# A crash fails the run; the inputs that crashed are kept under the build folder's findings/TARGET/ and
# listed. Each one found becomes a test case of the module it crashed in. Inputs that ran over the time
# bound are listed too, without failing the run (a loaded machine makes some).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-15}
shift || true
build=${TOLVANE_FUZZ_BUILD_DIR:-$root/build-fuzz}

# TOLVANE_WERROR=ON makes each compiler warning in the project's code an error, as in the other builds.
cmake -S "$root/fuzz" -B "$build" -G Ninja -DTOLVANE_WERROR="${TOLVANE_WERROR:-OFF}" >/dev/null
cmake --build "$build" --parallel "$(nproc)"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for dir in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

# The sanitizers abort, so AFL++ sees a crash; the map of a persistent run is kept between inputs.
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_NO_AFFINITY=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
export AFL_FAST_CAL=1
# A target that renders loads its fonts and grammars before its first input: 7 s alone, more with every
# target starting at once, past the 10 s AFL++ waits for a fork server by default.
export AFL_FORKSRV_INIT_TMOUT=120000

findings="$build/findings"
pids=()
for target in "${targets[@]}"; do
  program="$build/fuzz_$target"
  [[ -x $program ]] || { echo "no fuzz target $target" >&2; exit 2; }
  rm -rf "${findings:?}/$target"
  mkdir -p "$findings/$target"
  afl-fuzz -V "$seconds" -t 10000+ -m none -i "$root/fuzz/corpus/$target" -o "$findings/$target" \
    -- "$program" >"$findings/$target.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if ! wait "${pids[$i]}"; then
    echo "fuzz $target: afl-fuzz failed; its log:" >&2
    tail -n 30 "$findings/$target.log" >&2
    status=1
    continue
  fi
  out="$findings/$target/default"
  execs=$(sed -n 's/^execs_done *: *//p' "$out/fuzzer_stats" 2>/dev/null || echo "?")
  crashes=$(find "$out/crashes" -type f ! -name README.txt 2>/dev/null | sort)
  hangs=$(find "$out/hangs" -type f ! -name README.txt 2>/dev/null | sort)
  echo "fuzz $target: $execs runs in ${seconds}s"
  if [[ -n $hangs ]]; then
    echo "fuzz $target: inputs over the time bound:"
    printf '  %s\n' $hangs
  fi
  if [[ -n $crashes ]]; then
    echo "fuzz $target: inputs that crashed it:" >&2
    printf '  %s\n' $crashes >&2
    status=1
  fi
done
exit $status
