#!/usr/bin/env bash
# Converts glTF 2.0 fixtures with the command-line tool and checks every output with public
# glTF tools: tools/node/validate_gltf1.js upgrades the glTF 1.0 output with gltf-pipeline and
# runs the Khronos glTF validator on the upgrade.
#
#   run_external.sh CLI NODE_TOOLS_DIR OUT_DIR FIXTURE.glb...
#
# Writes OUT_DIR/NAME.gltf1.glb for each FIXTURE NAME.glb. Exit status 0 when every conversion
# succeeds and every output has no validator error, 1 otherwise, 77 (skipped) when node or the
# npm tools are not installed.
set -u

if [ $# -lt 4 ]; then
  echo "usage: $0 CLI NODE_TOOLS_DIR OUT_DIR FIXTURE.glb..." >&2
  exit 1
fi
cli=$1
tools=$2
out=$3
shift 3

if ! command -v node >/dev/null 2>&1 || [ ! -d "$tools/node_modules/gltf-pipeline" ] ||
   [ ! -d "$tools/node_modules/gltf-validator" ]; then
  echo "SKIPPED: npm tools not installed"
  echo "(install them with: npm ci --prefix $tools)"
  exit 77
fi

mkdir -p "$out" || exit 1
failed=0
for fixture in "$@"; do
  name=$(basename "$fixture" .glb)
  output="$out/$name.gltf1.glb"
  rm -f "$output"
  "$cli" "$fixture" -o "$output"
  status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAILED: $name: $cli exited with status $status"
    failed=1
    continue
  fi
  if node "$tools/validate_gltf1.js" "$output"; then
    echo "PASSED: $name"
  else
    echo "FAILED: $name: the glTF 1.0 output does not validate ($output)"
    failed=1
  fi
done
exit $failed
