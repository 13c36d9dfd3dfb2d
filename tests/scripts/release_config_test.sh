#!/usr/bin/env bash
# The release folder's warning setting: scripts/run.sh after the test command must configure it the way
# it was configured (a flipped flag rebuilds every object); an explicit TOLVANE_WERROR still decides.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/bin"
# Stands in for cmake: only the configure line matters here, and a real one would build the program.
cat >"$dir/bin/cmake" <<'SHIM'
#!/bin/sh
case "$*" in --build*) exit 0 ;; esac
echo "$*" >"$CMAKE_ARGS_FILE"
SHIM
chmod +x "$dir/bin/cmake"
failed=0
# cached setting ("-": a fresh folder), TOLVANE_WERROR ("-": unset), the flag passed ("-": none)
while read -r cached env want; do
    build="$dir/build-$RANDOM"
    mkdir -p "$build"
    [[ $cached == - ]] || printf 'TOLVANE_WERROR:BOOL=%s\n' "$cached" >"$build/CMakeCache.txt"
    args=(env -u TOLVANE_WERROR)
    [[ $env == - ]] || args+=("TOLVANE_WERROR=$env")
    "${args[@]}" PATH="$dir/bin:$PATH" CMAKE_ARGS_FILE="$dir/args" bash "$root/scripts/build-release.sh" "$build"
    got=$(grep -o -- '-DTOLVANE_WERROR=[A-Z]*' "$dir/args" || echo -)
    [[ $got == - ]] || got=${got#-DTOLVANE_WERROR=}
    if [[ $got != "$want" ]]; then
        echo "FAIL: cached $cached, TOLVANE_WERROR $env: passed $got, wanted $want"
        failed=1
    fi
done <<'CASES'
- - OFF
ON - -
OFF - -
ON OFF OFF
OFF ON ON
- ON ON
CASES
exit "$failed"
