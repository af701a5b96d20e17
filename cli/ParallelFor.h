// Work shared by a few threads of the command line.
#ifndef GLTF2TO1_CLI_PARALLELFOR_H
#define GLTF2TO1_CLI_PARALLELFOR_H

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// Runs work(i) for every i below `count` on up to `threads` threads, this one among them.
// What a piece of work throws on another thread (a failed allocation) stops the loop and is
// thrown again here once every thread has ended, instead of ending the process. Threads that
// cannot be started (none to spare, no memory for their state) leave the work to the others.
template <typename Work>
void ParallelFor(size_t count, unsigned threads, Work work) {
    std::atomic<size_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    auto run = [&] {
        try {
            for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i);
        } catch (...) {
            next = count;
            const std::lock_guard<std::mutex> lock(failureLock);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    try {
        for (size_t j = 1; j < threads && j < count; ++j) pool.emplace_back(run);
    } catch (...) {
        // Whatever stopped the starting (std::system_error, or std::bad_alloc from the thread's
        // state or the pool), the threads started run on this frame's locals: they are joined
        // below, never left to the pool's destructor, which would end the process.
    }
    run();
    for (std::thread& thread : pool) thread.join();
    if (failure) std::rethrow_exception(failure);
}

#endif
