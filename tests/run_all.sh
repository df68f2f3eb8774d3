#!/usr/bin/env bash
# Builds and runs the whole suite: a normal build, ASan+UBSan, and TSan on the threaded areas.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
run() {  # dir sanitizer ctest-args...
  local dir=$1 san=$2; shift 2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRZ_SANITIZE="$san" \
        -DRZ_BUILD_BENCH="$([ "$san" = none ] && echo ON || echo OFF)" >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
echo "== normal build"; run build none
echo "== ASan+UBSan";   run build-asan address
echo "== TSan";         run build-tsan thread -L 'core|job|job_io|device|sim|e2e|platform'
