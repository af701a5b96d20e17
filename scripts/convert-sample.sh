#!/usr/bin/env bash
# Sets up, builds the command-line tool and converts the bundled textured sample.
set -euo pipefail
cd "$(dirname "$0")/.."
GLTF2TO1_SKIP_NPM=1 ./scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target gltf2to1_cli
./build/cli/gltf2to1 tests/data/textured.glb -o build/textured.gltf1.glb --force
ls -l build/textured.gltf1.glb
