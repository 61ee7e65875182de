#include "platform/foundation/Bookmark.h"

#include <sys/stat.h>

#include <system_error>

#include "platform/foundation/StringEncoding.h"

namespace platform {

namespace {

struct Identity {
    int64_t device = 0;
    int64_t inode = 0;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identityOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return Identity{static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino)};
}

std::optional<std::filesystem::path> findIn(const std::filesystem::path& folder, const Identity& identity) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, ec);
    if (ec) return std::nullopt;
    size_t examined = 0;
    for (const auto& entry : it) {
        if (++examined > 10000) break;  // a bounded search
        if (identityOf(entry.path()) == identity) return entry.path();
    }
    return std::nullopt;
}

}  // namespace

std::optional<Data> bookmarkData(const std::filesystem::path& path) {
    const auto identity = identityOf(path);
    if (!identity || path.empty()) return std::nullopt;
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
    if (ec) return std::nullopt;
    // A file name is bytes: one that is no UTF-8 text is kept as the bytes themselves.
    const bool text = isValidUtf8(absolute) && absolute.find('\0') == std::string::npos;
    const PlistValue value(PlistDictionary{
        {text ? "path" : "pathBytes", text ? PlistValue(absolute) : PlistValue(Data(absolute.begin(), absolute.end()))},
        {"device", PlistValue(identity->device)},
        {"inode", PlistValue(identity->inode)}});
    try {
        return PropertyListSerialization::write(value);
    } catch (const PropertyListError&) {
        return std::nullopt;
    }
}

std::optional<std::filesystem::path> resolveBookmarkData(const Data& bookmark) {
    PlistValue value;
    try {
        value = PropertyListSerialization::read(bookmark);
    } catch (const PropertyListError&) {
        return std::nullopt;
    }
    const PlistValue* path = value.find("path");
    const PlistValue* bytes = value.find("pathBytes");
    const PlistValue* device = value.find("device");
    const PlistValue* inode = value.find("inode");
    if (!(path && path->asString()) && !(bytes && bytes->asData())) return std::nullopt;
    if (!device || !device->asInteger() || !inode || !inode->asInteger()) return std::nullopt;
    const std::filesystem::path stored = path && path->asString()
                                             ? std::filesystem::path(*path->asString())
                                             : std::filesystem::path(std::string(bytes->asData()->begin(),
                                                                                 bytes->asData()->end()));
    if (stored.empty()) return std::nullopt;
    const Identity identity{*device->asInteger(), *inode->asInteger()};
    if (identityOf(stored) == identity) return stored;
    const auto parent = stored.parent_path();
    if (auto found = findIn(parent, identity)) return found;
    if (parent.has_parent_path() && parent.parent_path() != parent)
        if (auto found = findIn(parent.parent_path(), identity)) return found;
    return std::nullopt;
}

}  // namespace platform
