// Symbol visibility of the library's public surface.
#ifndef GLTF2TO1_PLATFORM_EXPORT_H
#define GLTF2TO1_PLATFORM_EXPORT_H

#if defined(GLTF2TO1_SHARED)
#  if defined(_WIN32)
#    if defined(GLTF2TO1_BUILDING)
// GLTF2TO1_BUILDING must be defined only while compiling the DLL itself.
#      define GLTF2TO1_API __declspec(dllexport)
#    else
#      define GLTF2TO1_API __declspec(dllimport)
#    endif
#  else
// Keeps the symbol exported even when the build uses -fvisibility=hidden.
#    define GLTF2TO1_API __attribute__((visibility("default")))
#  endif
#else
#  define GLTF2TO1_API
#endif

#endif
