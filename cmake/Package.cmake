# The Debian package of what cmake --install puts in place: `cpack -G DEB` in a build tree
# configured with CMAKE_INSTALL_PREFIX=/usr (a shared build brings both library forms).
# The dependencies are the Debian packages of the shared libraries the installed files link,
# found by dpkg-shlibdeps, plus the development packages the CMake package files look for.
set(CPACK_PACKAGE_NAME gltf2to1)
set(CPACK_PACKAGE_VENDOR "gltf2to1")
set(CPACK_PACKAGE_CONTACT "gltf2to1 maintainers <gltf2to1@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converts glTF 2.0 models and tilesets into glTF 1.0 b3dm tiles")
set(CPACK_PACKAGE_DESCRIPTION "A command-line tool, a C++17 library (static and shared) with its headers and\n\
CMake package files, and a Python module, that convert glTF 2.0 models, b3dm tiles\n\
and whole 3D Tiles tilesets into the glTF 1.0 form that WebGL 1.0 viewers draw.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# gltf2to1Config.cmake finds draco and libmd: recommended, as a user of the tool alone needs
# neither. The Python module needs the interpreter.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libdraco-dev, libmd-dev")
set(gltf2to1_deb_depends "")
if(GLTF2TO1_PYTHON)
  set(gltf2to1_deb_depends "${GLTF2TO1_PYTHON_DEB_DEPENDS}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS ${gltf2to1_deb_depends})
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, parallel")
set(CPACK_STRIP_FILES ON)
include(CPack)
