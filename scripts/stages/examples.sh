#!/usr/bin/env bash
# Stage: the installed tree, as an application developer meets it.
#
# Builds the library, installs it with `cmake --install` into a temporary
# prefix, and then, against that tree only (never the build tree):
#   - checks that librendercli.so.1 exports exactly the names of the
#     installed headers, and that neither the headers nor the link line hand
#     an application anything of the UPnP stack;
#   - builds examples/ with pkg-config (examples/Makefile) and with
#     find_package(rendercli) (examples/CMakeLists.txt);
#   - runs minimal_player against gmediarender, own_poll_loop beside it,
#     and app_player serving a local file through the library, inside a private network namespace with a veth pair
#     (tests/netns/run-in-netns.sh --veth), so nothing leaves the machine.
#
# Build directories go under $RENDERCLI_BUILD_ROOT (default: build/).
set -euo pipefail
# Under set -e a failing check ends the script silently; say which one.
trap 'echo "examples: failed (status $?) at line $LINENO: $BASH_COMMAND" >&2' ERR
here=$(cd "$(dirname "$0")/../.." && pwd)

# ---- inside the network namespace: renderer, media server, examples ----
if [ "${1:-}" = "--in-netns" ]; then
  bin=$2 prefix=$3 work=$4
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
  exit 0
fi

# ---- outside: build, install, check, build the examples, run them ----
cd "$here"
scripts/install-deps.sh
root=${RENDERCLI_BUILD_ROOT:-$here/build}
build=$root/examples-lib
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

# The test command's plain build, when it is there; otherwise one of our own.
if [ -f "$root/plain/CMakeCache.txt" ] && [ -e "$root/plain/platform/gupnp/librendercli.so.1" ]; then
  build=$root/plain
else
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRENDERCLI_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" >/dev/null
fi
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'librendercli.so.1' | head -1)")
incdir=$prefix/include/rendercli
export PKG_CONFIG_PATH=$libdir/pkgconfig

echo "-- installed tree"
(cd "$prefix" && find . -type f -o -type l | sort)

echo "-- exported names of the installed library"
python3 tests/interop/check_exports.py "$libdir/librendercli.so.1" \
  "$incdir/rendercli.h" "$incdir/rendercli_app.h" "$incdir/upnpapi_gupnp.h"
[ "$(readlink "$libdir/librendercli.so")" = librendercli.so.1 ]
[ "$(readlink "$libdir/librendercli.so.1")" = "librendercli.so.1.0.0" ]
# Output is matched from a here-string, never piped into grep -q: grep -q
# leaves at the first match, the writer gets SIGPIPE, and pipefail turns a
# match into a failure whenever the writer had more to say.
grep -q 'SONAME.*\[librendercli\.so\.1\]' <<<"$(readelf -d "$libdir/librendercli.so.1")"

echo "-- nothing of the stack reaches an application"
# The installed headers include only each other and the C library.
if grep -hE '^\s*#\s*include' "$incdir"/*.h | grep -vE '[<"](rendercli|rendercli_app|upnpapi_types|upnpapi_gupnp|stdint|stddef|stdbool)\.h[>"]'; then
  echo "installed headers include something outside the library" >&2; exit 1
fi
# The link line names the library and GLib (the application runs its main
# loop), not GUPnP, GSSDP, libsoup or libxml2.
libs=$(pkg-config --libs rendercli)
echo "pkg-config --libs rendercli: $libs"
if grep -qE 'gupnp|gssdp|soup|xml2' <<<"$libs"; then
  echo "rendercli.pc hands the UPnP stack to applications" >&2; exit 1
fi
[ "$(pkg-config --modversion rendercli)" = "$(sed -nE 's/^project\(rendercli VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)" ]

echo "-- examples with pkg-config"
mkdir -p "$work/pc"
make -s -C "$work/pc" -f "$here/examples/Makefile" VPATH="$here/examples" \
  LDFLAGS="-Wl,-rpath,$libdir"
echo "-- examples with find_package(rendercli)"
cmake -S examples -B "$work/cm" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cm" >/dev/null
for exe in "$work"/pc/minimal_player "$work"/cm/minimal_player "$work"/pc/app_player "$work"/cm/app_player; do
  grep -q "librendercli.so.1 => $libdir/" <<<"$(ldd "$exe")"   # the installed copy
  # The application itself needs only the library, GLib and libc.
  if readelf -d "$exe" | grep NEEDED | grep -E 'gupnp|gssdp|soup|xml2'; then
    echo "$exe links the UPnP stack directly" >&2; exit 1
  fi
done

echo "-- running against gmediarender in a network namespace"
python3 - "$work/tone.wav" <<'EOF'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(22050)
    w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / 22050)))
                           for i in range(22050 * 20)))
EOF
timeout 150 tests/netns/run-in-netns.sh --veth bash "$here/scripts/stages/examples.sh" --in-netns "$work/cm" "$prefix" "$work"
echo "examples: passed"
