#!/usr/bin/env bash
# How the whole command line scales with its input: time and peak memory per unit of input
# for each input shape, and the growth from one size to the next against linear growth.
#
#   bench/bench_scaling.sh [build-dir] INPUT_DIR ...
#   taskset -c 3 bench/bench_scaling.sh build /tmp/inputs /tmp/small-2500 /tmp/small-40000
#
# Each INPUT_DIR holds models and the manifest.json that ../shared/bench/gen.mjs writes with
# them (see bench/README.md for the commands that make every size). A model's shape and size
# come from its manifest entry: "many-small" and "large-json" tiles count meshes, grids and
# Draco grids count vertices; models of one shape and size met twice are measured once.
#
# Every model is copied with cp and converted (gltf2to1 MODEL -o OUT.glb) BENCH_RUNS times
# (default 3), taking turns (cp first in even runs, the tool first in odd ones), each run
# timed to the microsecond inside the same /usr/bin/time wrapper. One row per model, sorted by shape and size: the size, the input in MB, the median
# seconds of cp and of gltf2to1 and their ratio, microseconds per unit, the largest peak RSS
# and that peak over the input size, the time over the JSON floor (bench_json_floor: RapidJSON
# parsing and writing the model's JSON in memory; tiles of many meshes only), the binary floor
# and the time over it (grids and Draco grids only, below), and the growth: (time ratio) /
# (size ratio) against the row before of the same shape, 1.00 being linear.
#
# The binary floor is measured in every run, by turns with the tool, each part in a process of
# its own (bench_binary_floor): for a grid the index step alone (splitting the 32-bit indices,
# as bench_indices does it with a cold heap) plus the cp of the same run; for a Draco grid the
# Draco library decoding the streams alone, plus the index step alone on the decoded model,
# plus writing a file of the output's size from memory. floor_s is the median of the runs' sums. Growth above 1.3 is flagged with "!"
# (also for the peak); the exit status is 1 when a conversion fails, 3 when anything is
# flagged. Needs bash 5 (EPOCHREALTIME), python3 and GNU time.
set -euo pipefail

build=build
if [ "$#" -gt 0 ] && [ -x "$1/cli/gltf2to1" ]; then
    build=$1
    shift
fi
tool="$build/cli/gltf2to1"
if [ ! -x "$tool" ] || [ ! -x /usr/bin/time ] || [ "$#" -eq 0 ]; then
    echo "usage: bench/bench_scaling.sh [build-dir] INPUT_DIR ... (needs $tool and /usr/bin/time)" >&2
    exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${BENCH_RUNS:-3}

# shape, units, path, bytes: one line per model of the manifests, sorted, duplicates dropped.
python3 - "$@" >"$work/models" <<'EOF'
import json, os, sys
seen = {}
for folder in sys.argv[1:]:
    manifest = json.load(open(os.path.join(folder, "manifest.json")))["inputs"]
    for name, entry in manifest.items():
        kind = entry["kind"]
        units = entry["meshes"] if kind in ("many-small", "large-json") else entry["vertices"]
        seen.setdefault((kind, units), (os.path.join(folder, name), entry["fileBytes"]))
for (kind, units), (path, size) in sorted(seen.items()):
    print(kind, units, path, size)
EOF

