#!/usr/bin/env bash
# Longer fuzzing runs than the test command's: every target for SECONDS
# (default 600) seconds, keeping the grown corpora in build/fuzz-corpus so
# that the next run goes on from there. Not part of CI.
#
#   scripts/fuzz-long.sh [SECONDS]
#
# New interesting inputs stay in build/fuzz-corpus/<target>; to add the ones
# worth keeping to the seeds, merge them by hand:
#   build/fuzz/fuzz_<target> -merge=1 fuzz/corpus/<target> build/fuzz-corpus/<target>
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS=${1:-600} FUZZ_CORPUS_DIR=$PWD/build/fuzz-corpus exec bash scripts/stages/fuzz.sh
