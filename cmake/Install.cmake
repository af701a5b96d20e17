include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(gltf2to1_installed gltf2to1)
if(TARGET gltf2to1_static)
  list(APPEND gltf2to1_installed gltf2to1_static)
endif()
install(TARGETS ${gltf2to1_installed} EXPORT gltf2to1Targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/api/include/gltf2to1 DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT gltf2to1Targets NAMESPACE gltf2to1:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/gltf2to1)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/gltf2to1Config.cmake.in
  ${PROJECT_BINARY_DIR}/gltf2to1Config.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/gltf2to1)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/gltf2to1ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/gltf2to1Config.cmake ${PROJECT_BINARY_DIR}/gltf2to1ConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/gltf2to1)
if(GLTF2TO1_BUILD_CLI)
  install(TARGETS gltf2to1_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Compressed, as Debian keeps manual pages; -n leaves the name and time out, so that the same
  # page gives the same bytes.
  set(manual ${PROJECT_BINARY_DIR}/gltf2to1.1.gz)
  add_custom_command(OUTPUT ${manual}
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/gltf2to1.1 > ${manual}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/gltf2to1.1)
  add_custom_target(gltf2to1_manual ALL DEPENDS ${manual})
  install(FILES ${manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/gltf2to1.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME gltf2to1)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/cluster DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
    USE_SOURCE_PERMISSIONS)
endif()
include(cmake/Package.cmake)
