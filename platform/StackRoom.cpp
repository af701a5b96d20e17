#include "platform/StackRoom.h"

#include <cstdint>

#if defined(__GLIBC__)
#include <pthread.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace {

// The calling thread's stack as the system reports it: [m_nBottom, m_nTop), or empty.
struct StackBounds {
    uintptr_t m_nBottom = 0;
    uintptr_t m_nTop = 0;
};

StackBounds ThreadStack() {
    StackBounds bounds;
#if defined(__GLIBC__)
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return bounds;
    void* bottom = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &bottom, &size) == 0) {
        bounds.m_nBottom = reinterpret_cast<uintptr_t>(bottom);
        bounds.m_nTop = bounds.m_nBottom + size;
    }
    pthread_attr_destroy(&attributes);
#elif defined(_WIN32) && _WIN32_WINNT >= 0x0602
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    bounds.m_nBottom = static_cast<uintptr_t>(low);
    bounds.m_nTop = static_cast<uintptr_t>(high);
#endif
    return bounds;
}

}  // namespace

size_t StackRoomLeft() {
    // The system walks the process's mappings to find the main thread's stack: once per thread.
    thread_local const StackBounds stack = ThreadStack();
#if defined(__GNUC__) || defined(__clang__)
    // The frame itself: a sanitizer may keep locals elsewhere.
    const uintptr_t at = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#else
    const char here = 0;
    const uintptr_t at = reinterpret_cast<uintptr_t>(&here);
#endif
    // A frame outside the reported stack runs on a stack of the caller's own making (a
    // coroutine's, say), whose size nobody tells.
    return at > stack.m_nBottom && at <= stack.m_nTop ? static_cast<size_t>(at - stack.m_nBottom) : 0;
}
