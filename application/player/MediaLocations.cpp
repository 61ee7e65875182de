// Where a media's bytes really are: links resolved, disc folders turned into their main stream and title, the
// media's temporary folder, and local copies of subtitle files that live on servers.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

#include "application/foundation/SupportFolders.h"
#include "application/player/MediaInternal.h"
#include "application/engine/input/NetworkServers.h"
#include "platform/foundation/FileManager.h"

using namespace platform;
namespace fs = std::filesystem;

namespace tavren {

namespace {

// Entries of a folder, hidden ones skipped, in listing (name) order; none when it cannot be listed.
std::optional<std::vector<fs::path>> listFolder(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return std::nullopt;
    auto names = FileManager::defaultManager().contentsOfDirectory(folder, &error);
    if (error) return std::nullopt;
    std::vector<fs::path> entries;
    for (const auto& name : names)
        if (!name.empty() && name[0] != '.') entries.push_back(folder / name);
    return entries;
}

// A fresh process-unique string in the form of a UUID.
std::string uniqueString() {
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    uint64_t high, low;
    {
        std::lock_guard<std::mutex> lock(mutex);
        high = generator();
        low = generator();
    }
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", unsigned(high >> 32), unsigned((high >> 16) & 0xFFFF),
                  unsigned(high & 0xFFFF), unsigned(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
    return text;
}

struct XMLDocument {
    xmlDocPtr doc = nullptr;
    ~XMLDocument() {
        if (doc) xmlFreeDoc(doc);
    }
};

// "prefix:name" of an element, or its bare name.
std::string qualifiedName(const xmlNode* node) {
    std::string name = reinterpret_cast<const char*>(node->name);
    if (node->ns && node->ns->prefix) return std::string(reinterpret_cast<const char*>(node->ns->prefix)) + ":" + name;
    return name;
}

// The text of an element and its descendants. Entity references are left out, never expanded: a disc's files come
// from outside and must not pull in other files or grow without bound.
void appendText(const xmlNode* node, std::string& text) {
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            if (child->content) text += reinterpret_cast<const char*>(child->content);
        } else if (child->type == XML_ELEMENT_NODE) {
            appendText(child, text);
        }
    }
}

const xmlNode* firstChildElement(const xmlNode* parent, std::string_view name) {
    for (const xmlNode* child = parent ? parent->children : nullptr; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE && qualifiedName(child) == name) return child;
    return nullptr;
}

}  // namespace

URL Media::resolveFileURL(const URL& url) {
    if (!url.isFileURL()) return url;
    const fs::path path = url.filePath();
    std::error_code error;
    fs::path resolved = fs::exists(fs::symlink_status(path, error)) ? fs::canonical(path, error) : fs::path();
    if (error || resolved.empty()) return url;
    if (resolved.lexically_normal() == path.lexically_normal()) return url;
    // This platform has no alias files: a path without links stays as it is.
    return URL::fileURL(resolved, url.hasDirectoryPath() ? std::optional<bool>(true) : std::nullopt);
}

bool Media::isDiscFolder(const URL& url) {
    if (!url.isFileURL()) return false;
    auto path = url.filePath();
    if (!path.has_filename()) path = path.parent_path();
    if (path.filename() != "BDMV") return false;
    std::error_code error;
    return fs::is_directory(path, error);
}

std::optional<URL> Media::discStreamURL(const URL& discFolder) {
    auto entries = listFolder(discFolder.filePath() / "STREAM");
    if (!entries) return std::nullopt;
    std::optional<fs::path> best;
    uint64_t bestSize = 0;
    for (const auto& entry : *entries) {
        auto attributes = FileManager::defaultManager().attributesOfItem(entry);
        if (!attributes || attributes->isDirectory) continue;
        // A later file replaces the kept one only when strictly larger: the first of equal sizes stays.
        if (!best || attributes->size > bestSize) {
            best = entry;
            bestSize = attributes->size;
        }
    }
    if (!best) return std::nullopt;
    return URL::fileURL(*best, false);
}

std::optional<std::string> Media::discTitle(const URL& discFolder) {
    const URL folder = resolveFileURL(discFolder);
    auto entries = listFolder(folder.filePath() / "META" / "DL");
    if (!entries) return std::nullopt;
    std::optional<fs::path> file;
    for (const auto& entry : *entries) {
        if (media_detail::lowered(entry.extension().string()) == ".xml") {
            file = entry;
            break;
        }
    }
    if (!file) return std::nullopt;
    // Disc files come from outside: no entity substitution, no DTD loading, no network access, no error output.
    XMLDocument xml;
    xml.doc = xmlReadFile(file->c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!xml.doc) return std::nullopt;
    const xmlNode* root = xmlDocGetRootElement(xml.doc);
    const xmlNode* discInfo = firstChildElement(root, "di:discinfo");
    const xmlNode* title = firstChildElement(discInfo, "di:title");
    const xmlNode* name = firstChildElement(title, "di:name");
    if (!name) return std::nullopt;
    std::string text;
    appendText(name, text);
    return text;
}

URL Media::temporaryBaseURL() {
    static const URL base = applicationSupportURL("Temp");
    return base;
}

std::optional<URL> Media::tempDirectory(const std::optional<std::string>& name) {
    URL folder;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (!tempDirectoryURL_) {
            URL candidate = temporaryBaseURL().appendingPathComponent(uniqueString(), true);
            if (!FileManager::defaultManager().createDirectory(candidate.filePath())) return std::nullopt;
            tempDirectoryURL_ = candidate;
        }
        folder = *tempDirectoryURL_;
    }
    if (!name) return folder;
    // A name is one path component below the media's folder, never a way out of it.
    if (name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos ||
        name->find('\0') != std::string::npos)
        return std::nullopt;
    URL sub = folder.appendingPathComponent(*name, true);
    if (!FileManager::defaultManager().createDirectory(sub.filePath())) return std::nullopt;
    return sub;
}

void Media::removeTempDirectory() {
    std::optional<URL> folder;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        folder = tempDirectoryURL_;
    }
    if (!folder) return;
    std::error_code error;
    fs::remove_all(folder->filePath(), error);
}

std::optional<URL> Media::localSubtitleURL(const URL& url) {
    if (url.isFileURL()) return resolveFileURL(url);
    auto files = NetworkServers::shared();
    if (!files || !files->hasClient(url)) return std::nullopt;
    const std::string name = url.lastPathComponent();
    if (name.empty() || name == "." || name == ".." || name == "/" || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return std::nullopt;
    auto folder = tempDirectory(std::string("remote"));
    if (!folder) return std::nullopt;
    const fs::path destination = folder->filePath() / name;
    if (destination.parent_path().lexically_normal() != folder->filePath().lexically_normal()) return std::nullopt;
    if (!files->downloadWaiting(url, destination)) {
        std::error_code error;
        fs::remove(destination, error);
        return std::nullopt;
    }
    std::error_code error;
    if (!fs::is_regular_file(destination, error)) return std::nullopt;
    return URL::fileURL(destination, false);
}

}  // namespace tavren
