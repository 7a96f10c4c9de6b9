# GoogleTest for a cross-build: Debian ships no target-architecture build of
# it, only its sources (package googletest, in /usr/src/googletest). They are
# built here for the target and given the imported names that
# find_package(GTest) would give, so the suites link the same way on every
# build. The project's -Werror does not apply to that foreign code.
set(RENDERCLI_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest sources built for the target in cross-builds")
if(NOT EXISTS ${RENDERCLI_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${RENDERCLI_GOOGLETEST_SOURCE} "
                      "(install Debian's googletest package)")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${RENDERCLI_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

foreach(lib gtest gtest_main gmock gmock_main)
  target_compile_options(${lib} PRIVATE -Wno-error)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()
