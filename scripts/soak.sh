#!/usr/bin/env bash
# Soak run (not part of CI): RENDERERS simulated renderers (default 50),
# eventing every RATE_MS milliseconds each (default 100), and a loop of
# commands on every one of them for MINUTES minutes (default 10), all in a
# network namespace of its own. The driver prints RSS, the tracked
# allocator's live blocks and bytes, and outcomes counted against commands
# sent, at the start and every minute; the run fails if an outcome went
# missing.
#
#   scripts/soak.sh [MINUTES] [RENDERERS] [RATE_MS]
#
# SOAK_BUILD_DIR selects the build folder (default build/soak); set
# SOAK_SANITIZE=ON for a run under AddressSanitizer + UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
renderers=${2:-50}
rate=${3:-100}
build=${SOAK_BUILD_DIR:-build/soak}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRENDERCLI_SANITIZE="${SOAK_SANITIZE:-OFF}" >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target rc_renderer_sim rc_soak >/dev/null
build=$(cd "$build" && pwd)

exec tests/netns/run-in-netns.sh bash -c '
  set -euo pipefail
  sim=$1 soak=$2 minutes=$3 renderers=$4 rate=$5
  coproc SIM { exec "$sim" --count "$renderers" --rate "$rate" --name "Soak Renderer" 2>/dev/null; }
  sim_pid=$SIM_PID
  # The simulator says "ready N" once every renderer is announced.
  if ! read -r -t 60 line <&"${SIM[0]}" || [ "${line%% *}" != ready ]; then
    echo "soak: the simulator did not start" >&2
    kill "$sim_pid" 2>/dev/null || true
    exit 1
  fi
  # Drain its further output so that it never blocks on a full pipe (a
  # subshell does not inherit the coprocess descriptors: copy it first).
  exec {sim_out}<&"${SIM[0]}"
  cat <&"$sim_out" >/dev/null &
  drain=$!
  status=0
  "$soak" --renderers "$renderers" --minutes "$minutes" || status=$?
  echo quit >&"${SIM[1]}" || true
  wait "$sim_pid" 2>/dev/null || true
  kill "$drain" 2>/dev/null || true
  exit $status
' soak "$build/tests/simulator/rc_renderer_sim" "$build/tests/faults/rc_soak" "$minutes" "$renderers" "$rate"
