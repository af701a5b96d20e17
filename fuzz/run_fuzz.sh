#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for DURATION seconds on a copy of its
# seed corpus and regressions. Exits non-zero when any target finds a crash, a leak, a
# timeout or an out-of-memory input; the input is left in the target's artifacts folder.
#
#   fuzz/run_fuzz.sh DURATION [TARGET...]
#
# Environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_WORK_DIR (default
# $FUZZ_BUILD_DIR/work), FUZZ_FORK (libFuzzer -fork=N worker processes per target; default 0,
# one process; FUZZ_FORK_<target> overrides it for one target), FUZZ_PARALLEL (1: all targets at the same time; default 0, one after another),
# FUZZ_KEEP_GOING (1, with FUZZ_FORK: go on after a finding and collect every one found),
# JOBS (parallel build jobs; default the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

duration=${1:?usage: fuzz/run_fuzz.sh DURATION [TARGET...]}
shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(convert_body convert_json json_roundtrip draco_decode glb b3dm model tile_content)
fi
build=${FUZZ_BUILD_DIR:-build-fuzz}
work=${FUZZ_WORK_DIR:-$build/work}
fork=${FUZZ_FORK:-0}
parallel=${FUZZ_PARALLEL:-0}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLTF2TO1_FUZZ=ON \
  -DGLTF2TO1_BUILD_TESTS=OFF -DGLTF2TO1_BUILD_BENCH=OFF >/dev/null
mkdir -p "$work"
if ! cmake --build "$build" -j"${JOBS:-$(nproc)}" --target "${targets[@]/#/fuzz_}" >"$work/build.log" 2>&1; then
  tail -n 30 "$work/build.log"
  echo "FAIL building the fuzz targets (log $work/build.log)"
  exit 1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$root/fuzz/ubsan.supp}

run_target() {
  local target=$1
  local dir=$work/$target
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp -r fuzz/corpus/"$target"/. "$dir/corpus/"
  # Regressions named slow-* take seconds each (a known slow path of a dependency): the
  # replay tests keep them, but mutating them would only time out again and again.
  if [ -d fuzz/regressions/"$target" ]; then
    find fuzz/regressions/"$target" -type f ! -name 'slow-*' -exec cp {} "$dir/corpus/" \;
  fi
  local options=(-max_total_time="$duration" -dict=fuzz/gltf.dict -rss_limit_mb=2048 -timeout=10
                 -artifact_prefix="$dir/artifacts/" -print_final_stats=1)
  local forkVariable=FUZZ_FORK_$target
  local workers=${!forkVariable:-$fork}
  if [ "$workers" -gt 0 ]; then options+=(-fork="$workers"); fi
  if [ "${FUZZ_KEEP_GOING:-0}" = 1 ]; then options+=(-ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1); fi
  local status=0
  "$build/fuzz/fuzz_$target" "${options[@]}" "$dir/corpus" >"$dir/log" 2>&1 || status=$?
  # A slow unit is a note, not a finding.
  local findings
  findings=$(find "$dir/artifacts" -type f ! -name 'slow-unit-*' | wc -l)
  local stats
  stats=$(grep -E 'cov: [0-9]+' "$dir/log" | tail -n 1 || true)
  local rate
  rate=$(grep -E '^stat::average_exec_per_sec|exec/s: [0-9]+' "$dir/log" | tail -n 1 || true)
  if [ "$status" -ne 0 ] || [ "$findings" -gt 0 ]; then
    echo "FAIL $target (exit $status, $findings finding(s) in $dir/artifacts; log $dir/log)"
    grep -E 'ERROR|fuzz property violated|SUMMARY' "$dir/log" | head -n 5 || true
    return 1
  fi
  echo "ok   $target: ${stats:-no stats}${rate:+ | $rate}"
}

failed=0
if [ "$parallel" = 1 ]; then
  pids=()
  for target in "${targets[@]}"; do
    run_target "$target" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
else
  for target in "${targets[@]}"; do run_target "$target" || failed=1; done
fi
exit "$failed"
