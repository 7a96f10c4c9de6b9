#!/usr/bin/env bash
# Stage: Debian packages and the API reference.
#
# 1. Builds librendercli1, librendercli-dev and renderctl with
#    `dpkg-buildpackage -us -uc -b` from a copy of the working tree (the
#    packages land beside that copy, not beside the repository), and runs
#    lintian on the result: any error fails the stage, warnings are shown.
# 2. Checks each package's file list (dpkg -c) against the files it must
#    hold, nothing more, and unpacks all three into a throw-away root
#    (dpkg -x) where: the library exports exactly its headers' names and
#    is stripped, renderctl starts with the unpacked library, rendercli.pc
#    names the installed paths and resolves with nothing but the -dev
#    package's declared dependencies (scripts/lib/pc-with-declared-deps.sh),
#    and an example builds against the unpacked files.
# 3. Renders the API reference with Doxygen (docs/Doxyfile), every warning
#    an error.
source "$(dirname "$0")/../lib/common.sh"
here=$PWD
scripts/install-deps.sh packaging
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
project=$(sed -nE 's/^project\(rendercli VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
[ "${version%-*}" = "$project" ] \
  || { echo "debian/changelog is at ${version%-*}, the project at $project"; exit 1; }

# ---- 1. build and lintian ----
echo "-- dpkg-buildpackage ($version)"
src=$work/librendercli-${version%-*}
mkdir -p "$src"
# Tracked and new files of the working tree, without build output.
git ls-files -co --exclude-standard -z | tar --null -T - -cf - | tar -xf - -C "$src"
(cd "$src" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
   timeout 1200 dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1) \
  || { tail -40 "$work/build.log"; exit 1; }
changes=$(ls "$work"/*.changes)
ls "$work"/*.deb | xargs -n1 basename

echo "-- lintian"
lintian --fail-on error --tag-display-limit 0 "$changes" | tee "$work/lintian.log" || {
  echo "lintian reports errors"; exit 1; }
grep -c '^W:' "$work/lintian.log" | xargs printf '%s warnings\n' || true

# ---- 2. file lists and a throw-away root ----
echo "-- file lists"
list_of() {  # files and links of a package, without directories and docs
  dpkg -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./|/|' | grep -v '^/usr/share/doc/' | sort
}
expect() {  # expect PACKAGE PATH...
  local pkg=$1; shift
  local deb want got
  deb=$(ls "$work/${pkg}_"*.deb)
  want=$(printf '%s\n' "$@" | sort)
  got=$(list_of "$deb")
  if [ "$want" != "$got" ]; then
    echo "$pkg holds:"; echo "$got"; echo "expected:"; echo "$want"; exit 1
  fi
  grep -q "./usr/share/doc/$pkg/copyright" <<<"$(dpkg -c "$deb")" || { echo "$pkg: no copyright"; exit 1; }
  echo "$pkg: $(wc -l <<<"$got") files as expected"
}
lib=/usr/lib/$multiarch
expect librendercli1 "$lib/librendercli.so.1" "$lib/librendercli.so.1.0.0"
expect librendercli-dev "$lib/librendercli.so" "$lib/pkgconfig/rendercli.pc" \
  "$lib/cmake/rendercli/rendercliConfig.cmake" "$lib/cmake/rendercli/rendercliConfigVersion.cmake" \
  /usr/include/rendercli/rendercli.h /usr/include/rendercli/rendercli_app.h \
  /usr/include/rendercli/rendercli_codes.h \
  /usr/include/rendercli/rendercli_loop.h \
  /usr/include/rendercli/rendercli_servers.h \
  /usr/include/rendercli/rendercli_version.h \
  /usr/include/rendercli/upnpapi_types.h \
  /usr/include/rendercli/upnpapi_gupnp.h
expect renderctl /usr/bin/renderctl /usr/share/man/man1/renderctl.1.gz \
  /usr/share/bash-completion/completions/renderctl /usr/share/zsh/vendor-completions/_renderctl

root=$work/root
for deb in "$work"/*.deb; do dpkg -x "$deb" "$root"; done
grep -q 'librendercli1 (= ' <<<"$(dpkg-deb -f "$(ls "$work"/librendercli-dev_*.deb)" Depends)"
python3 tests/interop/check_exports.py "$root$lib/librendercli.so.1" \
  "$root/usr/include/rendercli/rendercli.h" "$root/usr/include/rendercli/rendercli_app.h" \
  "$root/usr/include/rendercli/rendercli_codes.h" \
  "$root/usr/include/rendercli/rendercli_loop.h" \
  "$root/usr/include/rendercli/rendercli_servers.h" \
  "$root/usr/include/rendercli/upnpapi_gupnp.h"
LD_LIBRARY_PATH=$root$lib "$root/usr/bin/renderctl" --help >"$work/help.txt"
grep -q "librendercli.so.1 => $root$lib/" <<<"$(LD_LIBRARY_PATH=$root$lib ldd "$root/usr/bin/renderctl")" \
  || { echo "renderctl does not use the unpacked library"; exit 1; }
grep -qi usage "$work/help.txt"
# The packaged rendercli.pc points at the installed locations, and works on
# a machine with librendercli-dev and only what it depends on: pkg-config
# sees the package's .pc and those of its declared dependencies, nothing
# else of this machine...
dev_depends=$(dpkg-deb -f "$(ls "$work"/librendercli-dev_*.deb)" Depends)
pc=$(scripts/lib/pc-with-declared-deps.sh rendercli "$root$lib/pkgconfig" "$dev_depends") \
  || { echo "packaged rendercli.pc needs more than librendercli-dev depends on ($dev_depends)"; exit 1; }
grep -q -- "-I/usr/include/rendercli" <<<"$pc" && grep -q -- "-lrendercli" <<<"$pc" \
  || { echo "packaged rendercli.pc: unexpected flags: $pc"; exit 1; }
# ...and the packaged library carries no debug information.
if grep -q '\.debug_info' <<<"$(readelf -S "$root$lib/librendercli.so.1.0.0")"; then
  echo "the packaged librendercli.so.1 is not stripped"; exit 1
fi
# ...and an example builds and links against the unpacked headers and library.
cc -std=c99 -D_POSIX_C_SOURCE=200809L -Wall -Wextra -Werror -o "$work/own_poll_loop" \
  examples/own_poll_loop.c -I"$root/usr/include/rendercli" -L"$root$lib" -lrendercli
echo "unpacked root: exports, renderctl and an example build check out"

# ---- 3. API reference ----
echo "-- doxygen"
out=$work/apidoc
mkdir -p "$out"
(cat docs/Doxyfile; echo "OUTPUT_DIRECTORY = $out") | doxygen - >"$work/doxygen.log" 2>&1 \
  || { cat "$work/doxygen.log"; exit 1; }
for page in "$out"/html/rendercli_8h.html "$out"/html/upnpapi__gupnp_8h.html; do
  [ -s "$page" ] || { echo "doxygen wrote no $(basename "$page")"; exit 1; }
done
echo "API reference: $(find "$out/html" -name '*.html' | wc -l) pages, no warnings"
echo "packaging: passed"
