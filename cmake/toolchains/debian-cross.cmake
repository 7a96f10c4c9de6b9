# Shared part of the Debian cross toolchain files: the caller sets
# RENDERCLI_TARGET_TRIPLET (e.g. aarch64-linux-gnu) and RENDERCLI_QEMU (the
# qemu-user binary for that CPU).
#
# Debian's cross compilers have no separate sysroot: the cross libc lives in
# /usr/<triplet> and multiarch -dev packages put the target's libraries in
# /usr/lib/<triplet> and its pkg-config files in /usr/lib/<triplet>/pkgconfig.
# Both are searched for target libraries and headers, never the host's own
# /usr/lib/<host-triplet>, so nothing of the build machine is linked by
# mistake.
set(_triplet ${RENDERCLI_TARGET_TRIPLET})

set(CMAKE_C_COMPILER ${_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${_triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${_triplet})

# "/" is a root too, so that CMAKE_LIBRARY_ARCHITECTURE finds the multiarch
# directories below /usr/lib/<triplet>; host libraries live under a
# different triplet and are not matched.
set(CMAKE_FIND_ROOT_PATH /usr/${_triplet} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the target's .pc files, plus those of
# RENDERCLI_CROSS_PKG_CONFIG_DIRS (a list; e.g. -dev packages of the target
# unpacked elsewhere because they cannot be installed beside the host's).
# CMake reads this file again, in the same process, for each try_compile:
# the list must reach those readings too, or they reset the variable.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RENDERCLI_CROSS_PKG_CONFIG_DIRS)
set(_pc_dirs ${RENDERCLI_CROSS_PKG_CONFIG_DIRS} /usr/lib/${_triplet}/pkgconfig /usr/share/pkgconfig)
string(REPLACE ";" ":" _pc_dirs "${_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "")

# -L makes qemu-user find the target's dynamic loader in the cross libc.
# That loader must also get the cross libc's libc.so.6: once a multiarch
# libc6:<arch> is installed (a dependency of any :<arch> library), the
# host's ld.so.cache lists its libc too, and a libc of another build than
# the loader crashes in the first pthread_create. The cross libc therefore
# comes first; multiarch libraries (/usr/lib/<triplet>) follow.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${RENDERCLI_QEMU} -L /usr/${_triplet}
    -E LD_LIBRARY_PATH=/usr/${_triplet}/lib:/usr/lib/${_triplet}:/lib/${_triplet})
