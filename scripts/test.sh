#!/usr/bin/env bash
# The test command: installs what it needs, then builds and runs every suite
# twice, plainly and under AddressSanitizer + UndefinedBehaviorSanitizer
# (halting on the first report, leaks included), then runs the extra stages
# in scripts/stages/ (examples, the code layout, fuzzing, packaging, recipes,
# and in CI the cross-builds under emulation). Builds treat warnings as
# errors.
#
#   scripts/test.sh [STAGE...]     or   STAGES="plain asan fuzz" scripts/test.sh
#
# Stages: plain, asan and one per scripts/stages/NAME.sh; plain and asan
# run first, the others in the order given.
# With none named, all of them, except that cross, which adds dpkg
# architectures to this machine and installs packages of theirs, runs only
# when CI=true or when it is named.
#   JOBS       parallel build jobs (default: every core)
#   TEST_JOBS  cases run at once (default: 3 x JOBS; they mostly wait)
source "$(dirname "$0")/lib/common.sh"

known=(plain asan)
for stage in scripts/stages/*.sh; do known+=("$(basename "$stage" .sh)"); done
read -r -a picked <<<"${*:-${STAGES:-}}"
if [ ${#picked[@]} -eq 0 ]; then
  for stage in "${known[@]}"; do
    [ "$stage" != cross ] || [ "${CI:-}" = true ] || { echo "== stage cross skipped (CI=true or name it to run it)"; continue; }
    picked+=("$stage")
  done
fi
for stage in "${picked[@]}"; do
  grep -qx "$stage" <<<"$(printf '%s\n' "${known[@]}")" \
    || { echo "test: no stage '$stage' (stages: ${known[*]})" >&2; exit 2; }
done
wants() { grep -qx "$1" <<<"$(printf '%s\n' "${picked[@]}")"; }

# The suites' packages and those of the picked stages that have a group.
groups=(tests)
for stage in cross packaging fuzz; do wants "$stage" && groups+=("$stage"); done
if [ "${CI:-}" = true ]; then groups=(); fi  # CI: everything, the benchmarks' too
scripts/install-deps.sh "${groups[@]}"

export CTEST_OUTPUT_ON_FAILURE=1

build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRENDERCLI_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest -j"$test_jobs" --timeout 300 --output-on-failure)
}

if wants plain; then
  echo "== plain build"
  build_and_test "$root/plain"
fi

if wants asan; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0 \
    build_and_test "$root/asan" -DRENDERCLI_SANITIZE=ON
fi

for stage in "${picked[@]}"; do
  [ -e "scripts/stages/$stage.sh" ] || continue
  echo "== stage $stage"
  bash "scripts/stages/$stage.sh"
done
echo "== passed: ${picked[*]}"
