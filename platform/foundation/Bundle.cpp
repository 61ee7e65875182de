#include "platform/foundation/Bundle.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Unicode.h"

#ifndef TAVREN_RESOURCES_DIR
#define TAVREN_RESOURCES_DIR ""
#endif
#ifndef TAVREN_VERSION
#define TAVREN_VERSION "0.1"
#endif

namespace platform {
namespace fs = std::filesystem;

namespace {
fs::path executableDirectory() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

fs::path findResources() {
    if (const char* env = std::getenv("TAVREN_RESOURCES_DIR"); env && *env) return fs::path(env);
    fs::path exeDir = executableDirectory();
    if (!exeDir.empty()) {
        for (const fs::path& candidate : {exeDir / "resources", exeDir / ".." / "share" / "tavren" / "resources"}) {
            std::error_code ec;
            if (fs::is_directory(candidate, ec)) return candidate.lexically_normal();
        }
    }
    return fs::path(TAVREN_RESOURCES_DIR);
}

// Candidate language folders from a locale value such as "de_DE.UTF-8" or "pt_BR:pt".
void addLanguages(std::vector<std::string>& out, const char* value) {
    if (!value || !*value) return;
    std::string list(value);
    size_t start = 0;
    while (start <= list.size()) {
        size_t colon = list.find(':', start);
        std::string item = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        start = colon == std::string::npos ? list.size() + 1 : colon + 1;
        item = item.substr(0, item.find_first_of(".@"));
        if (item.empty() || item == "C" || item == "POSIX") continue;
        out.push_back(item);
        if (auto underscore = item.find('_'); underscore != std::string::npos) out.push_back(item.substr(0, underscore));
    }
}
}  // namespace

struct Bundle::Impl {
    mutable std::mutex mutex;
    fs::path resources = findResources();
    std::map<std::string, std::map<std::string, std::string>> registered;
    mutable std::map<std::string, std::map<std::string, std::string>> loaded;  // table → entries from files
    mutable std::optional<std::string> language;
    mutable std::optional<PlistDictionary> info;

    std::string languageLocked() const {
        if (language) return *language;
        std::vector<std::string> candidates;
        for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) addLanguages(candidates, std::getenv(var));
        language = "en";
        for (const auto& c : candidates) {
            std::error_code ec;
            if (fs::is_directory(resources / (c + ".lproj"), ec)) {
                language = c;
                break;
            }
        }
        return *language;
    }

    const std::map<std::string, std::string>& tableLocked(const std::string& table) const {
        auto it = loaded.find(table);
        if (it != loaded.end()) return it->second;
        // The base tables first, then the chosen language over them, so a key missing in a translation falls back
        // to the English text.
        std::map<std::string, std::string> entries;
        std::vector<std::string> folders{"Base", "en"};
        std::string lang = languageLocked();
        if (lang != "en" && lang != "Base") folders.push_back(lang);
        for (const std::string& folder : folders) {
            fs::path file = resources / (folder + ".lproj") / (table + ".strings");
            std::error_code ec;
            auto text = FileManager::defaultManager().readFile(file, &ec);
            if (!text) continue;
            std::string_view body(*text);
            if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
            std::map<std::string, std::string> found;
            if (body.starts_with("bplist00") || body.starts_with("<?xml") || body.starts_with("<plist")) {
                try {
                    PlistValue v = PropertyListSerialization::read(body);
                    if (const auto* dict = v.asDictionary())
                        for (const auto& [k, value] : *dict)
                            if (const auto* s = value.asString()) found.emplace(k, *s);
                } catch (const PropertyListError& e) {
                    std::fprintf(stderr, "Bundle: string table %s is unreadable: %s\n", file.c_str(), e.what());
                }
            } else {
                std::string error;
                found = parseStringsFile(body, &error);
                if (!error.empty()) std::fprintf(stderr, "Bundle: string table %s: %s\n", file.c_str(), error.c_str());
            }
            for (auto& [k, v] : found) entries.insert_or_assign(k, std::move(v));
        }
        return loaded.emplace(table, std::move(entries)).first->second;
    }
};

Bundle::Bundle() : impl_(std::make_unique<Impl>()) {}
Bundle::~Bundle() = default;

Bundle& Bundle::main() {
    static auto* bundle = new Bundle();
    return *bundle;
}

PlistDictionary Bundle::infoDictionary() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->info) {
        PlistDictionary info{
            {"CFBundleName", PlistValue("Tavren")},
            {"CFBundleDisplayName", PlistValue("Tavren")},
            {"CFBundleIdentifier", PlistValue("com.tavren.Tavren")},
            {"CFBundleShortVersionString", PlistValue(TAVREN_VERSION)},
            {"CFBundleVersion", PlistValue(TAVREN_VERSION)},
            {"CFBundleDevelopmentRegion", PlistValue("en")},
        };
        fs::path file = impl_->resources / "Info.plist";
        std::error_code ec;
        if (fs::exists(file, ec)) {
            try {
                PlistValue extra = PropertyListSerialization::readFile(file);
                if (const auto* dict = extra.asDictionary())
                    for (const auto& [k, v] : *dict) info.insert_or_assign(k, v);
            } catch (const PropertyListError& e) {
                std::fprintf(stderr, "Bundle: %s is unreadable: %s\n", file.c_str(), e.what());
            }
        }
        impl_->info = std::move(info);
    }
    return *impl_->info;
}

std::optional<PlistValue> Bundle::objectForInfoDictionaryKey(const std::string& key) const {
    auto info = infoDictionary();
    auto it = info.find(key);
    if (it == info.end()) return std::nullopt;
    return it->second;
}

