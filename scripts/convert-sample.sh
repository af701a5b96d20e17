#!/usr/bin/env bash
# Sets up, builds the command-line tool and converts the bundled samples: a textured model and a
# small city tileset of b3dm tiles holding glTF 2.0.
set -euo pipefail
cd "$(dirname "$0")/.."
GLTF2TO1_SKIP_NPM=1 ./scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target gltf2to1_cli
./build/cli/gltf2to1 tests/data/textured.glb -o build/textured.gltf1.glb --force
ls -l build/textured.gltf1.glb
./build/cli/gltf2to1 tests/data/tiles/city -o build/city-gltf1 --force
ls -l build/city-gltf1
