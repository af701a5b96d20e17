#!/usr/bin/env bash
# Runs a gltf-transform command with its defaults on a fixture too large to commit in that
# form, then checks the result as check_geometry.sh does (against the result and the fixture).
#
#   made_geometry.sh CLI NODE_TOOLS_DIR OUT_DIR COMMAND FIXTURE.glb
set -u
if [ $# -ne 5 ]; then
  echo "usage: $0 CLI NODE_TOOLS_DIR OUT_DIR COMMAND FIXTURE.glb" >&2
  exit 1
fi
cli=$1 tools=$2 out=$3 command=$4 fixture=$5
transform="$tools/node_modules/@gltf-transform/cli/bin/cli.js"
if ! command -v node >/dev/null 2>&1 || [ ! -f "$transform" ]; then
  echo "SKIPPED: npm tools not installed"
  exit 77
fi
mkdir -p "$out" || exit 1
made="$out/$(basename "$fixture" .glb)_$command.glb"
node "$transform" "$command" "$fixture" "$made" || { echo "FAILED: gltf-transform $command"; exit 1; }
exec bash "$(dirname "$0")/check_geometry.sh" "$cli" "$tools" "$out" "$made" "$made" "$fixture"
