#!/usr/bin/env bash
# The simulator's control channel, as scripts/soak.sh and shell tests use
# it: start three renderers, queue faults, make one vanish and come back at
# another location, read the statistics, refuse malformed commands, quit.
# Run inside tests/netns/run-in-netns.sh.
set -euo pipefail
sim=$1
out=$(printf '%s\n' \
  'fail 0 Play 2 501' \
  'garble 1 GetVolume 1 bogus' \
  'event 1 avt entity' \
  'vanish 2' \
  'list' \
  'return 2' \
  'return 1' \
  'stats' \
  'frobnicate 0' \
  'fail 7 Play 1 501' \
  'quit' | timeout 30 "$sim" --count 3 --max-age 5)
fail() { echo "control channel: $*"; echo "$out"; exit 1; }
lines() { grep -c "$1" <<<"$out" || true; }

[ "$(head -1 <<<"$out")" = "ready 3" ] || fail "no ready line"
first=$(grep -m1 '^renderer 2 ' <<<"$out" | awk '{print $4}')
[ -n "$first" ] && [ "$first" != - ] || fail "renderer 2 has no location"
grep -q '^error no garble kind bogus$' <<<"$out" || fail "unknown garble kind accepted"
grep -q '^renderer 2 .* -$' <<<"$out" || fail "vanished renderer still listed with a location"
again=$(grep '^renderer 2 ' <<<"$out" | tail -1 | awk '{print $4}')
[ "$again" != - ] && [ "$again" != "$first" ] || fail "renderer 2 not back at another location ($first, $again)"
grep -q '^error renderer 1 has not vanished$' <<<"$out" || fail "return of a present renderer accepted"
[ "$(lines '^stats [0-2]$')" -eq 3 ] || fail "stats do not list three renderers"
grep -q '^error unknown command frobnicate$' <<<"$out" || fail "unknown command accepted"
grep -q '^error no renderer 7$' <<<"$out" || fail "a renderer index out of range accepted"
[ "$(tail -1 <<<"$out")" = ok ] || fail "quit not acknowledged"
echo "control channel: ok"
