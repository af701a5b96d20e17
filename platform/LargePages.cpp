#include "platform/LargePages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void AdviseLargePages(void* block, size_t length) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only whole large pages inside the block: the advice covers a range of the address
    // space, and the bytes around the block may belong to other allocations.
    constexpr uintptr_t kLargePage = uintptr_t(2) << 20;
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    if (block == nullptr || length < 4 * kLargePage || start > UINTPTR_MAX - length) return;
    const uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t end = (start + length) & ~(kLargePage - 1);
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)length;
#endif
}
