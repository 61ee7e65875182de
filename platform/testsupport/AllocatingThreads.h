#pragma once
// Threads that all allocate at once (header only): a thread's first allocation is where the allocator gives it a
// pool, so this shows how many pools a number of threads end up with.
#include <barrier>
#include <cstdlib>
#include <thread>
#include <vector>

namespace testsupport {

// `threads` threads, all alive together, each allocating and then freeing sixteen 64 KiB blocks.
inline void allocateOnThreadsAtOnce(int threads) {
    std::barrier started(threads), done(threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&] {
            started.arrive_and_wait();
            std::vector<void*> blocks;
            for (int k = 0; k < 16; ++k) blocks.push_back(std::malloc(64 * 1024));
            done.arrive_and_wait();  // no thread ends (and hands its pool on) before every thread has one
            for (void* block : blocks) std::free(block);
        });
    for (auto& worker : workers) worker.join();
}

}  // namespace testsupport
