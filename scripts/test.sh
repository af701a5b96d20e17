#!/usr/bin/env bash
# Sets up, builds and runs every test: the ordinary build, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, a consumer project built against the
# installed files, the Debian package (a shared build) installed and used, a short run of
# every fuzz target and valgrind's memcheck on sample conversions.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=$(nproc)
# Each step's heading says how long the run has taken so far.
step() { printf '\n=== %s (at %d s) ===\n' "$*" "$SECONDS"; }

step "build (release)"
# With the Python module, tested by Debian's pytest through Debian's interpreter.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DGLTF2TO1_PYTHON=ON -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build build -j"$jobs"
step "tests (release)"
ctest --test-dir build --output-on-failure -j"$jobs"

step "build (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DGLTF2TO1_SANITIZE=ON -DGLTF2TO1_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
step "tests (sanitizers)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE external

step "the installed package (static build)"
cmake --install build --prefix "$PWD/build/install" >/dev/null
cmake -S examples/consumer -B build/consumer -DCMAKE_PREFIX_PATH="$PWD/build/install" >/dev/null
cmake --build build/consumer >/dev/null
build/consumer/consumer
# The whole-model API writes the very tile the tool writes.
mkdir -p build/consumer/api build/consumer/tool
build/consumer/tile_consumer tests/data/cli/batch_ids.glb build/consumer/api/tile.b3dm
build/cli/gltf2to1 tests/data/cli/batch_ids.glb -o build/consumer/tool/tile.b3dm -f
cmp build/consumer/api/tile.b3dm build/consumer/tool/tile.b3dm

step "Debian package: built (shared build), installed, used, removed"
./scripts/check-package.sh

step "fuzz targets (${GLTF2TO1_FUZZ_SECONDS:-60} s each, all at once)"
FUZZ_PARALLEL=1 ./fuzz/run_fuzz.sh "${GLTF2TO1_FUZZ_SECONDS:-60}"

step "valgrind memcheck (sample conversions, unit tests)"
./fuzz/run_valgrind.sh
echo "All tests passed in $SECONDS s."
