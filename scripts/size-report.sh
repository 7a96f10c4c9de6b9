#!/usr/bin/env bash
# Size report: stripped sizes, in bytes, for each target (host, armhf,
# arm64) of
#   librendercli.so.1  the shared library (core, runtime services, GLib
#                      timers and the GUPnP adapter), stripped;
#   core alone         a shared object linked from the objects of rc_core
#                      and rc_runtime (as the library takes them), stripped:
#                      the library without the adapter and the timers, and
#                      without the stack it calls;
#   libgupnp-1.6.so.0  GUPnP's own library of that architecture, as Debian
#                      ships it (already stripped), when it is installed.
# All builds are RelWithDebInfo (-O2); stripping drops the debug sections.
# Each row gives the stripped file's size and the text + data it loads.
#
#   size-report.sh [BUILD_ROOT]     (default: build/)
#
# Looks for BUILD_ROOT/plain (host, as scripts/test.sh builds it),
# BUILD_ROOT/cross-<arch> (core objects) and BUILD_ROOT/cross-<arch>-lib
# (the shared library), as scripts/stages/cross.sh builds them; a cell whose
# build is missing reads "-".
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

prefix_of() { case $1 in host) echo "" ;; armhf) echo arm-linux-gnueabihf- ;; arm64) echo aarch64-linux-gnu- ;; esac; }
multiarch_of() { case $1 in host) gcc -print-multiarch ;; armhf) echo arm-linux-gnueabihf ;; arm64) echo aarch64-linux-gnu ;; esac; }

# row TARGET OBJECT TOOL_PREFIX FILE STRIP: stripped file size and the
# text + data of its loadable sections (the file size also counts the
# padding that aligns segments to the target's page size, 64 KiB on arm64).
row() {
  local target=$1 object=$2 tp=$3 file=$4 strip=$5 bytes=- loaded=-
  if [ -n "$file" ] && [ -f "$file" ]; then
    if [ "$strip" = strip ]; then
      "${tp}strip" -o "$work/stripped" "$file"
    else
      cp "$file" "$work/stripped"
    fi
    bytes=$(stat -c %s "$work/stripped")
    loaded=$("${tp}size" "$work/stripped" | awk 'NR == 2 { print $1 + $2 }')
  fi
  printf '%-6s %-18s %14s %10s\n' "$target" "$object" "$bytes" "$loaded"
}

find_one() { find "$@" -print -quit 2>/dev/null || true; }

printf '%-6s %-18s %14s %10s\n' target object "stripped file" text+data
for target in host armhf arm64; do
  tp=$(prefix_of $target)
  if [ $target = host ]; then core_dir=$root/plain lib_dir=$root/plain
  else core_dir=$root/cross-$target lib_dir=$root/cross-$target-lib; fi

  row $target librendercli.so.1 "$tp" \
    "$(find_one "$lib_dir" -maxdepth 1 -name 'librendercli.so.1.*' -type f)" strip

  # The OBJECT libraries' objects, where CMake leaves them.
  mapfile -t objects < <(find "$core_dir/src/CMakeFiles/rc_core.dir" \
    "$core_dir/platform/CMakeFiles/rc_runtime.dir" -name '*.o' 2>/dev/null | sort)
  rm -f "$work/core.so"
  if [ ${#objects[@]} -gt 0 ] && command -v "${tp}g++" >/dev/null; then
    "${tp}g++" -shared -o "$work/core.so" "${objects[@]}"
  fi
  row $target "core alone" "$tp" "$work/core.so" strip

  row $target libgupnp-1.6.so.0 "$tp" \
    "$(readlink -f "/usr/lib/$(multiarch_of $target)/libgupnp-1.6.so.0" 2>/dev/null || true)" as-shipped
done
