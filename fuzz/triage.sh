#!/usr/bin/env bash
# Replays every artifact that run_fuzz.sh left and prints one line per input: what the
# target reported (a property violation, a sanitizer summary, a timeout, an out-of-memory).
#
#   fuzz/triage.sh [TARGET...]      (default: every target with artifacts)
#
# Environment: FUZZ_BUILD_DIR and FUZZ_WORK_DIR as for run_fuzz.sh.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD_DIR:-build-fuzz}
work=${FUZZ_WORK_DIR:-$build/work}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$PWD/fuzz/ubsan.supp}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in "$work"/*/artifacts; do [ -d "$dir" ] && targets+=("$(basename "$(dirname "$dir")")"); done
fi
for target in "${targets[@]}"; do
  for input in "$work/$target"/artifacts/*; do
    [ -f "$input" ] || continue
    what=$(timeout 60 "$build/fuzz/fuzz_$target" -runs=0 -rss_limit_mb=2048 -timeout=10 "$input" 2>&1 |
           grep -m1 -E 'fuzz property violated|SUMMARY|out-of-memory|timeout after' || true)
    printf '%s %s: %s\n' "$target" "$(basename "$input")" "${what:-no finding on replay}"
  done
done
