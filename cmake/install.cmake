# Install rules of the library's development and runtime files:
#   lib/<arch>/librendercli.so.1.0.0, librendercli.so.1, librendercli.so
#   include/rendercli/  rendercli.h, rendercli_codes.h, rendercli_app.h and the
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
  ${PROJECT_BINARY_DIR}/include/rendercli_version.h
  ${PROJECT_SOURCE_DIR}/platform/include/upnpapi_types.h
  ${PROJECT_SOURCE_DIR}/platform/include/upnpapi_gupnp.h)
set(RC_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/rendercli)
set(RC_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/rendercli)

# What rendercli.pc and the CMake package declare besides the library: an
# application runs the GLib main loop (public), the stack stays private.
set(RC_PC_REQUIRES "glib-2.0")
set(RC_PC_REQUIRES_PRIVATE "gupnp-1.6 gssdp-1.6 libsoup-3.0 libxml-2.0 gio-2.0")

if(TARGET rendercli)
  install(TARGETS rendercli
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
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
