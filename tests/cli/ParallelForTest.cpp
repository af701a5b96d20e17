#include "cli/ParallelFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <vector>

#include "alloc/FailingAllocator.h"

namespace {

// Under low memory the pool cannot grow or a thread's state cannot be allocated: each
// allocation of starting the threads fails in turn, and every time the work is still done,
// by the threads that did start and the caller, and the process goes on.
TEST(ParallelFor, ThreadsThatCannotStartLeaveTheWorkToTheOthers) {
    constexpr size_t kCount = 200;
    long failedRuns = 0;
    for (long n = 0;; ++n) {
        std::vector<std::atomic<int>> visits(kCount);
        g_failureHit = false;
        g_allocationsLeft = n;
        ParallelFor(kCount, 8, [&](size_t i) { ++visits[i]; });
        g_allocationsLeft = -1;
        for (size_t i = 0; i < kCount; ++i) ASSERT_EQ(visits[i].load(), 1) << "allocation " << n << ", item " << i;
        if (!g_failureHit) break;
        ++failedRuns;
    }
    // The pool's growth and every thread's state: several allocations, each failed once.
    EXPECT_GE(failedRuns, 7);
}

// What the work throws on any thread comes back to the caller once all threads have ended.
TEST(ParallelFor, WorkThatThrowsStopsTheLoopAndRethrows) {
    std::atomic<int> done{0};
    EXPECT_THROW(ParallelFor(1000, 4,
                             [&](size_t i) {
                                 if (i == 10) throw std::runtime_error("tile 10");
                                 ++done;
                             }),
                 std::runtime_error);
    EXPECT_LT(done.load(), 1000);
}

}  // namespace