namespace {
std::string infoText(const Bundle& bundle, const std::string& key, const std::string& fallback) {
    auto v = bundle.objectForInfoDictionaryKey(key);
    return v && v->asString() ? *v->asString() : fallback;
}
}  // namespace

std::string Bundle::name() const { return infoText(*this, "CFBundleName", "Tavren"); }
std::string Bundle::identifier() const { return infoText(*this, "CFBundleIdentifier", "com.tavren.Tavren"); }
std::string Bundle::version() const { return infoText(*this, "CFBundleShortVersionString", TAVREN_VERSION); }

fs::path Bundle::resourcesDirectory() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->resources;
}

void Bundle::setResourcesDirectory(const fs::path& directory) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->resources = directory;
    impl_->loaded.clear();
    impl_->language.reset();
    impl_->info.reset();
}

std::optional<fs::path> Bundle::pathForResource(const std::string& name, const std::string& extension,
                                                const std::string& subdirectory) const {
    fs::path base = resourcesDirectory();
    if (!subdirectory.empty()) base /= subdirectory;
    fs::path file = base / (extension.empty() ? name : name + "." + extension);
    // A name may not climb out of the resources folder.
    fs::path relative = file.lexically_normal().lexically_relative(resourcesDirectory().lexically_normal());
    if (relative.empty() || *relative.begin() == "..") return std::nullopt;
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    return file;
}

std::string Bundle::localizedString(const std::string& key, const std::string& value, const std::string& table) const {
    const std::string name = table.empty() ? std::string("Localizable") : table;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (auto it = impl_->registered.find(name); it != impl_->registered.end()) {
        if (auto entry = it->second.find(key); entry != it->second.end()) return entry->second;
    }
    const auto& entries = impl_->tableLocked(name);
    if (auto entry = entries.find(key); entry != entries.end()) return entry->second;
    return value.empty() ? key : value;
}

void Bundle::registerStringTable(const std::string& table, const std::map<std::string, std::string>& strings) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto& target = impl_->registered[table.empty() ? std::string("Localizable") : table];
    for (const auto& [k, v] : strings) target.insert_or_assign(k, v);
}

std::string Bundle::preferredLocalization() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->languageLocked();
}

std::map<std::string, std::string> Bundle::parseStringsFile(std::string_view text, std::string* error) {
    std::map<std::string, std::string> out;
    size_t i = 0;
    int line = 1;
    auto failAt = [&](const std::string& what) {
        if (error) *error = "line " + std::to_string(line) + ": " + what;
        return out;
    };
    auto skipSpace = [&]() -> bool {
        for (;;) {
            while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
                if (text[i] == '\n') ++line;
                ++i;
            }
            if (text.substr(i).starts_with("/*")) {
                size_t end = text.find("*/", i + 2);
                if (end == std::string_view::npos) return false;
                for (size_t k = i; k < end; ++k)
                    if (text[k] == '\n') ++line;
                i = end + 2;
            } else if (text.substr(i).starts_with("//")) {
                while (i < text.size() && text[i] != '\n') ++i;
            } else {
                return true;
            }
        }
    };
    auto readString = [&](std::string& result) -> bool {
        result.clear();
        if (i < text.size() && text[i] == '"') {
            ++i;
            uint32_t pendingHigh = 0;
            while (i < text.size() && text[i] != '"') {
                char c = text[i++];
                if (c == '\n') ++line;
                if (c != '\\') {
                    result.push_back(c);
                    continue;
                }
                if (i >= text.size()) return false;
                char e = text[i++];
                switch (e) {
                    case 'n': result.push_back('\n'); break;
                    case 't': result.push_back('\t'); break;
                    case 'r': result.push_back('\r'); break;
                    case 'u':
                    case 'U': {
                        if (i + 4 > text.size()) return false;
                        uint32_t cp = 0;
                        for (int k = 0; k < 4; ++k) {
                            char h = text[i++];
                            int d = std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
                                    : std::isxdigit(static_cast<unsigned char>(h)) ? std::tolower(h) - 'a' + 10 : -1;
                            if (d < 0) return false;
                            cp = cp * 16 + static_cast<uint32_t>(d);
                        }
                        if (isHighSurrogate(cp)) {
                            pendingHigh = cp;
                            continue;
                        }
                        if (isLowSurrogate(cp)) {
                            if (!pendingHigh) return false;
                            cp = joinSurrogates(pendingHigh, cp);
                        }
                        appendUtf8(result, cp);
                        break;
                    }
                    default: result.push_back(e); break;  // \" \\ and the rest stand for themselves
                }
                pendingHigh = 0;
            }
            if (i >= text.size()) return false;
            ++i;
            return true;
        }
        // Unquoted words (letters, digits, _ . $ : / -).
        size_t start = i;
        while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || std::string_view("_.$:/-").find(text[i]) != std::string_view::npos))
            ++i;
        result = std::string(text.substr(start, i - start));
        return i > start;
    };
    for (;;) {
        if (!skipSpace()) return failAt("unterminated comment");
        if (i >= text.size()) break;
        std::string key, value;
        if (!readString(key)) return failAt("expected a key");
        if (!skipSpace()) return failAt("unterminated comment");
        if (i < text.size() && text[i] == ';') {  // "key"; means the key stands for itself
            ++i;
            out.insert_or_assign(key, key);
            continue;
        }
        if (i >= text.size() || text[i] != '=') return failAt("expected '='");
        ++i;
        if (!skipSpace()) return failAt("unterminated comment");
        if (!readString(value)) return failAt("expected a value");
        if (!skipSpace()) return failAt("unterminated comment");
        if (i >= text.size() || text[i] != ';') return failAt("expected ';'");
        ++i;
        out.insert_or_assign(std::move(key), std::move(value));
    }
    return out;
}

}  // namespace platform
