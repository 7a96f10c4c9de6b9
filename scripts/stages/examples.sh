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
#     and app_player serving a local file through the library, inside a
#     private network namespace with a veth pair
#     (tests/netns/run-in-netns.sh --veth), so nothing leaves the machine:
#     scripts/stages/examples/in-netns.sh.
#
# Build directories go under $RENDERCLI_BUILD_ROOT (default: build/).
source "$(dirname "$0")/../lib/common.sh"
here=$rc_src

scripts/install-deps.sh tests
build=$root/examples-lib
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

# The test command's plain build, when it is there; otherwise one of our own.
if [ -f "$root/plain/CMakeCache.txt" ] && [ -e "$root/plain/librendercli.so.1" ]; then
  build=$root/plain
else
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRENDERCLI_WERROR=ON -DRENDERCLI_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$jobs" >/dev/null
fi
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'librendercli.so.1' | head -1)")
incdir=$prefix/include/rendercli
export PKG_CONFIG_PATH=$libdir/pkgconfig

echo "-- installed tree"
(cd "$prefix" && find . -type f -o -type l | sort)

echo "-- exported names of the installed library"
python3 tests/interop/check_exports.py "$libdir/librendercli.so.1" \
  "$incdir/rendercli.h" "$incdir/rendercli_codes.h" "$incdir/rendercli_app.h" "$incdir/rendercli_loop.h" \
  "$incdir/rendercli_servers.h" \
  "$incdir/upnpapi_gupnp.h"
[ "$(readlink "$libdir/librendercli.so")" = librendercli.so.1 ]
[ "$(readlink "$libdir/librendercli.so.1")" = "librendercli.so.1.0.0" ]
# Output is matched from a here-string, never piped into grep -q: grep -q
# leaves at the first match, the writer gets SIGPIPE, and pipefail turns a
# match into a failure whenever the writer had more to say.
grep -q 'SONAME.*\[librendercli\.so\.1\]' <<<"$(readelf -d "$libdir/librendercli.so.1")"
# cmake --install strips the library (RENDERCLI_INSTALL_STRIP).
if grep -q '\.debug_info' <<<"$(readelf -S "$libdir/librendercli.so.1")"; then
  echo "the installed librendercli.so.1 is not stripped" >&2; exit 1
fi

echo "-- nothing of the stack reaches an application"
# The installed headers include only each other and the C library.
if grep -hE '^\s*#\s*include' "$incdir"/*.h | grep -vE '[<"](rendercli|rendercli_codes|rendercli_app|rendercli_version|upnpapi_types|upnpapi_gupnp|stdint|stddef|stdbool)\.h[>"]'; then
  echo "installed headers include something outside the library" >&2; exit 1
fi
# The link line names the library alone: not GUPnP, GSSDP, libsoup or
# libxml2, and not GLib either (an application that runs a GLib main loop
# takes GLib for itself).
libs=$(pkg-config --libs rendercli)
echo "pkg-config --libs rendercli: $libs"
if grep -qE 'gupnp|gssdp|soup|xml2|glib' <<<"$libs"; then
  echo "rendercli.pc hands the UPnP stack to applications" >&2; exit 1
fi
[ "$(pkg-config --modversion rendercli)" = "$(sed -nE 's/^project\(rendercli VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)" ]
# The header's version macros say the same.
grep -qx "#define RENDERCLI_VERSION_STRING \"$(pkg-config --modversion rendercli)\" .*" \
  <<<"$(cat "$incdir/rendercli_version.h")"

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
# ...and the one on the library's own loop, not even GLib, nor does the
# library it loads.
for exe in "$work"/pc/own_poll_loop "$work"/cm/own_poll_loop; do
  if ldd "$exe" | grep -E 'glib|gio|gobject|gupnp|gssdp|soup|xml2'; then
    echo "$exe, without GLib of its own, has GLib or a desktop stack loaded" >&2; exit 1
  fi
done

echo "-- running against gmediarender in a network namespace"
"$build/tools/tonewav/tonewav" "$work/tone.wav" 20 22050
timeout 150 tests/netns/run-in-netns.sh --veth bash "$here/scripts/stages/examples/in-netns.sh" "$work/cm" "$prefix" "$work"
echo "examples: passed"
