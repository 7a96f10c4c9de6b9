# Install rules of the library's development and runtime files:
#   lib/<arch>/librendercli.so.1.0.0 (stripped), librendercli.so.1, librendercli.so
#   include/rendercli/  rendercli.h, rendercli_codes.h, rendercli_app.h,
#                       rendercli_loop.h, rendercli_servers.h and the
#                       platform headers they need
#   lib/<arch>/pkgconfig/rendercli.pc
#   lib/<arch>/cmake/rendercli/  rendercliConfig.cmake and its version file,
#                                giving the imported target rendercli::rendercli
# renderctl and its man page are installed by tools/renderctl.
#
# Both rendercli.pc and the CMake package locate everything from the prefix
# used at install time, so `cmake --install build --prefix DIR` gives a tree
# that works where it lands (the examples are built against such a tree).
include(CMakePackageConfigHelpers)

set(RC_INSTALL_HEADERS
  ${PROJECT_SOURCE_DIR}/include/rendercli.h
  ${PROJECT_SOURCE_DIR}/include/rendercli_codes.h
  ${PROJECT_SOURCE_DIR}/include/rendercli_app.h
  ${PROJECT_SOURCE_DIR}/include/rendercli_loop.h
  ${PROJECT_SOURCE_DIR}/include/rendercli_servers.h
  ${PROJECT_BINARY_DIR}/include/rendercli_version.h
  ${PROJECT_SOURCE_DIR}/platform/include/upnpapi_types.h
  ${PROJECT_SOURCE_DIR}/platform/include/upnpapi_gupnp.h)
set(RC_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/rendercli)
set(RC_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/rendercli)

# What rendercli.pc and the CMake package declare besides the library:
# nothing. The library runs on its own loop (under GLib when the
# application has it, found at run time), so an application needs no
# other development files for it. Only the shared library is
# installed, which names its own libraries (the UPnP stack among them), so
# there is no Requires.private, which pkg-config reads for --cflags too and
# which would need development files the package does not depend on. The
# packaging stage checks the .pc against the package's declared
# dependencies alone.
set(RC_PC_REQUIRES "")

if(TARGET rendercli)
  install(TARGETS rendercli
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # An installed library carries no debug information unless asked to
  # (RENDERCLI_INSTALL_STRIP=OFF, as the Debian build does so that dh_strip
  # keeps it in a debug-symbols package).
  if(RENDERCLI_INSTALL_STRIP AND CMAKE_STRIP)
    install(CODE "
      set(rc_installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:rendercli>\")
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${rc_installed}\"
                      RESULT_VARIABLE rc_strip)
      if(NOT rc_strip EQUAL 0)
        message(FATAL_ERROR \"could not strip \${rc_installed}\")
      endif()")
  endif()
  install(FILES ${RC_INSTALL_HEADERS} DESTINATION ${RC_INSTALL_INCLUDEDIR})

  # rendercli.pc: version and directories now, the prefix at install time.
  set(RC_PC_PREFIX "@RC_PC_PREFIX@")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/package/rendercli.pc.in
                 ${PROJECT_BINARY_DIR}/package/rendercli.pc.in @ONLY)
  install(CODE "
    set(RC_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${PROJECT_BINARY_DIR}/package/rendercli.pc.in\"
                   \"${PROJECT_BINARY_DIR}/package/rendercli.pc\" @ONLY)")
  install(FILES ${PROJECT_BINARY_DIR}/package/rendercli.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

  configure_package_config_file(
    ${CMAKE_CURRENT_LIST_DIR}/package/rendercliConfig.cmake.in
    ${PROJECT_BINARY_DIR}/package/rendercliConfig.cmake
    INSTALL_DESTINATION ${RC_INSTALL_CMAKEDIR}
    PATH_VARS RC_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
  write_basic_package_version_file(
    ${PROJECT_BINARY_DIR}/package/rendercliConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/package/rendercliConfig.cmake
                ${PROJECT_BINARY_DIR}/package/rendercliConfigVersion.cmake
          DESTINATION ${RC_INSTALL_CMAKEDIR})
endif()
