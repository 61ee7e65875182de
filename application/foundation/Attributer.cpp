#include "application/foundation/Attributer.h"

namespace tavren {

void Attributer::set(std::string_view key, std::optional<AttributeValue> value) {
    auto it = attrs.find(key);
    if (it != attrs.end()) it->second.value = std::move(value);
}

std::optional<TextRange> Attributer::apply(const Entry& entry, const std::string& key, int64_t position) {
    auto length = int64_t(source.length());
    int64_t s = entry.start;
    if (!(s >= 0 && s < position && s < length && position <= length)) return std::nullopt;
    TextRange range{size_t(s), size_t(position - s)};
    if (entry.value) source.apply(key, *entry.value, range);
    return range;
}

std::optional<TextRange> Attributer::closeKey(std::string_view key, int64_t position) {
    auto it = attrs.find(key);
    if (it == attrs.end()) return std::nullopt;
    return apply(it->second, it->first, position);
}

void Attributer::close(int64_t position, bool toEnd) {
    if (toEnd) position = int64_t(source.length());
    for (const auto& [key, entry] : attrs) apply(entry, key, position);
    attrs.clear();
}

void Attributer::open(std::string_view key, size_t at, std::optional<AttributeValue> value, size_t tagStart) {
    closeKey(key, int64_t(tagStart));
    attrs.insert_or_assign(std::string(key), Entry{int64_t(at), std::move(value)});
}

void Attributer::close(std::string_view key, size_t at) {
    if (auto it = attrs.find(key); it != attrs.end()) {
        apply(it->second, it->first, int64_t(at));
        attrs.erase(it);
    }
}

}  // namespace tavren
