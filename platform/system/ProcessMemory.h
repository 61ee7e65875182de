#pragma once
#include <cstdint>

// How the process's memory allocator shares its pools among threads. glibc's allocator gives each new thread a pool
// (arena) of its own, up to eight per processor, and every pool keeps what its threads freed for their later use:
// with a decoder's many threads, each pool holds a few megabytes apart from the others and they drift upwards over a
// film. A few pools shared by every thread hold far less for the same work.
namespace platform {

// Whether the process allocates with glibc's allocator, whose pools the two calls below limit and count.
bool allocatorHasPools();

// From now on the allocator makes at most `count` pools (threads that have one keep it). False when the allocator
// takes no such setting (an instrumented build's own allocator: the sanitizers').
bool limitAllocatorPools(int count);

// How many pools the allocator has made so far; -1 when it cannot tell.
int allocatorPoolCount();

// The bytes the allocator has handed out and not had back, over every pool and the blocks it maps on their own;
// -1 when it cannot tell.
int64_t allocatedBytes();

}  // namespace platform
