#pragma once
// A named chain of image filters applied to the picture, in list order. Filters are shared objects: copying a
// VideoEQ copies the list, not the filters, and equality compares the filter objects by identity.
// Identifiers: presets 1 and up, 0 for a working value that belongs to no preset, -1 for the default value.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/coreimage/CIFilter.h"
#include "platform/foundation/KeyedCoding.h"

namespace tavren {

struct VideoEQ {
    using Content = std::vector<std::shared_ptr<platform::CIFilter>>;

    int64_t id = 0;
    std::string name;
    std::vector<std::shared_ptr<platform::CIFilter>> filters;

    // The value a player window starts with: identifier -1, name "default", one disabled colour-controls filter at
    // its defaults.
    static VideoEQ defaultValue();

    // The working copy of a preset: identifier 0, empty name and fresh copies of the filters, so later edits never
    // reach the preset's own filters. A value with an empty name is returned unchanged.
    static VideoEQ copied(const VideoEQ& value);

    // Stored as {"id", "name", "filters": [filter description...]}. Decoding makes new filter objects; a description
    // that makes no filter (unknown name, too few values) is left out of the chain.
    void encode(platform::KeyedEncodingContainer& c) const;
    static VideoEQ decode(const platform::KeyedDecodingContainer& c);

    friend bool operator==(const VideoEQ& a, const VideoEQ& b) {
        return a.id == b.id && a.name == b.name && a.filters == b.filters;  // shared_ptr compares identity
    }
    friend bool operator!=(const VideoEQ& a, const VideoEQ& b) { return !(a == b); }
};

}  // namespace tavren
