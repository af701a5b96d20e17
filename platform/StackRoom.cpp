#include "platform/StackRoom.h"

#include <cstdint>

#if defined(__GLIBC__)
#include <pthread.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace {

// The lowest address of the calling thread's stack, or 0 when unknown.
uintptr_t StackBottom() {
#if defined(__GLIBC__)
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    void* bottom = nullptr;
    size_t size = 0;
    const bool known = pthread_attr_getstack(&attributes, &bottom, &size) == 0;
    pthread_attr_destroy(&attributes);
    return known ? reinterpret_cast<uintptr_t>(bottom) : 0;
#elif defined(_WIN32) && _WIN32_WINNT >= 0x0602
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    return static_cast<uintptr_t>(low);
#else
    return 0;
#endif
}

}  // namespace

size_t StackRoomLeft() {
    // The system walks the process's mappings to find the main thread's stack: once per thread.
    thread_local const uintptr_t bottom = StackBottom();
#if defined(__GNUC__) || defined(__clang__)
    // The frame itself: a sanitizer may keep locals elsewhere.
    const uintptr_t at = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#else
    const char here = 0;
    const uintptr_t at = reinterpret_cast<uintptr_t>(&here);
#endif
    return bottom != 0 && at > bottom ? static_cast<size_t>(at - bottom) : 0;
}
