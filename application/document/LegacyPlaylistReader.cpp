// The readers of the older playlist format and of the bookmark data inside it.
#include <set>

#include "application/document/LegacyPlaylist.h"

namespace tavren {

using namespace platform;

namespace {

// Bookmark data: a 4-byte magic "book", the total length and a header length (the start of the data area); at the
// data area's start the offset of the first table of contents; each table {length, 0xFFFFFFFE, identifier, offset
// of the next table, count, count × {key, offset, reserved}}; each item {length, type, bytes}. Offsets count from
// the data area, all numbers are little-endian.
class BookmarkReader {
public:
    BookmarkReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

    std::optional<std::string> path() {
        if (size_ < 16 || std::string_view(reinterpret_cast<const char*>(bytes_), 4) != "book") return std::nullopt;
        auto total = u32(4);
        auto header = u32(12);
        if (!total || !header) return std::nullopt;
        // The declared length may only narrow what is read.
        if (*total < size_) size_ = *total;
        if (*header < 16 || *header >= size_) return std::nullopt;
        base_ = *header;
        auto firstTable = u32(base_);
        if (!firstTable) return std::nullopt;
        std::set<uint64_t> visited;
        uint64_t table = *firstTable;
        while (table != 0) {
            // A table visited twice is a loop; there can be no more tables than the bytes hold.
            if (!visited.insert(table).second || visited.size() > size_ / 20 + 1) return std::nullopt;
            auto magic = u32(base_ + table + 4);
            auto next = u32(base_ + table + 12);
            auto count = u32(base_ + table + 16);
            if (!magic || *magic != 0xFFFFFFFEu || !next || !count) return std::nullopt;
            const uint64_t entries = base_ + table + 20;
            if (entries > size_ || uint64_t(*count) * 12 > size_ - entries) return std::nullopt;
            for (uint32_t i = 0; i < *count; ++i) {
                auto key = u32(entries + uint64_t(i) * 12);
                auto offset = u32(entries + uint64_t(i) * 12 + 4);
                if (!key || !offset) return std::nullopt;
                if (*key == kPathComponents) return joinComponents(*offset);
            }
            table = *next;
        }
        return std::nullopt;
    }

private:
    static constexpr uint32_t kPathComponents = 0x1004;
    static constexpr uint32_t kString = 0x0101;
    static constexpr uint32_t kArray = 0x0601;

    std::optional<uint32_t> u32(uint64_t at) const {
        if (at > size_ || size_ - at < 4) return std::nullopt;
        return uint32_t(bytes_[at]) | uint32_t(bytes_[at + 1]) << 8 | uint32_t(bytes_[at + 2]) << 16 |
               uint32_t(bytes_[at + 3]) << 24;
    }

    // An item's type and its bytes, all inside the data.
    std::optional<std::pair<uint32_t, std::string_view>> item(uint32_t offset) const {
        const uint64_t at = base_ + uint64_t(offset);
        auto length = u32(at);
        auto type = u32(at + 4);
        if (!length || !type) return std::nullopt;
        const uint64_t start = at + 8;
        if (start > size_ || *length > size_ - start) return std::nullopt;
        return std::make_pair(*type, std::string_view(reinterpret_cast<const char*>(bytes_ + start), *length));
    }

    std::optional<std::string> joinComponents(uint32_t offset) const {
        auto array = item(offset);
        if (!array || array->first != kArray || array->second.size() % 4 != 0 || array->second.empty())
            return std::nullopt;
        std::string path;
        const auto* entries = reinterpret_cast<const uint8_t*>(array->second.data());
        for (size_t i = 0; i < array->second.size(); i += 4) {
            uint32_t element = uint32_t(entries[i]) | uint32_t(entries[i + 1]) << 8 | uint32_t(entries[i + 2]) << 16 |
                               uint32_t(entries[i + 3]) << 24;
            auto component = item(element);
            if (!component || component->first != kString) return std::nullopt;
            std::string_view name = component->second;
            if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
                name.find('\0') != std::string_view::npos)
                return std::nullopt;
            path += '/';
            path += name;
        }
        return path;
    }

    const uint8_t* bytes_;
    size_t size_;
    uint64_t base_ = 0;
};

std::optional<std::string> urlPath(const PlistValue& dictionary) {
    const PlistValue* url = dictionary.find("URL");
    const Data* data = url ? url->asData() : nullptr;
    if (!data) return std::nullopt;
    return bookmarkDataPath(*data);
}

}  // namespace

std::optional<std::string> bookmarkDataPath(const uint8_t* bytes, size_t size) {
    if (!bytes) return std::nullopt;
    return BookmarkReader(bytes, size).path();
}

LegacyPlaylistContents readLegacyPlaylist(std::string_view bytes) {
    LegacyPlaylistContents contents;
    PlistValue top = PropertyListSerialization::read(bytes);
    if (!top.asDictionary()) return contents;
    contents.isDictionary = true;
    if (const PlistValue* items = top.find("items"); items && items->asArray()) {
        for (const PlistValue& entry : *items->asArray()) {
            if (!entry.asDictionary()) continue;
            const PlistValue* movie = entry.find("movie");
            if (!movie || !movie->asDictionary()) continue;
            auto path = urlPath(*movie);
            if (!path) continue;
            LegacyPlaylistContents::Entry made{*path, {}};
            if (const PlistValue* subtitles = entry.find("subtitles"); subtitles && subtitles->asArray()) {
                for (const PlistValue& subtitle : *subtitles->asArray()) {
                    if (!subtitle.asDictionary()) continue;
                    if (auto p = urlPath(subtitle)) made.subtitlePaths.push_back(*p);
                }
            }
            contents.entries.push_back(std::move(made));
        }
    }
    if (const PlistValue* current = top.find("current")) contents.current = current->asInteger();
    if (const PlistValue* mode = top.find("repeatMode")) contents.repeatMode = mode->asInteger();
    if (const PlistValue* shuffle = top.find("shuffle")) contents.shuffle = shuffle->asBool();
    return contents;
}

}  // namespace tavren
