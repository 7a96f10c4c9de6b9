#!/usr/bin/env bash
# Runs `pkg-config --cflags --libs MODULE` as a machine with only a package
# and its declared dependencies would: the search path is the package's own
# pkgconfig folder plus the .pc files of the packages its Depends field
# names, followed through their own Depends (first alternative of each,
# installed packages only). A module that the .pc requires but no declared
# dependency ships is then not found, and pkg-config fails.
#
#   pc-with-declared-deps.sh MODULE PC_DIR 'DEPENDS FIELD'
#
# Prints pkg-config's output; the exit status is pkg-config's.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 MODULE PC_DIR 'DEPENDS FIELD'" >&2; exit 2; }
module=$1 pcdir=$2 depends=$3
deps=$(mktemp -d)
trap 'rm -rf "$deps"' EXIT

# Package names of a Depends field: first alternative, no version or arch.
names_of() {
  tr ',' '\n' <<<"$1" | sed -E 's/\|.*//; s/\(.*\)//; s/:[a-z0-9]+//; s/[[:space:]]//g' | grep -v '^$' || true
}

# The installed instance of a package for this machine's architecture: a
# machine that cross-builds has others beside it (libglib2.0-dev:armhf),
# and the bare name is then ambiguous. Packages of architecture "all" have
# no qualified name. Prints nothing when none is installed.
arch=$(dpkg --print-architecture)
installed() {
  local name
  for name in "$1:$arch" "$1"; do
    if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
      echo "$name"
      return
    fi
  done
}

declare -A seen=()
queue=$(names_of "$depends")
while [ -n "$queue" ]; do
  next=""
  for pkg in $queue; do
    [ -n "${seen[$pkg]:-}" ] && continue
    seen[$pkg]=1
    name=$(installed "$pkg")
    [ -n "$name" ] || continue
    while read -r file; do
      [ -f "$file" ] && cp "$file" "$deps/"
    done < <(dpkg -L "$name" | grep '/pkgconfig/.*\.pc$' || true)
    next+=" $(names_of "$(dpkg-query -W -f='${Depends}' "$name")")"
  done
  queue=$next
done

PKG_CONFIG_LIBDIR="$pcdir:$deps" PKG_CONFIG_PATH="" pkg-config --cflags --libs "$module"
