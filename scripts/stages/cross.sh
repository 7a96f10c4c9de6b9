#!/usr/bin/env bash
# Stage: embedded ARM targets.
#
# 1. Cross-builds the core, the runtime services, the stack double and every
#    unit suite for armhf (32-bit) and arm64 with Debian's cross compilers,
#    and runs the suites under qemu-user through ctest (the toolchain files
#    in cmake/toolchains set the emulator). A failure here fails the stage.
# 2. Optionally cross-builds librendercli.so.1 with the GUPnP adapter for
#    arm64 and armhf against Debian's packages of that architecture. It is
#    skipped, with the reason printed, when they cannot be had; that does
#    not fail the stage.
# 3. Prints the size report (scripts/size-report.sh).
#
# Debian cannot install libsoup-3.0-dev for a foreign architecture beside
# the host's packages: it needs the virtual sysprof-capture-4 headers, whose
# only provider (libsysprof-4-dev) pulls in GTK 4 and, through
# libgirepository1.0-dev, gobject-introspection and python3 of the target
# architecture, which conflict with the host's. gupnp-1.6 and gssdp-1.6
# need libsoup-3.0-dev, so their -dev packages cannot be installed either.
# Their runtime libraries and GLib's -dev packages install normally; the
# three -dev packages are downloaded with apt-get and unpacked (dpkg -x)
# into a private directory whose .pc files point at it, and the build
# links the installed runtime libraries.
#
# Build directories go under $RENDERCLI_BUILD_ROOT (default: build/).
source "$(dirname "$0")/../lib/common.sh"
here=$PWD
scripts/install-deps.sh tests cross
export DEBIAN_FRONTEND=noninteractive

triplet_of() { case $1 in armhf) echo arm-linux-gnueabihf ;; arm64) echo aarch64-linux-gnu ;; esac; }

# Libraries of the target that the unit suites link: expat for the XML
# tree and the readers on it, libxml2 for a suite that reads XML back.
unit_target_packages=(libexpat1-dev libxml2-dev)
# Libraries of the target for the shared library, installable as :<arch>.
gupnp_target_packages=(libglib2.0-dev libxml2-dev libexpat1-dev libgupnp-1.6-0 libgssdp-1.6-0 libsoup-3.0-0)
# -dev packages that cannot be installed as :<arch> (see above): unpacked.
gupnp_unpacked_packages=(libgupnp-1.6-dev libgssdp-1.6-dev libsoup-3.0-dev)

updated=0
apt_update_once() { [ $updated -eq 1 ] || { $sudo apt-get update -qq; updated=1; }; }

add_architectures() {
  local arch
  for arch in "$@"; do
    if ! grep -qx "$arch" <<<"$(dpkg --print-foreign-architectures)"; then
      $sudo dpkg --add-architecture "$arch"
      updated=0
    fi
  done
}

installed() {  # installed PKG:ARCH
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}

