#!/usr/bin/env bash
# Converts a geometry fixture with the command-line tool into a glb and a b3dm, checks both
# with tools/node/validate_gltf1.js (gltf-pipeline's upgrade, then the validator) and compares
# their triangles with the fixture's sources (tools/node/compare_geometry.js).
#
#   check_geometry.sh CLI NODE_TOOLS_DIR OUT_DIR FIXTURE.glb SOURCE.glb...
#
# Exit status 0 when both convert, validate and match every source, 1 otherwise, 77 (skipped)
# when node or the npm tools are not installed.
set -u

if [ $# -lt 5 ]; then
  echo "usage: $0 CLI NODE_TOOLS_DIR OUT_DIR FIXTURE.glb SOURCE.glb..." >&2
  exit 1
fi
cli=$1
tools=$2
out=$3
fixture=$4
shift 4

if ! command -v node >/dev/null 2>&1 || [ ! -d "$tools/node_modules/gltf-pipeline" ] ||
   [ ! -d "$tools/node_modules/@gltf-transform/extensions" ]; then
  echo "SKIPPED: npm tools not installed"
  echo "(install them with: npm ci --prefix $tools)"
  exit 77
fi

mkdir -p "$out" || exit 1
name=$(basename "$fixture" .glb)
failed=0
for format in glb b3dm; do
  output="$out/$name.gltf1.$format"
  rm -f "$output"
  if ! "$cli" "$fixture" -o "$output"; then
    echo "FAILED: $name ($format): the conversion failed"
    failed=1
    continue
  fi
  node "$tools/validate_gltf1.js" "$output" || { echo "FAILED: $name ($format): does not validate"; failed=1; }
  node "$tools/compare_geometry.js" "$output" "$@" || { echo "FAILED: $name ($format): triangles differ"; failed=1; }
done
exit $failed
