// Keyed archives inside stored settings (the colours of subtitle styles): any bytes are a colour with finite
// components or nothing; the unarchiver either refuses the archive or answers every object look-up without looping.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "platform/foundation/KeyedArchive.h"

using namespace platform;

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Data bytes(data, data + size);
    if (auto color = unarchivedColorData(bytes)) {
        require(std::isfinite(color->red) && std::isfinite(color->green) && std::isfinite(color->blue) &&
                std::isfinite(color->alpha));
        // A colour that was read archives again as a colour.
        require(unarchivedColorData(archivedColorData(*color)).has_value());
    }
    try {
        KeyedUnarchiver unarchiver(bytes);
        try {
            auto root = unarchiver.object(unarchiver.root(), {"NSColor", "NSColorSpace", "NSObject"});
            require(root.fields != nullptr);
            for (const auto& [key, value] : *root.fields) (void)unarchiver.string(value);
        } catch (const KeyedArchiveError&) {
        }
    } catch (const KeyedArchiveError&) {
    } catch (const PropertyListError&) {
    }
    return 0;
}
