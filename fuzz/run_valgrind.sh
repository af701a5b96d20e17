#!/usr/bin/env bash
# Converts a sample model with the command-line tool under valgrind's memcheck, built without
# sanitizers: any invalid read or write, use of uninitialised memory, or definitely or
# indirectly lost block fails the run.
#
#   fuzz/run_valgrind.sh [INPUT.glb...]     (default tests/data/textured.glb)
#
# Environment: VALGRIND_BUILD_DIR (default build-valgrind).
set -euo pipefail
cd "$(dirname "$0")/.."
inputs=("$@")
if [ ${#inputs[@]} -eq 0 ]; then inputs=(tests/data/textured.glb); fi
build=${VALGRIND_BUILD_DIR:-build-valgrind}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DGLTF2TO1_BUILD_TESTS=OFF -DGLTF2TO1_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target gltf2to1_cli >"$build/valgrind-build.log" 2>&1 ||
  { tail -n 30 "$build/valgrind-build.log"; exit 1; }

output=$build/valgrind-output.glb
for input in "${inputs[@]}"; do
  rm -f "$output"
  valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --show-leak-kinds=definite,indirect --track-origins=yes --quiet \
    "$build/cli/gltf2to1" "$input" -o "$output"
  test -s "$output"
  echo "valgrind: no errors and no leaks converting $input"
done
