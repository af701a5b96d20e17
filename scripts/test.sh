#!/usr/bin/env bash
# Sets up, builds and runs every test: the ordinary build, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, a shared-library build, a consumer
# project built against the installed package, a short run of every fuzz target and
# valgrind's memcheck on sample conversions.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=$(nproc)
step() { printf '\n=== %s ===\n' "$*"; }

step "build (release)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
step "tests (release)"
ctest --test-dir build --output-on-failure -j"$jobs"

step "build (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DGLTF2TO1_SANITIZE=ON -DGLTF2TO1_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
step "tests (sanitizers)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE external

step "shared library and installed package"
cmake -S . -B build-shared -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DGLTF2TO1_BUILD_TESTS=OFF \
  -DGLTF2TO1_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$PWD/build-shared/install" >/dev/null
cmake --build build-shared -j"$jobs" >/dev/null
cmake --install build-shared >/dev/null
# The shared library exports the public API and nothing else.
leaked=$(nm -DC --defined-only build-shared/libgltf2to1.so | grep -v ' GLTF2ToGLTF1::\| gltf2to1::\|CString' || true)
[ -z "$leaked" ] || { echo "the shared library exports more than its API:"; echo "$leaked"; exit 1; }
cmake --install build --prefix "$PWD/build/install" >/dev/null
for flavour in build build-shared; do
  cmake -S examples/consumer -B "$flavour/consumer" -DCMAKE_PREFIX_PATH="$PWD/$flavour/install" >/dev/null
  cmake --build "$flavour/consumer" >/dev/null
  LD_LIBRARY_PATH="$PWD/$flavour/install/lib" "$flavour/consumer/consumer"
  # The whole-model API writes the very tile the tool writes.
  mkdir -p "$flavour/consumer/api" "$flavour/consumer/tool"
  LD_LIBRARY_PATH="$PWD/$flavour/install/lib" "$flavour/consumer/tile_consumer" tests/data/cli/batch_ids.glb \
    "$flavour/consumer/api/tile.b3dm"
  "$flavour/cli/gltf2to1" tests/data/cli/batch_ids.glb -o "$flavour/consumer/tool/tile.b3dm" -f
  cmp "$flavour/consumer/api/tile.b3dm" "$flavour/consumer/tool/tile.b3dm"
done

step "fuzz targets (${GLTF2TO1_FUZZ_SECONDS:-60} s each, all at once)"
FUZZ_PARALLEL=1 ./fuzz/run_fuzz.sh "${GLTF2TO1_FUZZ_SECONDS:-60}"

step "valgrind memcheck (sample conversions, unit tests)"
./fuzz/run_valgrind.sh
echo "All tests passed."
