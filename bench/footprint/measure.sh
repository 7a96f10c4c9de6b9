#!/usr/bin/env bash
# One footprint run, inside a private network namespace made by
# tests/netns/run-in-netns.sh --veth: gmediarender and COUNT simulated
# renderers on vA (none for COUNT 0; libupnp refuses lo, and a datagram
# from vA to vB carries a local source address the kernel drops), then the
# control point CMD alone for SECONDS (its last argument is SECONDS, added here). One second before
# its end its memory is read from /proc (smaps_rollup, status); its own
# JSON line (found, ok, errors) is merged into one line on stdout:
#
#   measure.sh NAME SIMULATOR COUNT SECONDS CMD [ARGS...]
#
# With FOOTPRINT_SMAPS=FILE set, the control point's /proc/PID/smaps is
# kept there as well, for a breakdown by mapping (bench/footprint/smaps_by_mapping.py).
#
# Every process here is started here and ended by its PID; each wait is
# bounded.
set -euo pipefail
name=$1 simulator=$2 count=$3 seconds=$4
shift 4

ns_links=$(ip -o link show | awk -F': ' '{print $2}' | sed 's/@.*//' | sort | tr '\n' ' ')
if [ "$ns_links" != "lo vA vB " ]; then
  echo "measure.sh: run me through tests/netns/run-in-netns.sh --veth (links: $ns_links)" >&2
  exit 3
fi

dir=$(mktemp -d /tmp/rendercli-footprint.XXXXXX)
pids=()
cleanup() {
  exec 9>&- 2>/dev/null || true
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null || true
  done
  rm -rf "$dir"
}
trap cleanup EXIT

# Polls FILE for TEXT for at most SECONDS.
wait_for() {
  local file=$1 text=$2 limit=$3
  for _ in $(seq $((limit * 10))); do
    grep -q "$text" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "measure.sh: no \"$text\" in $file after ${limit}s:" >&2
  tail -5 "$file" >&2 || true
  return 1
}

gmediarender -I vA -f "Footprint Renderer" -u 2f0e3b1c-footprint-0000-000000000001 \
  "--gstout-audiopipe=fakesink sync=true" --logfile=stdout >"$dir/gmediarender.log" 2>&1 &
pids+=($!)
wait_for "$dir/gmediarender.log" "Ready for rendering" 15

if [ "$count" -gt 0 ]; then
  mkfifo "$dir/sim.in"
  "$simulator" --count "$count" --interface vA --udn-prefix uuid:footprint-sim- \
    <"$dir/sim.in" >"$dir/sim.log" 2>&1 &
  pids+=($!)
  exec 9>"$dir/sim.in"  # the simulator runs while its input is open
  wait_for "$dir/sim.log" "ready $count" 60
fi

"$@" "$seconds" >"$dir/cp.json" 2>"$dir/cp.log" &
cp=$!
pids+=($cp)
sleep $((seconds - 1))
field() { awk -v k="$1:" '$1 == k { print $2; exit }' "$2"; }
cp /proc/$cp/smaps_rollup "$dir/smaps" 2>/dev/null || true
cp /proc/$cp/status "$dir/status" 2>/dev/null || true
# FOOTPRINT_SMAPS=FILE keeps the whole smaps too: what each mapping holds.
[ -z "${FOOTPRINT_SMAPS:-}" ] || cp /proc/$cp/smaps "$FOOTPRINT_SMAPS" 2>/dev/null || true
for _ in $(seq 150); do kill -0 $cp 2>/dev/null || break; sleep 0.1; done
wait $cp 2>/dev/null || true
result=$(head -1 "$dir/cp.json")
if [ ! -s "$dir/smaps" ] || [ -z "$result" ]; then
  echo "measure.sh: $name gave no result:" >&2
  tail -20 "$dir/cp.log" >&2 || true
  exit 1
fi
printf '{"kind": "footprint", "name": "%s", "renderers": %d, "seconds": %d, "rss_kib": %s, "pss_kib": %s, "private_dirty_kib": %s, "threads": %s, "cp": %s}\n' \
  "$name" $((count + 1)) "$seconds" "$(field Rss "$dir/smaps")" "$(field Pss "$dir/smaps")" \
  "$(field Private_Dirty "$dir/smaps")" "$(field Threads "$dir/status")" "$result"
