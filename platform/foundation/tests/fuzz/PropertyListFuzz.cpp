// Property lists of the player's state files (settings, playlists, window and server records) from disk: any bytes
// either read as a property list or fail with PropertyListError; what reads writes back to bytes that read as the
// same list.
#include <cstdint>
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
    // Binary writing is deterministic: the written list reads back and writes to the very same bytes.
    Data written;
    try {
        written = PropertyListSerialization::write(value);
    } catch (const PropertyListError&) {
        return 0;  // a value with no property-list form (a null) is refused, not written
    }
    PlistFormat format = PlistFormat::xml;
    const PlistValue again = PropertyListSerialization::read(written, &format);
    require(format == PlistFormat::binary);
    require(PropertyListSerialization::write(again) == written);
    return 0;
}
