#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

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

// What the allocator has handed out follows a block's life: up by its size while it is held, back once it is freed.
TEST(ProcessMemory, AllocatedBytesFollowWhatIsHeld) {
    const int64_t before = platform::allocatedBytes();
    ASSERT_GE(before, 0) << "the allocator does not tell what it handed out";
    constexpr size_t size = 8 << 20;
    auto block = std::make_unique<char[]>(size);
    block[size - 1] = 1;
    const int64_t held = platform::allocatedBytes();
    EXPECT_GE(held - before, int64_t(size));
    EXPECT_LT(held - before, int64_t(size + (1 << 20)));
    block.reset();
    EXPECT_LT(platform::allocatedBytes() - before, int64_t(1 << 20));
}

}  // namespace
