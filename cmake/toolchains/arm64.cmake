# Cross-build for 64-bit ARM with Debian's cross compiler
# (g++-aarch64-linux-gnu). Target libraries come from the cross libc in
# /usr/aarch64-linux-gnu and from multiarch packages (:arm64) installed
# under /usr/lib/aarch64-linux-gnu. Programs built here run on this machine
# through qemu-user, which is what ctest uses to run the suites.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(RENDERCLI_TARGET_TRIPLET aarch64-linux-gnu)
set(RENDERCLI_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
