// Fuzz target of the legacy playlist reader and of the bookmark data reader: every input is read both as a whole
// legacy playlist file and as bookmark data. Neither may crash, read out of bounds or take more than linear time.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "application/document/LegacyPlaylist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)tavren::bookmarkDataPath(data, size);
    try {
        auto contents = tavren::readLegacyPlaylist(std::string_view(reinterpret_cast<const char*>(data), size));
        (void)contents;
    } catch (const platform::PropertyListError&) {
    }
    return 0;
}
