# Every subsystem folder is an object library of its own, so a test can link just the
# subsystems it exercises; the public library `gltf2to1` is the union of all of them.
set(GLTF2TO1_SUBSYSTEMS platform json messages restructure binary materials draco indices rename pipeline tileset api)

function(gltf2to1_object_library name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT sources)
    # Header-only so far: an empty translation unit keeps the target valid.
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(gltf2to1_${name} OBJECT ${sources})
  target_include_directories(gltf2to1_${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/api/include>)
  if(BUILD_SHARED_LIBS)
    target_compile_definitions(gltf2to1_${name} PRIVATE GLTF2TO1_BUILDING)
  endif()
endfunction()

gltf2to1_object_library(platform api/platform)
gltf2to1_object_library(json json)
gltf2to1_object_library(messages messages)
gltf2to1_object_library(restructure restructure)
gltf2to1_object_library(binary binary)
gltf2to1_object_library(materials materials)
gltf2to1_object_library(draco draco)
gltf2to1_object_library(indices indices)
gltf2to1_object_library(rename rename)
gltf2to1_object_library(pipeline pipeline)
gltf2to1_object_library(tileset tileset)
gltf2to1_object_library(api api)

target_include_directories(gltf2to1_json PRIVATE ${RAPIDJSON_INCLUDE_DIRS})
target_link_libraries(gltf2to1_draco PUBLIC draco::draco)
target_link_libraries(gltf2to1_rename PUBLIC OpenSSL::Crypto)

add_library(gltf2to1)
add_library(gltf2to1::gltf2to1 ALIAS gltf2to1)
foreach(sub IN LISTS GLTF2TO1_SUBSYSTEMS)
  target_sources(gltf2to1 PRIVATE $<TARGET_OBJECTS:gltf2to1_${sub}>)
endforeach()
target_include_directories(gltf2to1 PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/api/include>
  $<INSTALL_INTERFACE:include>)
target_link_libraries(gltf2to1 PRIVATE draco::draco OpenSSL::Crypto)
if(BUILD_SHARED_LIBS)
  target_compile_definitions(gltf2to1 PUBLIC $<BUILD_INTERFACE:GLTF2TO1_SHARED> $<INSTALL_INTERFACE:GLTF2TO1_SHARED>)
  set_target_properties(gltf2to1 PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endif()
set_target_properties(gltf2to1 PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
