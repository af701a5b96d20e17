#!/usr/bin/env bash
# Proves that tools/node/validate_gltf1.js tells good glTF 1.0 from bad, on public glTF 1.0
# files made by other tools (shared/samples/gltf1, kept beside the repository, not in it).
#
#   check_harness.sh NODE_TOOLS_DIR SAMPLES_DIR SCRATCH_DIR
#
# Exit status 0 when every sample gets its expected verdict, 1 otherwise, 77 (skipped) when node,
# the npm tools or the samples are missing.
set -u

if [ $# -ne 3 ]; then
  echo "usage: $0 NODE_TOOLS_DIR SAMPLES_DIR SCRATCH_DIR" >&2
  exit 1
fi
tools=$1
samples=$2
scratch=$3

if ! command -v node >/dev/null 2>&1 || [ ! -d "$tools/node_modules/gltf-pipeline" ] ||
   [ ! -d "$tools/node_modules/gltf-validator" ]; then
  echo "SKIPPED: npm tools not installed"
  echo "(install them with: npm ci --prefix $tools)"
  exit 77
fi
if [ ! -f "$samples/box-textured-binary.gltf1.glb" ]; then
  echo "SKIPPED: glTF 1.0 samples not found in $samples"
  exit 77
fi

mkdir -p "$scratch" || exit 1
# A binary glTF 1.0 file cut short inside its JSON.
head -c 100 "$samples/box-textured-binary.gltf1.glb" > "$scratch/truncated.gltf1.glb" || exit 1

failed=0
expect() {
  local expected=$1 file=$2 status
  node "$tools/validate_gltf1.js" "$file"
  status=$?
  if [ "$status" -eq "$expected" ]; then
    echo "ok: $(basename "$file") -> exit $status"
  else
    echo "WRONG VERDICT: $(basename "$file") -> exit $status, expected $expected"
    failed=1
  fi
}

# Valid glTF 1.0: bare, in b3dm, in b3dm with a feature table.
expect 0 "$samples/box-textured-binary.gltf1.glb"
expect 0 "$samples/Axes-glTF1-y-up.b3dm"
expect 0 "$samples/Axes-glTF1-y-up-RTC-1-2-3.b3dm"
# Malformed upstream on purpose: NORMAL is VEC2 BYTE.
expect 1 "$samples/batchedWithGltf1With2DNormals.b3dm"
# Not glTF 1.0, and not readable at all.
expect 2 "$samples/box-textured-binary.gltf2.glb"
expect 2 "$scratch/truncated.gltf1.glb"
exit $failed
