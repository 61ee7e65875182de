#pragma once
// Bookkeeping for tag-based subtitle markup: where each attribute was opened, applied to the characters between
// its start and the position where it closes.
#include "platform/foundation/AttributedString.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tavren {
using namespace platform;

class Attributer {
public:
    struct Entry {
        int64_t start = 0;
        std::optional<AttributeValue> value;
    };

    explicit Attributer(AttributedString& source) : source(source) {}

    AttributedString& source;
    // Open attributes by key; the loaders write and erase entries directly.
    std::map<std::string, Entry, std::less<>> attrs;

    // Replaces the value of an open key, keeping its start; a key that is not open is left alone.
    void set(std::string_view key, std::optional<AttributeValue> value);
    // Applies the open entry of one key up to a position; the applied range, or nothing when the entry is missing or
    // out of bounds. The entry stays open.
    std::optional<TextRange> closeKey(std::string_view key, int64_t position);
    // Applies every open entry up to the position (the end of the source with `toEnd`) and forgets them all.
    void close(int64_t position, bool toEnd);

private:
    std::optional<TextRange> apply(const Entry& entry, const std::string& key, int64_t position);
};

}  // namespace tavren
