#include "application/document/Addresses.h"

#include <cstdio>

#include "application/foundation/MD5.h"
#include "application/foundation/SupportFolders.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"

namespace tavren {

using namespace platform;

std::string addressWithoutPassword(const std::string& address) {
    size_t schemeEnd = address.find("://");
    if (schemeEnd == std::string::npos) return address;
    size_t authorityStart = schemeEnd + 3;
    size_t authorityEnd = address.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos) authorityEnd = address.size();
    std::string_view authority(address.data() + authorityStart, authorityEnd - authorityStart);
    size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return address;
    size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) return address;
    std::string result = address.substr(0, authorityStart + colon);
    result += address.substr(authorityStart + at);
    return result;
}

URL urlWithoutPassword(const URL& url) {
    if (url.isFileURL()) return url;
    const std::string& text = url.absoluteString();
    std::string stripped = addressWithoutPassword(text);
    if (stripped == text) return url;
    auto made = URL::make(stripped);
    return made ? *made : url;
}

std::string mediaKey(const URL& url) {
    if (url.isFileURL()) return url.path();
    const std::string& text = url.absoluteString();
    if (text.find('%') == std::string::npos) return text;
    auto decoded = URL::percentDecode(text);
    return decoded ? *decoded : text;
}

std::string inetURLFileName(const URL& url) {
    URL shown = urlWithoutPassword(url);
    // A file on a saved server is named by its last component; any other address by its whole text.
    std::string display = shown.scheme() == "tavren-internal" ? shown.lastPathComponent() : mediaKey(shown);
    std::string name;
    name.reserve(display.size());
    for (unsigned char c : display) {
        if (c == '/') {
            name += "\xE1\x9C\xB5";  // U+1735
        } else if (c == ':') {
            name += "\xE1\x9B\xAC";  // U+16EC
        } else if (c < 0x20 || c == 0x7F) {
            name += "\xEF\xBF\xBD";  // U+FFFD in place of NUL and control characters
        } else {
            name += static_cast<char>(c);
        }
    }
    if (name.empty() || name == "." || name == ".." || name.size() > 255) {
        return md5Hex(shown.absoluteString());
    }
    return name;
}

std::optional<std::filesystem::path> inetURLFilePath(const std::filesystem::path& folder, const URL& url) {
    std::string name = inetURLFileName(url);
    std::filesystem::path path = folder / name;
    auto normal = path.lexically_normal();
    if (normal.parent_path() != folder.lexically_normal() || normal.filename() != name) return std::nullopt;
    return normal;
}

namespace {
std::mutex& historyMutex() {
    static std::mutex m;
    return m;
}

std::vector<std::string> readHistoriesLocked() {
    std::vector<std::string> result;
    try {
        PlistValue value = PropertyListSerialization::readFile(supportFolderURLs().inetHistories.filePath());
        if (const PlistArray* array = value.asArray()) {
            for (const PlistValue& v : *array) {
                if (const std::string* s = v.asString()) result.push_back(*s);
            }
        }
    } catch (...) {
        return {};
    }
    return result;
}

void saveHistoriesLocked(const std::vector<std::string>& addresses) {
    PlistArray array;
    for (const std::string& a : addresses) array.emplace_back(addressWithoutPassword(a));
    try {
        auto path = supportFolderURLs().inetHistories.filePath();
        FileManager::defaultManager().createDirectory(path.parent_path());
        PropertyListSerialization::writeFile(path, PlistValue(std::move(array)));
    } catch (...) {
        // A history that cannot be written keeps its old file.
    }
}
}  // namespace

std::vector<std::string> readInetHistories() {
    std::lock_guard lock(historyMutex());
    return readHistoriesLocked();
}

void saveInetHistories(const std::vector<std::string>& addresses) {
    std::lock_guard lock(historyMutex());
    saveHistoriesLocked(addresses);
}

void appendInetHistory(const URL& url) {
    if (url.isFileURL()) return;
    std::string address = urlWithoutPassword(url).absoluteString();
    std::lock_guard lock(historyMutex());
    auto list = readHistoriesLocked();
    for (const auto& a : list) {
        if (a == address) return;
    }
    list.push_back(address);
    saveHistoriesLocked(list);
}

}  // namespace tavren
