#!/usr/bin/env bash
# Times the command-line tool against cp on generated grid models (one primitive with 32-bit
# indices, split into 16-bit pieces by the conversion) and checks its peak memory.
#
#   bench/bench_cli.sh [build-dir] [vertex counts ...]
#   taskset -c 13 bench/bench_cli.sh build-release 100000 1000000 5000000
#
# Needs a Release build with the benchmarks (make_grid_glb) and the CLI (gltf2to1), bash 5
# (EPOCHREALTIME) and /usr/bin/time (GNU time, for the peak resident set size). Each model is
# copied and converted BENCH_RUNS times (default 5), cp and gltf2to1 taking turns, each run
# timed to the microsecond around the same /usr/bin/time wrapper. Prints one row per model:
# input size, the median wall time of cp and of gltf2to1, the ratio of the two medians (the
# goal is at most 10), the largest peak RSS of gltf2to1 over the runs and that peak as a
# multiple of the input size (the goal is at most 2.7, for inputs of 50 MB and more: below
# that the 9 MB or so that any run of the tool takes for its code and libraries count more
# than the model). Exits non-zero when a conversion fails or a peak exceeds its goal; a ratio
# above its goal is only reported, since the time of one run depends on what else the
# machine does.
set -euo pipefail

build=${1:-build}
shift || true
if [ "$#" -gt 0 ]; then counts=("$@"); else counts=(100000 1000000 5000000); fi
make_grid="$build/bench/make_grid_glb"
tool="$build/cli/gltf2to1"
for program in "$make_grid" "$tool" /usr/bin/time; do
    if [ ! -x "$program" ]; then
        echo "missing $program (build the benchmarks and the CLI in $build first)" >&2
        exit 2
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

runs=${BENCH_RUNS:-5}
peak_kb() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.3f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Wall seconds of the command, to the microsecond; its /usr/bin/time report goes to the file $1.
timed() {
    local report=$1
    shift
    local start=$EPOCHREALTIME
    /usr/bin/time -v "$@" 2>"$report" >/dev/null || return 1
    local end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

status=0
printf '%-10s %10s %9s %11s %8s %10s %9s\n' vertices input_MB cp_s gltf2to1_s ratio peak_MB peak/in
for n in "${counts[@]}"; do
    "$make_grid" "$n" "$work/in.glb" >/dev/null
    input=$(stat -c %s "$work/in.glb")
    # Read once so that both programs find the input in the page cache.
    cat "$work/in.glb" >/dev/null
    : >"$work/cp.times"
    : >"$work/tool.times"
    peak=0
    failed=0
    for ((run = 0; run < runs; ++run)); do
        timed "$work/cp.time" cp "$work/in.glb" "$work/copy.glb" >>"$work/cp.times"
        if ! timed "$work/tool.time" "$tool" "$work/in.glb" -o "$work/out.glb" >>"$work/tool.times"; then
            echo "gltf2to1 failed on $n vertices:" >&2
            cat "$work/tool.time" >&2
            failed=1
            break
        fi
        run_peak=$(peak_kb "$work/tool.time")
        if [ "$run_peak" -gt "$peak" ]; then peak=$run_peak; fi
        rm -f "$work/copy.glb" "$work/out.glb"
    done
    if [ "$failed" -ne 0 ]; then
        status=1
        rm -f "$work/in.glb" "$work/copy.glb" "$work/out.glb"
        continue
    fi
    cp_s=$(median <"$work/cp.times")
    tool_s=$(median <"$work/tool.times")
    awk -v n="$n" -v in_b="$input" -v c="$cp_s" -v t="$tool_s" -v p="$peak" 'BEGIN {
        ratio = (c > 0) ? t / c : 0
        printf "%-10d %10.1f %9.3f %11.3f %8.1f %10.1f %9.2f\n", n, in_b / 1e6, c, t, ratio, p * 1024 / 1e6, p * 1024 / in_b
    }'
    if awk -v in_b="$input" -v p="$peak" 'BEGIN { exit !(in_b >= 50e6 && p * 1024 > 2.7 * in_b) }'; then
        echo "peak RSS above 2.7 x input for $n vertices" >&2
        status=1
    fi
    rm -f "$work/in.glb" "$work/copy.glb" "$work/out.glb"
done
exit $status
