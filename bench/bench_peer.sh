#!/usr/bin/env bash
# The whole command line on JSON-heavy tiles against the JSON floor and a peer tool, by turns.
#
#   BENCH_GLTFPACK='node /tmp/jbench/node_modules/gltfpack/cli.js' \
#       taskset -c 3 bench/bench_peer.sh build /tmp/inputs/many-small.glb /tmp/inputs/large-json.glb
#
# Each round runs, for every model in turn, gltf2to1 (MODEL -o OUT.glb), the peer
# (BENCH_GLTFPACK -i MODEL -o OUT.glb -noq; left out when the variable is empty) and
# bench_json_floor (RapidJSON's own document parsing and writing the model's JSON in memory,
# the median of its 5 runs), BENCH_RUNS rounds (default 7). One row per model: the medians,
# gltf2to1 over the floor and over the peer, and the largest peak RSS of each tool over the
# input. Needs bash 5 (EPOCHREALTIME) and GNU time.
set -euo pipefail

build=build
if [ "$#" -gt 0 ] && [ -x "$1/cli/gltf2to1" ]; then
    build=$1
    shift
fi
tool="$build/cli/gltf2to1"
floor="$build/bench/bench_json_floor"
peer=${BENCH_GLTFPACK:-}
runs=${BENCH_RUNS:-7}
if [ ! -x "$tool" ] || [ ! -x "$floor" ] || [ ! -x /usr/bin/time ] || [ "$#" -eq 0 ]; then
    echo "usage: bench/bench_peer.sh [build-dir] MODEL.glb ... (needs $tool, $floor and /usr/bin/time)" >&2
    exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.4f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
largest() { sort -n | tail -1; }
# Seconds of one run on stdout, its peak RSS in KiB appended to the file $1.
timed() {
    local peaks=$1
    shift
    local start=$EPOCHREALTIME
    /usr/bin/time -f %M -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || { cat "$work/stderr" >&2; return 1; }
    local end=$EPOCHREALTIME
    cat "$work/time" >>"$peaks"
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

for ((model = 1; model <= $#; ++model)); do
    : >"$work/$model.tool" && : >"$work/$model.peer" && : >"$work/$model.floor"
    : >"$work/$model.tool.peak" && : >"$work/$model.peer.peak"
done
for ((run = 0; run < runs; ++run)); do
    model=0
    for path in "$@"; do
        model=$((model + 1))
        cat "$path" >/dev/null  # in the page cache for every program
        timed "$work/$model.tool.peak" "$tool" "$path" -o "$work/out.glb" -f >>"$work/$model.tool"
        if [ -n "$peer" ]; then
            # shellcheck disable=SC2086  # the peer command may be several words (node cli.js)
            timed "$work/$model.peer.peak" $peer -i "$path" -o "$work/peer.glb" -noq >>"$work/$model.peer"
        fi
        "$floor" "$path" | awk '{ print $2 }' >>"$work/$model.floor"
        rm -f "$work/out.glb" "$work/peer.glb"
    done
done

printf '%-24s %9s %10s %8s %10s %7s %7s %9s %7s %9s %7s\n' \
    model input_MB gltf2to1_s floor_s peer_s /floor /peer peak_MiB peak/in peer_MiB peer/in
model=0
for path in "$@"; do
    model=$((model + 1))
    bytes=$(stat -L -c %s "$path")
    tool_s=$(median <"$work/$model.tool")
    floor_s=$(median <"$work/$model.floor")
    peer_s=0
    peer_peak=0
    if [ -n "$peer" ]; then
        peer_s=$(median <"$work/$model.peer")
        peer_peak=$(largest <"$work/$model.peer.peak")
    fi
    tool_peak=$(largest <"$work/$model.tool.peak")
    awk -v m="$(basename "$path")" -v b="$bytes" -v t="$tool_s" -v f="$floor_s" -v p="$peer_s" \
        -v tp="$tool_peak" -v pp="$peer_peak" 'BEGIN {
        printf "%-24s %9.1f %10.3f %8.3f %10s %7.2f %7s %9.1f %7.2f %9s %7s\n", m, b / 1e6, t, f,
               (p > 0 ? sprintf("%.3f", p) : "-"), t / f, (p > 0 ? sprintf("%.2f", t / p) : "-"),
               tp / 1024, tp * 1024 / b, (pp > 0 ? sprintf("%.1f", pp / 1024) : "-"),
               (pp > 0 ? sprintf("%.2f", pp * 1024 / b) : "-") }'
done