# install_target ARCH PKG...: installs what is missing; fails (status 1) and
# prints apt's reason when apt would remove anything or cannot resolve.
install_target() {
  local arch=$1; shift
  local want=() p
  for p in "$@"; do installed "$p:$arch" || want+=("$p:$arch"); done
  [ ${#want[@]} -eq 0 ] && return 0
  apt_update_once
  local plan
  if ! plan=$(apt-get install -s -qq --no-install-recommends "${want[@]}" 2>&1); then
    echo "$plan" | grep -E 'Depends|E:' | head -8
    return 1
  fi
  if grep -q '^Remv' <<<"$plan"; then
    echo "installing ${want[*]} would remove host packages:"
    grep '^Remv' <<<"$plan" | head -8
    return 1
  fi
  echo "installing: ${want[*]}"
  $sudo apt-get install -y -qq --no-install-recommends "${want[@]}" >/dev/null
}

add_architectures armhf arm64

# ---- 1. unit suites under qemu-user ----
summary=()
status=0
for arch in armhf arm64; do
  echo "-- $arch: core, runtime, stack double and unit suites"
  install_target "$arch" "${unit_target_packages[@]}"
  dir=$root/cross-$arch
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchains/$arch.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRENDERCLI_WERROR=ON -DRENDERCLI_WITH_GUPNP=OFF >/dev/null
  cmake --build "$dir" -j"$jobs" >/dev/null
  set +e
  (cd "$dir" && timeout 900 ctest -j"$jobs" --timeout 300 --output-on-failure) >"$dir/ctest.log" 2>&1
  rc=$?
  set -e
  sed -n '/tests passed/,$p' "$dir/ctest.log"
  if [ $rc -ne 0 ]; then
    echo "failures on $arch (whole log: $dir/ctest.log):"
    grep -A4 -E '^\S+:[0-9]+: Failure' "$dir/ctest.log" | head -80 || true
    status=1
  fi
  summary+=("$arch: $(grep -m1 'tests passed' "$dir/ctest.log" || echo 'no summary')")
done

# ---- 2. librendercli.so.1 with the GUPnP adapter (optional) ----
# unpack_dev ARCH DIR: the unpacked -dev packages, .pc files pointing there
# and the .so links pointing at the installed runtime libraries.
unpack_dev() {
  local arch=$1 dir=$2 triplet p deb lnk
  triplet=$(triplet_of "$arch")
  rm -rf "$dir"
  mkdir -p "$dir/debs" "$dir/root"
  for p in "${gupnp_unpacked_packages[@]}"; do
    (cd "$dir/debs" && apt-get download -qq "$p:$arch") || return 1
  done
  for deb in "$dir"/debs/*.deb; do dpkg -x "$deb" "$dir/root"; done
  sed -i "s|^prefix=/usr\$|prefix=$dir/root/usr|" "$dir/root/usr/lib/$triplet/pkgconfig/"*.pc
  # libsoup's private requirements (sysprof-capture-4 among them) matter
  # only for static linking, and pkg-config would insist on finding them.
  sed -i '/^Requires.private:/d' "$dir/root/usr/lib/$triplet/pkgconfig/libsoup-3.0.pc"
  for lnk in "$dir/root/usr/lib/$triplet/"*.so; do
    ln -sf "/usr/lib/$triplet/$(readlink "$lnk")" "$lnk"
  done
}

for arch in arm64 armhf; do
  echo "-- $arch: librendercli.so.1 with the GUPnP adapter"
  dir=$root/cross-$arch-gupnp
  dev=$root/cross-$arch-dev
  mkdir -p "$root"
  if ! install_target "$arch" "${gupnp_target_packages[@]}" >"$dir.install.log" 2>&1; then
    echo "skipped: the $arch libraries do not install:"
    cat "$dir.install.log"
    summary+=("$arch librendercli.so.1: skipped (libraries do not install)")
    continue
  fi
  grep '^installing' "$dir.install.log" || true
  if ! unpack_dev "$arch" "$dev" >/dev/null 2>&1; then
    echo "skipped: cannot download ${gupnp_unpacked_packages[*]} for $arch"
    summary+=("$arch librendercli.so.1: skipped (-dev packages not downloadable)")
    continue
  fi
  triplet=$(triplet_of "$arch")
  if cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchains/$arch.cmake" \
       -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRENDERCLI_BUILD_TESTS=OFF -DRENDERCLI_BUILD_TOOLS=OFF \
       -DRENDERCLI_CROSS_PKG_CONFIG_DIRS="$dev/root/usr/lib/$triplet/pkgconfig" >"$dir.log" 2>&1 \
     && cmake --build "$dir" -j"$jobs" --target rendercli >>"$dir.log" 2>&1; then
    so=$(readlink -f "$dir/librendercli.so.1")
    file -b "$so" 2>/dev/null || true
    readelf -d "$so" | grep -E 'SONAME|NEEDED' | sed 's/^ */  /'
    # The export check runs nm; the target's own nm reads the ARM object.
    mkdir -p "$dir/bin" && ln -sf "$(command -v "$triplet-nm")" "$dir/bin/nm"
    PATH="$dir/bin:$PATH" python3 tests/interop/check_exports.py "$so" \
      include/rendercli.h include/rendercli_codes.h include/rendercli_app.h include/rendercli_loop.h \
      include/rendercli_servers.h platform/include/upnpapi_gupnp.h
    summary+=("$arch librendercli.so.1: built")
  else
    echo "failed to build; last lines of $dir.log:"
    tail -20 "$dir.log"
    summary+=("$arch librendercli.so.1: build failed")
    status=1
  fi
done

# ---- 3. sizes ----
echo "-- sizes"
bash scripts/size-report.sh "$root" || true

echo "-- cross summary"
printf '  %s\n' "${summary[@]}"
exit $status
