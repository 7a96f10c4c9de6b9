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

configure() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRENDERCLI_WERROR=ON "$@" >/dev/null
}
run_suites() { (cd "$1" && ctest -j"$test_jobs" --timeout 300 --output-on-failure); }
# The sanitizers' settings, for the suites and for the build, which runs
# each suite once to list its cases.
sanitizer_env=(ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0)
sanitized() { (export "${sanitizer_env[@]}"; "$@"); }

# The suites mostly wait on sockets, renderers and timeouts, and leave the
# cores idle: the next build runs beside them at the lowest CPU priority,
# so that it takes only what the cases leave. Each such build is a process
# group of its own (ended with the test command), its output kept in a log
# that is shown once it is waited for.
beside_pid=""
beside_log=""
trap '[ -z "$beside_pid" ] || kill -- -"$beside_pid" 2>/dev/null || true' EXIT
start_beside() {  # start_beside LOG CMD...: runs CMD niced in the background
  beside_log=$1; shift
  setsid nice -n 19 "$@" >"$beside_log" 2>&1 &
  beside_pid=$!
}
wait_beside() {  # waits for it, shows its output, fails when it failed
  local status=0
  wait "$beside_pid" || status=$?
  beside_pid=""
  cat "$beside_log"
  [ "$status" -eq 0 ] || { echo "test: failed (status $status): see $beside_log" >&2; exit 1; }
}

mkdir -p "$root"
if wants plain; then
  echo "== plain build"
  configure "$root/plain"
  cmake --build "$root/plain" -j"$jobs"
  if wants asan; then
    configure "$root/asan" -DRENDERCLI_SANITIZE=ON
    echo "-- the sanitizer build starts beside the plain suites"
    start_beside "$root/asan-build.log" env "${sanitizer_env[@]}" cmake --build "$root/asan" -j"$jobs"
  fi
  echo "== plain suites"
  run_suites "$root/plain"
fi

if wants asan; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
  if [ -n "$beside_pid" ]; then
    wait_beside
  else
    configure "$root/asan" -DRENDERCLI_SANITIZE=ON
    sanitized cmake --build "$root/asan" -j"$jobs"
  fi
  # The fuzz stage's build (clang) beside the sanitized suites; the stage
  # finds it done.
  if wants fuzz; then
    echo "-- the fuzz stage's build starts beside the sanitized suites"
    start_beside "$root/fuzz-build.log" env FUZZ_BUILD_ONLY=1 bash scripts/stages/fuzz.sh
  fi
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer suites"
  sanitized run_suites "$root/asan"
  if [ -n "$beside_pid" ]; then
    echo "-- the fuzz stage's build"
    wait_beside
  fi
fi

for stage in "${picked[@]}"; do
  [ -e "scripts/stages/$stage.sh" ] || continue
  echo "== stage $stage"
  bash "scripts/stages/$stage.sh"
done
echo "== passed: ${picked[*]}"
