#include <gtest/gtest.h>

#include <algorithm>

#include "platform/system/ProcessMemory.h"
#include "platform/testsupport/AllocatingThreads.h"

namespace {

// Left alone, each of two dozen threads allocating at once gets a pool of its own; limited, they share no more than
// the limit (pools made before the limit stay).
TEST(ProcessMemory, ThreadsShareNoMorePoolsThanTheLimit) {
    if (!platform::allocatorHasPools()) {  // an instrumented build's allocator: nothing to limit, nothing to count
        EXPECT_FALSE(platform::limitAllocatorPools(4));
        EXPECT_EQ(platform::allocatorPoolCount(), -1);
        return;
    }
    const int before = platform::allocatorPoolCount();
    ASSERT_GT(before, 0) << "the allocator does not describe its pools";
    ASSERT_TRUE(platform::limitAllocatorPools(4));
    testsupport::allocateOnThreadsAtOnce(24);
    EXPECT_LE(platform::allocatorPoolCount(), std::max(before, 4));
    EXPECT_FALSE(platform::limitAllocatorPools(0));
}

}  // namespace
