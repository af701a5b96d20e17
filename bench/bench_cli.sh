#!/usr/bin/env bash
# Times the command-line tool against cp on generated grid models (one primitive with 32-bit
# indices, split into 16-bit pieces by the conversion) and checks its peak memory.
#
#   bench/bench_cli.sh [build-dir] [vertex counts ...]
#   bench/bench_cli.sh build-release 100000 1000000 5000000
#
# Needs a Release build with the benchmarks (make_grid_glb) and the CLI (gltf2to1), and
# /usr/bin/time (GNU time, for the peak resident set size). Prints one row per model:
# input size, wall time of cp and of gltf2to1, the ratio of the two, peak RSS of gltf2to1
# and that peak as a multiple of the input size (the goal is at most 2.7). Exits non-zero
# when a conversion fails or a peak exceeds the goal.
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

# "Elapsed (wall clock) time (h:mm:ss or m:ss): 0:01.23" -> seconds
seconds() {
    sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$1" |
        awk -F: '{ s = 0; for (i = 1; i <= NF; ++i) s = s * 60 + $i; printf "%.3f", s }'
}
peak_kb() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }

status=0
printf '%-10s %10s %9s %11s %8s %10s %9s\n' vertices input_MB cp_s gltf2to1_s ratio peak_MB peak/in
for n in "${counts[@]}"; do
    "$make_grid" "$n" "$work/in.glb" >/dev/null
    input=$(stat -c %s "$work/in.glb")
    # Read once so that both programs find the input in the page cache.
    cat "$work/in.glb" >/dev/null
    /usr/bin/time -v cp "$work/in.glb" "$work/copy.glb" 2>"$work/cp.time"
    if ! /usr/bin/time -v "$tool" "$work/in.glb" -o "$work/out.glb" >"$work/tool.out" 2>"$work/tool.time"; then
        echo "gltf2to1 failed on $n vertices:" >&2
        cat "$work/tool.out" "$work/tool.time" >&2
        status=1
        continue
    fi
    cp_s=$(seconds "$work/cp.time")
    tool_s=$(seconds "$work/tool.time")
    peak=$(peak_kb "$work/tool.time")
    awk -v n="$n" -v in_b="$input" -v c="$cp_s" -v t="$tool_s" -v p="$peak" 'BEGIN {
        ratio = (c > 0) ? t / c : 0
        printf "%-10d %10.1f %9.3f %11.3f %8.1f %10.1f %9.2f\n", n, in_b / 1e6, c, t, ratio, p * 1024 / 1e6, p * 1024 / in_b
    }'
    if awk -v in_b="$input" -v p="$peak" 'BEGIN { exit !(p * 1024 > 2.7 * in_b) }'; then
        echo "peak RSS above 2.7 x input for $n vertices" >&2
        status=1
    fi
    rm -f "$work/in.glb" "$work/copy.glb" "$work/out.glb"
done
exit $status
