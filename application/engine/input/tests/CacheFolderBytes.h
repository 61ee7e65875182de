#pragma once
// The bytes the disk cache holds in its folder, measured while the cache's threads write and evict.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "application/engine/input/FFCache.h"

namespace cachetest {

// One pass over the folder: each segment file's name and size (the lock file and anything not a file left out). None
// when a file listed went before its size was read. `afterEach` runs after each size is read (a test stands for a
// reader the scheduler holds up there).
inline std::optional<std::map<std::string, int64_t>> segmentSizes(const std::filesystem::path& folder,
                                                                  const std::function<void()>& afterEach = {}) {
    std::map<std::string, int64_t> sizes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const auto name = entry.path().filename().string();
        std::error_code typeError;
        if (name == tavren::FFCacheFolder::lockFileName || !entry.is_regular_file(typeError)) continue;
        std::error_code sizeError;
        const auto size = std::filesystem::file_size(entry.path(), sizeError);
        if (sizeError) return std::nullopt;
        sizes[name] = int64_t(size);
        if (afterEach) afterEach();
    }
    if (error) return std::nullopt;
    return sizes;
}

// The folder's segment bytes at one instant. A single pass reads the sizes one after another while the cache works:
// a segment read just before it was evicted and one read after it grew into the freed room add up to more than the
// folder ever held. Segment files only grow or go, and a new one takes a new name, so two passes in a row that agree
// saw every file at its size for the whole time between them; the folder is read until two do (for at most
// `seconds`; the last pass otherwise).
inline int64_t folderBytes(const std::filesystem::path& folder, double seconds = 10,
                           const std::function<void()>& afterEach = {}) {
    auto total = [](const std::map<std::string, int64_t>& sizes) {
        int64_t sum = 0;
        for (const auto& [name, size] : sizes) sum += size;
        return sum;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto previous = segmentSizes(folder, afterEach);
    while (true) {
        auto current = segmentSizes(folder, afterEach);
        if (current && previous && *current == *previous) return total(*current);
        if (std::chrono::steady_clock::now() >= deadline) return current ? total(*current) : -1;
        previous = std::move(current);
    }
}

}  // namespace cachetest
