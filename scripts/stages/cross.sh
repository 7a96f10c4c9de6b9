#!/usr/bin/env bash
# Stage: embedded ARM targets.
#
# 1. Cross-builds the core, the runtime services, the stack double and every
#    unit suite for armhf (32-bit) and arm64 with Debian's cross compilers,
#    and runs the suites under qemu-user through ctest (the toolchain files
#    in cmake/toolchains set the emulator). A failure here fails the stage.
# 2. Cross-builds librendercli.so.1 itself for arm64 and armhf (it needs
#    only the target's libexpat beside the C and C++ runtimes, which is
#    checked), and checks its exports. A failure fails the stage.
# 3. Prints the size report (scripts/size-report.sh).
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

# ---- 2. librendercli.so.1 itself ----
# The shared library needs nothing of the target beyond libexpat (installed
# above for the unit suites): its stack and its loop are its own.
for arch in arm64 armhf; do
  echo "-- $arch: librendercli.so.1"
  dir=$root/cross-$arch-lib
  mkdir -p "$root"
  triplet=$(triplet_of "$arch")
  if cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchains/$arch.cmake" \
       -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRENDERCLI_WERROR=ON -DRENDERCLI_BUILD_TESTS=OFF \
       -DRENDERCLI_BUILD_TOOLS=OFF >"$dir.log" 2>&1 \
     && cmake --build "$dir" -j"$jobs" --target rendercli >>"$dir.log" 2>&1; then
    so=$(readlink -f "$dir/librendercli.so.1")
    file -b "$so" 2>/dev/null || true
    readelf -d "$so" | grep -E 'SONAME|NEEDED' | sed 's/^ */  /'
    # Nothing beyond libexpat and the C and C++ runtimes.
    if readelf -d "$so" | grep NEEDED | grep -vE '\[(libexpat\.so\.1|libstdc\+\+\.so\.6|libgcc_s\.so\.1|libc\.so\.6|libm\.so\.6|ld-linux[^]]*)\]'; then
      echo "$arch librendercli.so.1 needs more than libexpat and the runtimes"
      status=1
    fi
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
