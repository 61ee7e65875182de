// Shortcut presets of outside origin: the bytes read as a preset file (a property list, each entry an action and the
// text form of its shortcut) and, whole, as one shortcut's text form. Every shortcut read is written again as the same
// shortcut: its text form reads back equal.
#include "application/foundation/Shortcut.h"
#include "application/foundation/ShortcutPresets.h"
#include "platform/foundation/PropertyList.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace tavren;

namespace {

void checkRoundTrip(const Shortcut& shortcut) {
    const std::string text = shortcut.description();
    if (Shortcut::init(text) != shortcut) {
        std::fprintf(stderr, "shortcut presets: the text form \"%s\" reads as another shortcut\n", text.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkRoundTrip(Shortcut::init(bytes));
    platform::PlistValue contents;
    try {
        contents = platform::PropertyListSerialization::read(bytes);
    } catch (const platform::PropertyListError&) {
        return 0;
    }
    for (const auto& [action, shortcut] : presetShortcutsOfContents(contents)) checkRoundTrip(shortcut);
    return 0;
}
