#!/usr/bin/env bash
# Shards of one tileset run on this machine the ways examples/cluster runs them on many: GNU
# parallel (the example script, hosts ":" for this machine), Kubernetes' and Slurm's index
# variables read by --shard auto/N. Each sharded tree must be the single run's byte for byte,
# and the merged report the single run's (but for the seconds; its failures sorted).
# Usage: shard_runs.sh GLTF2TO1 SOURCE_DIR WORK_DIR
set -euo pipefail
tool=$1 source=$2 work=$3 shards=3
command -v parallel >/dev/null || { echo "GNU parallel is missing (scripts/setup.sh installs it)" >&2; exit 1; }
rm -rf "$work"; mkdir -p "$work"; cd "$work"
"$source/tests/cluster/make_tileset.sh" "$source/tests/data" ts
fail() { echo "FAILED: $*" >&2; exit 1; }

# The fixture has failing tiles: a run of it exits 1.
"$tool" ts -o single -q && fail "the single run succeeded despite the broken tiles"
# Its report lists the warnings by file: the plan's (the external tileset's metadata) and a tile's.
python3 - single/gltf2to1-report.json <<'PY' || fail "single: warnings $(cat single/gltf2to1-report.json)"
import json, sys
warnings = json.load(open(sys.argv[1]))["warnings"]
paths = [w["path"] for w in warnings]
assert paths == ["ext/external.json", "more/skinned.glb"], paths
assert "metadata" in warnings[0]["messages"][0] and "skins" in warnings[1]["messages"][0], warnings
PY

GLTF2TO1="$tool" GLTF2TO1_HOSTS=: GLTF2TO1_JOBS=2 "$source/examples/cluster/parallel-ssh.sh" ts parallel $shards \
  >parallel.summary 2>parallel.messages && fail "the merged report of the parallel run exits 0"
grep -q "converted 11 tiles, copied 1 file, wrote 2 tilesets, 2 failed" parallel.summary || fail "summary: $(cat parallel.summary)"
for ((i = 0; i < shards; i++)); do
  JOB_COMPLETION_INDEX=$i "$tool" ts -o indexed --shard auto/$shards -q || true
  # Slurm counting from 1, as --array=1-3 does.
  env INPUT=ts OUTPUT=slurm GLTF2TO1="$tool" SLURM_ARRAY_TASK_ID=$((i + 1)) SLURM_ARRAY_TASK_MIN=1 \
    SLURM_ARRAY_TASK_COUNT=$shards SLURM_CPUS_PER_TASK=2 bash "$source/examples/cluster/slurm-array.sbatch" || true
done

normalized() { python3 -c '
import json, sys
report = json.load(sys.stdin)
report.pop("seconds")
report["failures"].sort(key=lambda f: (f["path"], f.get("uri", ""), f["message"]))
print(json.dumps(report, sort_keys=True))'; }
expected=$(normalized < single/gltf2to1-report.json)
for run in parallel indexed slurm; do
  diff -r --exclude='gltf2to1-report*.json' single "$run" || fail "the $run tree differs from the single run's"
  [ "$(ls "$run"/gltf2to1-report-*-of-$shards.json | wc -l)" = $shards ] || fail "$run: not one report per shard"
  "$tool" report "$run" --report-format json > "$run.json" 2>/dev/null && fail "$run: merged report exits 0"
  [ "$(normalized < "$run.json")" = "$expected" ] || fail "$run: merged report $(cat "$run.json") is not $expected"
done
# The text form tells the merged warnings, each file's once.
"$tool" report parallel 2>parallel.report.messages >/dev/null || true
[ "$(grep -c '^gltf2to1: warning: ' parallel.report.messages)" = 2 ] || fail "report warnings: $(cat parallel.report.messages)"

# A shard that did not report makes the merged status fail and is named.
rm indexed/gltf2to1-report-1-of-$shards.json
"$tool" report indexed 2>missing.messages >/dev/null && fail "a missing shard report exits 0"
grep -q "shard 1/$shards wrote no report" missing.messages || fail "the missing shard is not named"
# Reports of runs with different shard counts are refused instead of summed.
cp single/gltf2to1-report.json indexed/
"$tool" report indexed 2>stale.messages >/dev/null && fail "stale reports exit 0"
grep -q "different shard counts" stale.messages || fail "stale reports: $(cat stale.messages)"
# A folder without reports, and a report that is no JSON.
mkdir empty
"$tool" report empty 2>empty.messages >/dev/null && fail "a folder without reports exits 0"
grep -q "no gltf2to1-report" empty.messages || fail "no reports: $(cat empty.messages)"
printf '{"converted": 1,' > empty/gltf2to1-report-0-of-1.json
"$tool" report empty 2>corrupt.messages >/dev/null && fail "a corrupt report exits 0"
grep -q "is not a report" corrupt.messages || fail "corrupt report: $(cat corrupt.messages)"
# A clean run merges to status 0.
mkdir clean && cp -r ts/more clean/ && printf '{"asset":{"version":"1.0"},"geometricError":1,"root":{"boundingVolume":{"sphere":[0,0,0,1]},"geometricError":0,"content":{"uri":"more/interleaved.glb"}}}' > clean/tileset.json
for i in 0 1; do "$tool" clean -o clean-out --shard $i/2 -q; done
"$tool" report clean-out >/dev/null || fail "a clean sharded run does not merge to status 0"
echo "sharded trees and merged reports equal the single run's"
