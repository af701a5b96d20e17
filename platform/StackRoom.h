// How much of the calling thread's stack is left, where the system tells.
#ifndef GLTF2TO1_PLATFORM_STACKROOM_H
#define GLTF2TO1_PLATFORM_STACKROOM_H

#include <cstddef>

// The bytes of the calling thread's stack below the caller's frame, or 0 where the system
// does not say or the caller runs on a stack of its own making (a caller then takes the stack
// for small). Asks the system once per thread.
size_t StackRoomLeft();

#endif
