// operator new that fails on demand: every form replaced, all through malloc and free, so
// that the sanitizers' own forms never meet ours.
#include "alloc/FailingAllocator.h"

#include <cstdlib>
#include <new>

// The number of allocations that still succeed: at 2, two succeed and the third throws. At -1
// nothing is counted.
long g_allocationsLeft = -1;
// Only ever set here, so a test that arms the counter again has to clear it first.
bool g_failureHit = false;

namespace {

// Counts down allocations while armed (not negative); the one that finds zero fails, once.
void* Allocate(std::size_t size) {
    if (g_allocationsLeft == 0) {
        // Disarm before throwing, so that allocations made while the exception is handled succeed.
        g_allocationsLeft = -1;
        g_failureHit = true;
        throw std::bad_alloc();
    }
    if (g_allocationsLeft > 0) --g_allocationsLeft;
    // malloc(0) may return null, which would look like a failure; operator new must return a real
    // pointer even for size 0.
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}

// Goes through Allocate, so nothrow allocations are counted and failed like the others. The
// exception has to stop here, because leaving a noexcept function would end the program.
void* AllocateOrNull(std::size_t size) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Shares the counter with Allocate, so aligned and plain allocations form one sequence.
void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    if (g_allocationsLeft == 0) {
        g_allocationsLeft = -1;
        g_failureHit = true;
        throw std::bad_alloc();
    }
    if (g_allocationsLeft > 0) --g_allocationsLeft;
    void* block = nullptr;
    // Memory from posix_memalign may be released with free, so every operator delete below can be
    // the same.
    if (posix_memalign(&block, static_cast<std::size_t>(alignment), size ? size : 1) != 0) throw std::bad_alloc();
    return block;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
