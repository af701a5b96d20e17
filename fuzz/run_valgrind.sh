#!/usr/bin/env bash
# Converts sample models with the command-line tool under valgrind's memcheck, built without
# sanitizers, then runs the unit tests of a few folders the same way: any invalid read or
# write, use of uninitialised memory, or definitely or indirectly lost block fails the run.
#
#   fuzz/run_valgrind.sh [INPUT.glb...]     (default tests/data/textured.glb and
#                                            tests/data/draco_textured.glb)
#
# Environment: VALGRIND_BUILD_DIR (default build-valgrind), VALGRIND_TESTS (test folders whose
# program runs under memcheck too; default "api binary"; empty for none), JOBS (parallel
# build jobs; default the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
inputs=("$@")
if [ ${#inputs[@]} -eq 0 ]; then inputs=(tests/data/textured.glb tests/data/draco_textured.glb); fi
build=${VALGRIND_BUILD_DIR:-build-valgrind}
read -r -a tests <<<"${VALGRIND_TESTS-api binary}"
jobs=${JOBS:-$(nproc)}

withTests=OFF
if [ ${#tests[@]} -gt 0 ]; then withTests=ON; fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DGLTF2TO1_BUILD_TESTS=$withTests -DGLTF2TO1_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target gltf2to1_cli "${tests[@]/#/test_}" >"$build/valgrind-build.log" 2>&1 ||
  { tail -n 30 "$build/valgrind-build.log"; echo "FAIL building for valgrind (log $build/valgrind-build.log)"; exit 1; }

memcheck() {
  valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --show-leak-kinds=definite,indirect --track-origins=yes --quiet "$@"
}

output=$build/valgrind-output.glb
for input in "${inputs[@]}"; do
  rm -f "$output"
  memcheck "$build/cli/gltf2to1" "$input" -o "$output"
  test -s "$output"
  echo "valgrind: no errors and no leaks converting $input"
done
for folder in "${tests[@]}"; do
  memcheck "$build/tests/test_$folder" --gtest_brief=1 >"$build/valgrind-test_$folder.log" 2>&1 ||
    { tail -n 40 "$build/valgrind-test_$folder.log"; echo "FAIL test_$folder under valgrind"; exit 1; }
  echo "valgrind: no errors and no leaks in test_$folder"
done
