#!/usr/bin/env bash
# The examples stage's run inside its network namespace (made by
# scripts/stages/examples.sh through tests/netns/run-in-netns.sh --veth):
# gmediarender on vA and the installed mediaserve serving the tone, then
# minimal_player, own_poll_loop and app_player of the installed tree against them, their
# output checked line by line; then minidlna on vA with the tone in its
# library under a name that needs escaping, and server_tracks listing it and
# playing it on gmediarender.
#
#   in-netns.sh BIN PREFIX WORK   (examples in BIN, installed tree in PREFIX,
#                                  tone.wav and the logs in WORK)
source "$(dirname "$0")/../../lib/common.sh"
bin=$1 prefix=$2 work=$3
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
wait_for() {  # wait_for FILE TEXT SECONDS
  for _ in $(seq $((${3} * 10))); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "timed out waiting for '$2' in $1" >&2; cat "$1" >&2; return 1
}
gmediarender -I vA -f "Example Renderer" -u 2f0e8c3a-5b61-4d2e-9c7f-3a1b2c4d5e6f \
  --gstout-audiopipe="fakesink sync=true" --logfile=stdout >"$work/gmediarender.log" 2>&1 &
pids+=($!)
"$prefix/bin/mediaserve" --address 192.0.2.1 --seconds 90 "$work/tone.wav" >"$work/media.log" 2>&1 &
pids+=($!)
wait_for "$work/gmediarender.log" "Ready for rendering" 15
wait_for "$work/media.log" "^http://" 10
url=$(grep -m1 '^http://' "$work/media.log")

echo "-- minimal_player $url"
timeout 60 "$bin/minimal_player" "$url" "http-get:*:audio/x-wav:*" | tee "$work/player.out"
grep -q '^renderer: Example Renderer  uuid:2f0e8c3a-5b61-4d2e-9c7f-3a1b2c4d5e6f ' "$work/player.out"
grep -q '^response: operation 1, error 0$' "$work/player.out"
grep -q '^response: operation 2, error 0$' "$work/player.out"
grep -q '^state: PLAYING$' "$work/player.out"

echo "-- own_poll_loop 3"
timeout 30 "$bin/own_poll_loop" 3 </dev/null | tee "$work/poll.out"
grep -q '^found: Example Renderer  uuid:2f0e8c3a-5b61-4d2e-9c7f-3a1b2c4d5e6f ' "$work/poll.out"

echo "-- app_player tone.wav audio/x-wav"
timeout 60 "$bin/app_player" "$work/tone.wav" audio/x-wav | tee "$work/app.out"
grep -q '^renderer: Example Renderer  uuid:2f0e8c3a-5b61-4d2e-9c7f-3a1b2c4d5e6f$' "$work/app.out"
grep -q '^SetAVTransportURI: 0 (success)$' "$work/app.out"
grep -q '^Play: 0 (success)$' "$work/app.out"
grep -q '^state: PLAYING$' "$work/app.out"
# A good run leaves nothing queued for the stop to cancel.
if grep -q '(the library was stopped)' "$work/app.out"; then
  echo "app_player stopped the library with commands still queued" >&2; exit 1
fi

echo "-- server_tracks 1 against minidlna"
mkdir -p "$work/library/Music" "$work/minidlna"
cp "$work/tone.wav" "$work/library/Music/Tone & <Zürich> 'A'.wav"
cat >"$work/minidlna.conf" <<CONF
media_dir=A,$work/library
db_dir=$work/minidlna
log_dir=$work/minidlna
port=8200
network_interface=vA
friendly_name=Example Library
uuid=6c1d2b3a-1111-4222-8333-444455556666
inotify=no
notify_interval=30
CONF
/usr/sbin/minidlnad -S -f "$work/minidlna.conf" -P "$work/minidlna/minidlna.pid" \
  >"$work/minidlna.out" 2>&1 &
pids+=($!)
wait_for "$work/minidlna/minidlna.log" "Scanning .* finished" 20
timeout 70 "$bin/server_tracks" 1 | tee "$work/tracks.out"
grep -q '^server: Example Library  uuid:6c1d2b3a-1111-4222-8333-444455556666$' "$work/tracks.out"
grep -q "^track 1: Tone & <Zürich> 'A' | " "$work/tracks.out"
grep -q "^playing: Tone & <Zürich> 'A'$" "$work/tracks.out"
grep -q '^res: http://192.0.2.1:8200/MediaItems/.*\.wav (the renderer accepts its type)$' "$work/tracks.out"
