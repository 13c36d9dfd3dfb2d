# Sourced by the build scripts: how many compile jobs to run at once. One per CPU, but no more than one
# per 2 GiB of memory available now (a compiler on the larger sources takes up to about that), so a small
# machine does not run out of memory; at least one. The CPU count and the meminfo file may be given (for
# the tests); they default to this machine's.
build_jobs() {
    local cpus=${1:-$(nproc)} meminfo=${2:-/proc/meminfo} kib jobs
    kib=$(awk '$1 == "MemAvailable:" { print $2; exit }' "$meminfo" 2>/dev/null || true)
    # Without a figure (an old kernel, no /proc) the CPUs alone decide.
    if [[ ! $kib =~ ^[0-9]+$ ]]; then
        echo "$cpus"
        return
    fi
    jobs=$((kib / (2 * 1024 * 1024)))
    ((jobs < 1)) && jobs=1
    ((jobs > cpus)) && jobs=$cpus
    echo "$jobs"
}
