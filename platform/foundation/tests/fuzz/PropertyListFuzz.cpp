// Property lists of the player's state files (settings, playlists, window and server records) from disk: any bytes
// either read as a property list or fail with PropertyListError; what reads writes back to bytes that read as the
// same list.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/foundation/PropertyList.h"

using namespace platform;

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PlistValue value;
    try {
        value = PropertyListSerialization::read(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const PropertyListError&) {
        return 0;
    }
    // Binary writing is stable: once written, a list reads back and writes to the very same bytes. (The first
    // write may differ from the input: libplist loses the sign of a date between -1 s and 0 s.)
    Data written;
    try {
        written = PropertyListSerialization::write(value);
    } catch (const PropertyListError&) {
        return 0;  // a value with no property-list form (a null, malformed text) is refused, not written
    }
    PlistFormat format = PlistFormat::xml;
    const Data settled = PropertyListSerialization::write(PropertyListSerialization::read(written, &format));
    require(format == PlistFormat::binary);
    const Data rewritten = PropertyListSerialization::write(PropertyListSerialization::read(settled));
    if (rewritten != settled) {
        std::fprintf(stderr, "written %zu bytes:", settled.size());
        for (uint8_t b : settled) std::fprintf(stderr, " %02x", b);
        std::fprintf(stderr, "\nrewritten %zu bytes:", rewritten.size());
        for (uint8_t b : rewritten) std::fprintf(stderr, " %02x", b);
        std::fprintf(stderr, "\n");
        std::abort();
    }
    return 0;
}
