#pragma once
// The older playlist format (files ending in ".tavren", read only): a property list in any format whose top level is
// a dictionary {"items": [{"movie": {"URL": bookmark data}, "subtitles": [{"URL": bookmark data}...]}...],
// "current": integer, "repeatMode": integer, "shuffle": Boolean}. Its files were written on another system: each
// "URL" holds that system's bookmark data, of which only the recorded file path is read here.
//
// Both readers take outside input: every offset, length and count is checked against the bytes given, so damaged
// data gives nothing (or PropertyListError for a file that is no property list), never a read past its end, and the
// cost stays linear in the size of the data.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/PropertyList.h"

namespace tavren {

// The absolute file path recorded in bookmark data ("book" format: its path components), or nothing when the data
// is damaged or records no usable path (an empty, "." or ".." component, a '/' or NUL inside one).
std::optional<std::string> bookmarkDataPath(const uint8_t* bytes, size_t size);
inline std::optional<std::string> bookmarkDataPath(const platform::Data& data) {
    return bookmarkDataPath(data.data(), data.size());
}

struct LegacyPlaylistContents {
    struct Entry {
        std::string moviePath;
        std::vector<std::string> subtitlePaths;  // in the file's order; unreadable ones left out
    };
    bool isDictionary = false;  // false: the top level is something else, nothing is taken from it
    std::vector<Entry> entries;  // entries whose movie data does not read are left out
    std::optional<int64_t> current;
    std::optional<int64_t> repeatMode;
    std::optional<bool> shuffle;
};

// Throws platform::PropertyListError when the bytes are no property list. A key whose value has another type than
// the format's counts as absent.
LegacyPlaylistContents readLegacyPlaylist(std::string_view bytes);

}  // namespace tavren
