# cmake --install BUILD --prefix P: the library with its soname links, the
# header, mp3probe, a pkg-config file, a CMake package and the docs.
include(CMakePackageConfigHelpers)

set(MP3P_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/mp3parser)
set(MP3P_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS mp3parser EXPORT mp3parserTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT mp3parserTargets NAMESPACE mp3parser:: DESTINATION ${MP3P_CMAKE_PACKAGE_DIR})
configure_package_config_file(cmake/mp3parserConfig.cmake.in ${PROJECT_BINARY_DIR}/mp3parserConfig.cmake
  INSTALL_DESTINATION ${MP3P_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/mp3parserConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/mp3parserConfig.cmake ${PROJECT_BINARY_DIR}/mp3parserConfigVersion.cmake
  DESTINATION ${MP3P_CMAKE_PACKAGE_DIR})

# The .pc file finds the prefix from its own place, so that a tree installed
# with --prefix, or moved afterwards, still describes itself.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(MP3P_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(MP3P_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(MP3P_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH pc_to_prefix /${MP3P_PKGCONFIG_DIR} /)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(MP3P_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
  set(MP3P_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(MP3P_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/mp3parser.pc.in ${PROJECT_BINARY_DIR}/mp3parser.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/mp3parser.pc DESTINATION ${MP3P_PKGCONFIG_DIR})

install(FILES README.md docs/architecture.md docs/integrators-guide.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