median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.4f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
timed() {
    local report=$1
    shift
    local start=$EPOCHREALTIME
    /usr/bin/time -v "$@" 2>"$report" >/dev/null || return 1
    local end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

# The binary floor of one run (see above): KIND MODEL OUTPUT_BYTES CP_SECONDS.
binary_floor() {
    local split decode=0 write=0
    split=$("$binary_floor_tool" split "$2") || return 1
    if [ "$1" = grid-draco ]; then
        decode=$("$binary_floor_tool" decode "$2") || return 1
        write=$("$binary_floor_tool" write "$3" "$work") || return 1
        awk -v a="$decode" -v b="$split" -v c="$write" 'BEGIN { printf "%.6f\n", a + b + c }'
    else
        awk -v a="$split" -v b="$4" 'BEGIN { printf "%.6f\n", a + b }'
    fi
}

status=0
flagged=0
floor_tool="$build/bench/bench_json_floor"
binary_floor_tool="$build/bench/bench_binary_floor"
printf '%-11s %9s %9s %8s %10s %7s %10s %8s %7s %7s %8s %7s %7s %7s\n' \
    shape units input_MB cp_s gltf2to1_s /cp us/unit peak_MB peak/in /json floor_s /floor growth g_peak
previous_kind=""
while read -r kind units path size; do
    cat "$path" >/dev/null  # in the page cache for both programs
    : >"$work/cp.times"
    : >"$work/tool.times"
    : >"$work/floor.times"
    peak=0
    for ((run = 0; run < runs; ++run)); do
        # cp and the tool swap places every run: whichever runs second finds the memory that the
        # first one and the files removed before it left, and on a virtual machine fresh pages
        # can cost more than the copy itself.
        if ((run % 2 == 0)); then timed "$work/cp.time" cp "$path" "$work/copy.glb" >>"$work/cp.times"; fi
        if ! timed "$work/tool.time" "$tool" "$path" -o "$work/out.glb" -f >>"$work/tool.times"; then
            echo "gltf2to1 failed on $path:" >&2
            cat "$work/tool.time" >&2
            status=1
            continue 2
        fi
        if ((run % 2 == 1)); then timed "$work/cp.time" cp "$path" "$work/copy.glb" >>"$work/cp.times"; fi
        run_peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/tool.time")
        if [ "$run_peak" -gt "$peak" ]; then peak=$run_peak; fi
        if [ -x "$binary_floor_tool" ] && { [ "$kind" = grid ] || [ "$kind" = grid-draco ]; }; then
            if ! binary_floor "$kind" "$path" "$(stat -c %s "$work/out.glb")" "$(tail -n 1 "$work/cp.times")" \
                >>"$work/floor.times"; then
                echo "bench_binary_floor failed on $path" >&2
                status=1
            fi
        fi
        rm -f "$work/copy.glb" "$work/out.glb"
    done
    json_s=0
    if [ -x "$floor_tool" ] && { [ "$kind" = many-small ] || [ "$kind" = large-json ]; }; then
        json_s=$("$floor_tool" "$path" | awk '{ print $2 }')
    fi
    cp_s=$(median <"$work/cp.times")
    tool_s=$(median <"$work/tool.times")
    binary_floor_s=0
    if [ -s "$work/floor.times" ]; then binary_floor_s=$(median <"$work/floor.times"); fi
    if [ "$kind" != "$previous_kind" ]; then
        previous_units=0
        previous_s=0
        previous_peak=0
    fi
    line=$(awk -v k="$kind" -v u="$units" -v b="$size" -v c="$cp_s" -v t="$tool_s" -v p="$peak" \
        -v pu="$previous_units" -v ps="$previous_s" -v pp="$previous_peak" -v j="$json_s" -v f="$binary_floor_s" 'BEGIN {
        growth = "-"; gpeak = "-"; flag = 0; json = (j > 0) ? sprintf("%.2f", t / j) : "-"
        floor = (f > 0) ? sprintf("%.3f", f) : "-"; over = (f > 0) ? sprintf("%.2f", t / f) : "-"
        if (pu > 0 && ps > 0) {
            g = (t / ps) / (u / pu); growth = sprintf("%.2f%s", g, g > 1.3 ? "!" : "")
            h = (p / pp) / (u / pu); gpeak = sprintf("%.2f%s", h, h > 1.3 ? "!" : "")
            if (g > 1.3 || h > 1.3) flag = 1
        }
        printf "%-11s %9d %9.1f %8.3f %10.3f %7.2f %10.3f %8.1f %7.2f %7s %8s %7s %7s %7s %d\n", k, u, b / 1e6, c, t,
               (c > 0 ? t / c : 0), t * 1e6 / u, p / 1024, p * 1024 / b, json, floor, over, growth, gpeak, flag }')
    echo "${line% *}"
    if [ "${line##* }" = 1 ]; then flagged=1; fi
    previous_kind=$kind
    previous_units=$units
    previous_s=$tool_s
    previous_peak=$peak
done <"$work/models"
if [ "$status" -ne 0 ]; then exit "$status"; fi
if [ "$flagged" -ne 0 ]; then exit 3; fi
