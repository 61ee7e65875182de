#pragma once
// Writes bookmark data the way the legacy playlists' system lays it out ("book" header, a data area with string and
// array items, one table of contents whose path-components entry names the file), for the tests of the legacy
// playlist reader.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/PropertyList.h"

namespace tavren::testing {

inline void putU32(platform::Data& d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = uint8_t(v >> (8 * i));
}
inline void appendU32(platform::Data& d, uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(uint8_t(v >> (8 * i)));
}

inline platform::Data bookmarkDataFor(const std::string& path) {
    std::vector<std::string> components;
    std::string part;
    for (char c : path) {
        if (c == '/') {
            if (!part.empty()) components.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) components.push_back(part);
    constexpr size_t header = 48;
    platform::Data d(header, 0);
    d[0] = 'b', d[1] = 'o', d[2] = 'o', d[3] = 'k';
    putU32(d, 8, 0x10040000);
    putU32(d, 12, header);
    appendU32(d, 0);  // the first table's offset, patched below
    std::vector<uint32_t> offsets;
    for (const auto& c : components) {
        offsets.push_back(uint32_t(d.size() - header));
        appendU32(d, uint32_t(c.size()));
        appendU32(d, 0x0101);
        d.insert(d.end(), c.begin(), c.end());
        while (d.size() % 4) d.push_back(0);
    }
    const uint32_t array = uint32_t(d.size() - header);
    appendU32(d, uint32_t(offsets.size() * 4));
    appendU32(d, 0x0601);
    for (uint32_t o : offsets) appendU32(d, o);
    const uint32_t table = uint32_t(d.size() - header);
    appendU32(d, 20 + 12);
    appendU32(d, 0xFFFFFFFE);
    appendU32(d, 1);
    appendU32(d, 0);
    appendU32(d, 1);
    appendU32(d, 0x1004);
    appendU32(d, array);
    appendU32(d, 0);
    putU32(d, header, table);
    putU32(d, 4, uint32_t(d.size()));
    return d;
}

}  // namespace tavren::testing
