#!/usr/bin/env bash
# Every speed and memory goal of the command line measured in one run, one benchmark after the
# other, so that their figures come from the same machine at the same hour:
#
#   BENCH_GLTFPACK='node /tmp/jbench/node_modules/gltfpack/cli.js' \
#       bench/bench_goals.sh build INPUT_DIR [CORE]
#
# INPUT_DIR is what ../shared/bench/gen.mjs writes with its defaults (grids and Draco grids of
# 100,000 to 5,000,000 vertices, many-small.glb, large-json.glb and manifest.json). CORE
# (default 12) is the one core the single-core benchmarks are pinned to; the tileset benchmark
# takes every core. Runs, in order:
#   1. bench_peer.sh on many-small.glb and large-json.glb: the tool, the JSON floor and the
#      peer (BENCH_GLTFPACK; left out when empty), by turns;
#   2. bench_scaling.sh on the grids and Draco grids: the tool against the binary floors;
#   3. bench_tileset.sh on 1,000 Draco tiles, threads against as many separate processes.
# Prints each benchmark's table under a heading, with the date, the load average and the
# commit; the tables are what bench/README.md records.
set -euo pipefail

if [ "$#" -lt 2 ] || [ ! -x "$1/cli/gltf2to1" ] || [ ! -f "$2/manifest.json" ]; then
    echo "usage: bench/bench_goals.sh BUILD_DIR INPUT_DIR [CORE] (BUILD_DIR/cli/gltf2to1 built, INPUT_DIR from gen.mjs)" >&2
    exit 2
fi
build=$1 inputs=$2 core=${3:-12}
here=$(cd "$(dirname "$0")" && pwd)

# The grids only, for the scaling benchmark: a folder of links and a manifest of theirs.
grids=$(mktemp -d)
trap 'rm -rf "$grids"' EXIT
python3 - "$inputs" "$grids" <<'EOF'
import json, os, sys
source, target = sys.argv[1], sys.argv[2]
manifest = json.load(open(os.path.join(source, "manifest.json")))
kept = {name: entry for name, entry in manifest["inputs"].items() if entry.get("kind", "").startswith("grid")}
for name in kept:
    os.symlink(os.path.abspath(os.path.join(source, name)), os.path.join(target, name))
manifest["inputs"] = kept
json.dump(manifest, open(os.path.join(target, "manifest.json"), "w"), indent=1)
EOF

heading() { printf '\n## %s (%s UTC, load %s)\n' "$1" "$(date -u '+%Y-%m-%d %H:%M')" "$(cut -d' ' -f1-3 /proc/loadavg)"; }
printf '# gltf2to1 goals, commit %s\n' "$(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo unknown)"

heading "JSON-heavy tiles, core $core"
taskset -c "$core" "$here/bench_peer.sh" "$build" "$inputs/many-small.glb" "$inputs/large-json.glb"

heading "grids and Draco grids, core $core"
taskset -c "$core" "$here/bench_scaling.sh" "$build" "$grids" || [ "$?" -eq 3 ]

heading "1,000 Draco tiles, every core"
BENCH_DRACO=1 BENCH_GRID=64 BENCH_PAIRED=1 BENCH_JOBS="${BENCH_JOBS:-$(nproc)}" \
    "$here/bench_tileset.sh" "$build/cli/gltf2to1" 1000 3
