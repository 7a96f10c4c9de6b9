#!/usr/bin/env bash
# The test command: installs what it needs, then builds and runs every suite
# twice, plainly and under AddressSanitizer + UndefinedBehaviorSanitizer
# (halting on the first report, leaks included), then runs the extra stages
# in scripts/stages/ (fuzzing, cross-builds under emulation, packaging).
set -euo pipefail
# Under set -e a failing check ends the script silently; say which one.
trap 'echo "test: failed (status $?) at line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest -j"$jobs" --timeout 300)
}

echo "== plain build"
build_and_test build/plain

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
build_and_test build/asan -DRENDERCLI_SANITIZE=ON
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

for stage in scripts/stages/*.sh; do
  [ -e "$stage" ] || continue
  echo "== stage $(basename "$stage" .sh)"
  bash "$stage"
done
echo "== all suites passed"
