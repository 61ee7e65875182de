#pragma once
// Bookkeeping for tag-based subtitle markup: where each attribute was opened, applied to the characters between
// its start and the position where it closes. The runs are queued on a MarkupBuffer and made in one pass when the
// buffer is finished, so a text of many tags costs time in proportion to its length.
#include "application/foundation/MarkupBuffer.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavren {
using namespace platform;

class Attributer {
public:
    struct Entry {
        int64_t start = 0;
        std::optional<AttributeValue> value;
    };

    explicit Attributer(MarkupBuffer& source) : source(source) {}

    MarkupBuffer& source;
    // Open attributes by key (at most one per key); the loaders may write and erase entries directly.
    std::map<std::string, Entry, std::less<>> attrs;

    // Replaces the value of an open key, keeping its start; a key that is not open is left alone.
    void set(std::string_view key, std::optional<AttributeValue> value);
    // Applies the open entry of one key up to a position when 0 ≤ start < position ≤ length (and start < length):
    // the applied range (also when the entry has no value, which adds nothing), or nothing. The entry stays open.
    std::optional<TextRange> closeKey(std::string_view key, int64_t position);
    // Applies every open entry up to the position (the end of the source with `toEnd`) and forgets them all.
    void close(int64_t position, bool toEnd);

    // The loaders' opening tag: a run of the key still open is applied up to the tag's start, then the key opens at
    // `at` with the value.
    void open(std::string_view key, size_t at, std::optional<AttributeValue> value, size_t tagStart);
    // The loaders' closing tag: the open run of the key is applied up to the position and forgotten.
    void close(std::string_view key, size_t at);

private:
    std::optional<TextRange> apply(const Entry& entry, const std::string& key, int64_t position);
};

}  // namespace tavren
