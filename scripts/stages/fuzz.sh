#!/usr/bin/env bash
# Fuzzing stage of the test command. Builds the libFuzzer targets of fuzz/
# with clang under AddressSanitizer + UndefinedBehaviorSanitizer, runs every
# target for FUZZ_SECONDS (30) seconds from its seed corpus, all targets side
# by side, prints the executions of each, and fails on any crash, leak,
# sanitizer report or failed check.
#
#   FUZZ_SECONDS     run time of each target (default 30)
#   FUZZ_CORPUS_DIR  where the grown corpora are kept (default: a scratch
#                    folder, removed afterwards; fuzz/corpus is only read)
#   FUZZ_BUILD_DIR   build folder (default build/fuzz)
#   FUZZ_BUILD_ONLY  1: build the targets and end there (the test command
#                    builds them early, beside the sanitized suites)
source "$(dirname "$0")/../lib/common.sh"
scripts/install-deps.sh fuzz

seconds=${FUZZ_SECONDS:-30}
build=${FUZZ_BUILD_DIR:-build/fuzz}
mapfile -t targets < <(grep -E '^[a-z_]+$' fuzz/targets.txt)  # shared with fuzz/CMakeLists.txt

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRENDERCLI_WERROR=ON -DRENDERCLI_SANITIZE=ON -DRENDERCLI_BUILD_FUZZ=ON -DRENDERCLI_BUILD_TESTS=OFF \
  -DRENDERCLI_WITH_GUPNP=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]/#/fuzz_}" >/dev/null
[ "${FUZZ_BUILD_ONLY:-}" != 1 ] || { echo "fuzz: targets built in $build"; exit 0; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
corpora=${FUZZ_CORPUS_DIR:-$scratch/corpus}

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$corpora/$target"
  # The first folder receives new inputs; the seeds are only read.
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$scratch/$target-" "$corpora/$target" "fuzz/corpus/$target" \
    >"$scratch/$target.log" 2>&1 &
  pids+=($!)
done

failed=0
printf '%-18s %12s %8s\n' target executions corpus
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  log=$scratch/$target.log
  status=0
  wait "${pids[$i]}" || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  units=$(find "$corpora/$target" -type f | wc -l)
  printf '%-18s %12s %8s\n' "$target" "${execs:-?}" "$units"
  if [ "$status" -ne 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|check failed:|deadly signal' "$log"; then
    echo "fuzz_$target failed (status $status):" >&2
    grep -E -A25 'ERROR|runtime error|check failed|deadly signal' "$log" | head -60 >&2
    ls "$scratch"/"$target"-* 2>/dev/null | sed 's/^/  crashing input: /' >&2 || true
    failed=$((failed + 1))
  fi
done
echo "fuzz: $(( ${#targets[@]} - failed )) passed, $failed failed"
[ "$failed" -eq 0 ]
