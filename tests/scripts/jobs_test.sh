#!/usr/bin/env bash
# The build's job count: bounded by the CPUs and by one job per 2 GiB of available memory, at least one.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/scripts/jobs.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0
# cpus, MemAvailable in KiB ("-": no such line), expected jobs
while read -r cpus kib want; do
    if [[ $kib == - ]]; then
        printf 'MemTotal:       16000000 kB\n' >"$dir/meminfo"
    else
        printf 'MemTotal:       64000000 kB\nMemFree:         1000 kB\nMemAvailable:   %s kB\n' "$kib" >"$dir/meminfo"
    fi
    got=$(build_jobs "$cpus" "$dir/meminfo")
    if [[ $got != "$want" ]]; then
        echo "FAIL: $cpus CPUs, MemAvailable $kib kB: $got jobs, wanted $want"
        failed=1
    fi
done <<'CASES'
16 33554432 16
16 8388608 4
16 8388607 3
16 4194304 2
16 2097151 1
16 0 1
2 33554432 2
1 33554432 1
8 - 8
CASES
# The machine's own figure is a number between 1 and its CPUs.
got=$(build_jobs)
if ! [[ $got =~ ^[0-9]+$ ]] || ((got < 1 || got > $(nproc))); then
    echo "FAIL: this machine: $got jobs"
    failed=1
fi
# A missing meminfo leaves the CPUs to decide.
got=$(build_jobs 6 "$dir/none")
[[ $got == 6 ]] || { echo "FAIL: without meminfo: $got jobs, wanted 6"; failed=1; }
exit "$failed"
