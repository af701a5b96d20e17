#!/usr/bin/env bash
# Proves that the glTF 2.0 fixtures are valid inputs: the Khronos glTF validator finds no error
# in any of them, and every Draco-compressed one decodes to the counts its accessors declare.
#
#   check_fixtures.sh NODE_TOOLS_DIR FIXTURE.glb...
#
# Exit status 0 when all hold, 1 otherwise, 77 (skipped) when node or the npm tools are missing.
set -u

if [ $# -lt 2 ]; then
  echo "usage: $0 NODE_TOOLS_DIR FIXTURE.glb..." >&2
  exit 1
fi
tools=$1
shift

if ! command -v node >/dev/null 2>&1 || [ ! -d "$tools/node_modules/gltf-validator" ] ||
   [ ! -d "$tools/node_modules/draco3d" ]; then
  echo "SKIPPED: npm tools not installed"
  echo "(install them with: npm ci --prefix $tools)"
  exit 77
fi

failed=0
for fixture in "$@"; do
  node "$tools/validate_gltf2.js" "$fixture" || failed=1
  case $(basename "$fixture") in
    draco_*) node "$tools/check_draco.js" "$fixture" || failed=1 ;;
  esac
done
exit $failed
