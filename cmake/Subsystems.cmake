# The library's layout, from the bottom up: each folder is a subsystem compiled as an object
# library of its own, so a test can link just the subsystems it exercises. A subsystem may use
# the ones listed before it, never one after it:
#
#   platform     the 8-bit string, letter-case comparison, large pages, stack room
#   json         the JSON document every step edits; the lookups over it
#   messages     the fixed messages, and GBK to UTF-8 for showing them
#   restructure  binary  materials  textures  draco  indices  geometry  rename   the conversion steps
#   batchids     the _BATCHID techniques of b3dm tiles
#   pipeline     the drivers: the steps in their fixed order
#   uri          relative URIs of untrusted files resolved inside a root
#   gzip         gzip streams expanded within a bound, and written
#   model        a glTF 2.0 model with its files made ready: one document, one body
#   tiles        containers (glb, b3dm) and the conversion of a whole model or tile
#   tileset      the walk over a tileset and its plan, through a file-access interface
#   api          the exported entry points
#
# Every source is compiled with hidden visibility and the export macro's definitions, so a
# shared library exports the entry points marked GLTF2TO1_API and nothing else. The public
# library `gltf2to1` is the union of the objects; `gltf2to1_core`, the same objects as a
# static library, is what the tests and the command-line tool link, since they reach past
# the public surface.
set(GLTF2TO1_SUBSYSTEMS platform json messages restructure binary materials textures draco indices geometry rename batchids pipeline
  uri gzip model tiles tileset api)

function(gltf2to1_object_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${name}/*.cpp)
  add_library(gltf2to1_${name} OBJECT ${sources})
  target_include_directories(gltf2to1_${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/api/include>)
  set_target_properties(gltf2to1_${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(gltf2to1_${name} PRIVATE GLTF2TO1_BUILDING)
  if(BUILD_SHARED_LIBS)
    target_compile_definitions(gltf2to1_${name} PRIVATE GLTF2TO1_SHARED)
  endif()
endfunction()

foreach(sub IN LISTS GLTF2TO1_SUBSYSTEMS)
  gltf2to1_object_library(${sub})
endforeach()

target_include_directories(gltf2to1_json PRIVATE ${RAPIDJSON_INCLUDE_DIRS})
target_link_libraries(gltf2to1_draco PUBLIC draco::draco)
target_link_libraries(gltf2to1_geometry PUBLIC meshoptimizer::meshoptimizer)
target_link_libraries(gltf2to1_rename PUBLIC PkgConfig::MD)
find_package(ZLIB REQUIRED)
target_link_libraries(gltf2to1_gzip PUBLIC ZLIB::ZLIB)
target_link_libraries(gltf2to1_textures PUBLIC PkgConfig::WEBP ZLIB::ZLIB)

add_library(gltf2to1)
add_library(gltf2to1::gltf2to1 ALIAS gltf2to1)
add_library(gltf2to1_core STATIC)
foreach(sub IN LISTS GLTF2TO1_SUBSYSTEMS)
  target_sources(gltf2to1 PRIVATE $<TARGET_OBJECTS:gltf2to1_${sub}>)
  target_sources(gltf2to1_core PRIVATE $<TARGET_OBJECTS:gltf2to1_${sub}>)
endforeach()
target_include_directories(gltf2to1 PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/api/include>
  $<INSTALL_INTERFACE:include>)
target_include_directories(gltf2to1_core PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/api/include)
target_link_libraries(gltf2to1 PRIVATE draco::draco meshoptimizer::meshoptimizer PkgConfig::MD PkgConfig::WEBP ZLIB::ZLIB)
target_link_libraries(gltf2to1_core PUBLIC draco::draco meshoptimizer::meshoptimizer PkgConfig::MD PkgConfig::WEBP ZLIB::ZLIB)
if(BUILD_SHARED_LIBS AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT APPLE AND NOT WIN32)
  target_link_options(gltf2to1 PRIVATE "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/gltf2to1.map")
  set_property(TARGET gltf2to1 APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/gltf2to1.map)
endif()
if(BUILD_SHARED_LIBS)
  target_compile_definitions(gltf2to1 INTERFACE $<BUILD_INTERFACE:GLTF2TO1_SHARED> $<INSTALL_INTERFACE:GLTF2TO1_SHARED>)
endif()
set_target_properties(gltf2to1 PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
# A shared build also makes the static archive from the same objects (they are compiled
# position-independent already), so that one build gives a package both forms.
if(BUILD_SHARED_LIBS)
  add_library(gltf2to1_static STATIC)
  add_library(gltf2to1::gltf2to1_static ALIAS gltf2to1_static)
  foreach(sub IN LISTS GLTF2TO1_SUBSYSTEMS)
    target_sources(gltf2to1_static PRIVATE $<TARGET_OBJECTS:gltf2to1_${sub}>)
  endforeach()
  target_include_directories(gltf2to1_static PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/api/include>
    $<INSTALL_INTERFACE:include>)
  target_link_libraries(gltf2to1_static PRIVATE draco::draco meshoptimizer::meshoptimizer PkgConfig::MD PkgConfig::WEBP ZLIB::ZLIB)
  set_target_properties(gltf2to1_static PROPERTIES OUTPUT_NAME gltf2to1)
endif()
