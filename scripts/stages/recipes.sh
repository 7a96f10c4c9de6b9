#!/usr/bin/env bash
# Stage: the Yocto recipe and the Buildroot package (packaging/), which
# cannot be built here, are checked for the fields those systems require and
# against the CMake project: version and dependencies
# (packaging/check_recipes.py). The check is then run on copies with one
# fault each, every one of which it must reject.
source "$(dirname "$0")/../lib/common.sh"
scripts/install-deps.sh tests

python3 packaging/check_recipes.py .

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy of what the check reads: the CMake files and packaging/.
copy() {
  rm -rf "$work/src" && mkdir -p "$work/src"
  { find . -path ./build -prune -o \( -name CMakeLists.txt -o -name '*.cmake' \) -print
    find packaging -type f; } | grep -v '^./build' | tar -cf - -T - | tar -xf - -C "$work/src"
}
# fault: description | file | sed expression | text the check must print
faults=(
  "project version moved on|CMakeLists.txt|s/^project(rendercli VERSION [0-9.]*/project(rendercli VERSION 1.9.0/|recipe version 1.0.0, project version 1.9.0"
  "Yocto recipe without libsoup|packaging/yocto/librendercli_1.0.0.bb|s/ libsoup / /|DEPENDS lacks libsoup"
  "Buildroot package without its select of libsoup|packaging/buildroot/librendercli/Config.in|/select BR2_PACKAGE_LIBSOUP3/d|does not select BR2_PACKAGE_LIBSOUP3"
  "Buildroot dependency the build does not use|packaging/buildroot/librendercli/librendercli.mk|s/^LIBRENDERCLI_DEPENDENCIES = /&openssl /|names openssl, which the build does not use"
  "new pkg-config module in the build|tools/mediaserve/CMakeLists.txt|s/IMPORTED_TARGET gio-2.0/IMPORTED_TARGET gio-2.0 sqlite3/|module sqlite3 has no recipe mapping"
  "Yocto recipe without inherit pkgconfig|packaging/yocto/librendercli_1.0.0.bb|s/^inherit cmake pkgconfig/inherit cmake/|does not inherit pkgconfig"
)
for f in "${faults[@]}"; do
  IFS='|' read -r what file expr expect <<<"$f"
  copy
  sed -i "$expr" "$work/src/$file"
  if out=$(python3 packaging/check_recipes.py "$work/src"); then
    echo "recipe check accepted a fault: $what"; exit 1
  fi
  grep -qF "$expect" <<<"$out" || { echo "recipe check missed '$expect' ($what):"; echo "$out"; exit 1; }
  echo "rejected as expected: $what"
done
echo "recipes: passed"
