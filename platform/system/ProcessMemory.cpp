#include "platform/system/ProcessMemory.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace platform {

bool limitAllocatorPools(int count) {
    if (count < 1) return false;
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
    return mallopt(M_ARENA_MAX, count) == 1;
#else
    return false;
#endif
}

int allocatorPoolCount() {
#if defined(__GLIBC__)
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

}  // namespace platform
