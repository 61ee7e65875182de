#include "platform/system/ProcessMemory.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

// An instrumented build (the sanitizers) allocates with an allocator of its own, not glibc's.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define TAVREN_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define TAVREN_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(TAVREN_SANITIZER_ALLOCATOR) || !defined(__GLIBC__)
#define TAVREN_GLIBC_ALLOCATOR 0
#else
#define TAVREN_GLIBC_ALLOCATOR 1
#endif

#if defined(TAVREN_SANITIZER_ALLOCATOR)
// The sanitizers' runtime tells what its allocator handed out (not every compiler ships the header declaring it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace platform {

bool allocatorHasPools() { return TAVREN_GLIBC_ALLOCATOR; }

bool limitAllocatorPools(int count) {
    if (count < 1) return false;
#if TAVREN_GLIBC_ALLOCATOR && defined(M_ARENA_MAX)
    return mallopt(M_ARENA_MAX, count) == 1;
#else
    return false;
#endif
}

int allocatorPoolCount() {
#if TAVREN_GLIBC_ALLOCATOR
    // malloc_info describes each pool as a <heap nr="N"> element.
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    if (!stream) return -1;
    const bool ok = malloc_info(0, stream) == 0;
    std::fclose(stream);
    int count = -1;
    if (ok && text) {
        count = 0;
        const std::string_view info(text, size);
        for (size_t at = info.find("<heap nr="); at != std::string_view::npos; at = info.find("<heap nr=", at + 1))
            ++count;
    }
    std::free(text);
    return count;
#else
    return -1;
#endif
}

int64_t allocatedBytes() {
#if TAVREN_GLIBC_ALLOCATOR
    const struct mallinfo2 info = mallinfo2();
    return int64_t(info.uordblks + info.hblkhd);
#elif defined(TAVREN_SANITIZER_ALLOCATOR)
    return int64_t(__sanitizer_get_current_allocated_bytes());
#else
    return -1;
#endif
}

}  // namespace platform
