#!/usr/bin/env bash
# Builds and runs the whole suite three times: a normal build, ASan+UBSan, and TSan, then a
# short fuzz run when clang and its runtime libraries are there. --quick: the normal build only.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac
jobs=${RZ_JOBS:-$(nproc)}   # RZ_JOBS caps parallel jobs on shared machines
# The sanitizer builds keep line tables only: their reports still name file and line, and
# they compile in less time than with full debug information.
line_tables=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
run() {  # dir sanitizer ctest-args...
  local dir=$1 san=$2; shift 2
  local flags=()
  [ "$san" = none ] || flags=("${line_tables[@]}")
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRZ_SANITIZE="$san" "${flags[@]}" \
        -DRZ_BUILD_BENCH="$([ "$san" = none ] && echo ON || echo OFF)" >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
  local log
  log=$(mktemp)
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" | tee "$log"
  # set -e stops at the first failing run, so every counted test here passed.
  local n
  n=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  total=$((total + ${n:-0}))
  rm -f "$log"
}
total=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1
# atexit_sleep_ms=0: the USB backend's library keeps its event thread for the life of the
# process, so without it TSan would wait a second at the exit of every rzscan run.
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:atexit_sleep_ms=0
echo "== normal build"; run build none
if [ "$quick" = 1 ]; then
  echo "Summary: $total passed, 0 failed"
  exit 0
fi
echo "== ASan+UBSan";   run build-asan address
echo "== TSan";         run build-tsan thread
# The fuzz stage needs clang and its runtime libraries (libclang-rt-14-dev, which
# tools/install-deps.sh installs); without them it says so and is skipped.
fuzz_ready() {
  command -v clang++ >/dev/null || { echo "clang++ not found"; return 1; }
  local probe
  probe=$(mktemp -d)
  printf '%s\n' '#include <stddef.h>' '#include <stdint.h>' \
    'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' > "$probe/p.cpp"
  if ! clang++ -fsanitize=fuzzer,address "$probe/p.cpp" -o "$probe/p" 2>"$probe/err"; then
    echo "clang++ cannot link -fsanitize=fuzzer,address ($(grep -m1 -o 'cannot find [^ ]*' "$probe/err" || echo 'see clang'))"
    rm -rf "$probe"
    return 1
  fi
  rm -rf "$probe"
}
if why=$(fuzz_ready); then
  echo "== libFuzzer: JPEG decoder (30 s), JFIF writer (20 s), API call sequences (25 s)"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRZ_SANITIZE=address "${line_tables[@]}" \
        -DQX_BUILD_FUZZ=ON -DRZ_BUILD_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs" --target fuzz_jpeg_decoder fuzz_rzjfif_write fuzz_api_sequence >/dev/null
  # Each fuzzer runs for its fixed time and keeps its own corpus: the three run side by side.
  ctest --test-dir build-fuzz --output-on-failure -j 3 -R '^fuzz_(jpeg_decoder|rzjfif_write|api_sequence)$'
else
  echo "== libFuzzer: skipped: $why (install it with tools/install-deps.sh)"
fi
echo "Summary: $total passed, 0 failed"

