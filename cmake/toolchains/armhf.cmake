# Cross-build for 32-bit ARM (hard-float EABI) with Debian's cross compiler
# (g++-arm-linux-gnueabihf). Target libraries come from the cross libc in
# /usr/arm-linux-gnueabihf and from multiarch packages (:armhf) installed
# under /usr/lib/arm-linux-gnueabihf. Programs built here run on this
# machine through qemu-user, which is what ctest uses to run the suites.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(RENDERCLI_TARGET_TRIPLET arm-linux-gnueabihf)
set(RENDERCLI_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
