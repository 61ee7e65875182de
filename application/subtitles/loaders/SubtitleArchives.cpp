#include "application/subtitles/loaders/SubtitleArchives.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <system_error>

#include <clocale>
#include <locale.h>
#include <unistd.h>

#include "platform/foundation/StringCompare.h"
#include "platform/foundation/StringEncoding.h"

extern "C" {
#include <archive.h>
#include <archive_entry.h>
}

namespace fs = std::filesystem;

namespace tavren {

namespace {

const std::vector<std::string>& nestedArchiveExtensions() {
    static const std::vector<std::string> list{"7z", "gz", "rar", "zip"};
    return list;
}

std::string lowerASCII(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Valid UTF-8 sequences are kept; every other byte becomes U+FFFD.
std::string validUTF8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        const auto b = static_cast<unsigned char>(in[i]);
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        bool ok = n > 0 && i + n <= in.size();
        for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
        if (ok && n == 2) ok = b >= 0xC2;
        if (ok && n == 3) {
            const auto b1 = static_cast<unsigned char>(in[i + 1]);
            ok = !(b == 0xE0 && b1 < 0xA0) && !(b == 0xED && b1 >= 0xA0);
        }
        if (ok && n == 4) {
            const auto b1 = static_cast<unsigned char>(in[i + 1]);
            ok = b <= 0xF4 && !(b == 0xF0 && b1 < 0x90) && !(b == 0xF4 && b1 >= 0x90);
        }
        if (ok) {
            out.append(in.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string extensionOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : lowerASCII(name.substr(dot + 1));
}

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

ArchivePtr newReader() {
    ArchivePtr a(archive_read_new());
    if (!a) return a;
    archive_read_support_filter_all(a.get());
    archive_read_support_format_all(a.get());
    // A gzip file of one subtitle is no archive format: its content is read as one raw entry.
    archive_read_support_format_raw(a.get());
    // Entry names that declare no encoding are UTF-8 (formats that do not take the option ignore it).
    archive_read_set_options(a.get(), "hdrcharset=UTF-8");
    return a;
}

struct Run {
    const std::vector<std::string>& extensions;
    std::vector<std::u16string> keywords;
    fs::path destination;
    UnarchiveLimits limits;
    size_t entries = 0;
    uint64_t totalBytes = 0;
    size_t extracted = 0;

    bool wanted(const std::string& name) const {
        if (std::find(extensions.begin(), extensions.end(), extensionOf(name)) == extensions.end()) return false;
        const std::u16string wide = platform::toUtf16(name);
        for (const auto& keyword : keywords)
            if (!keyword.empty() &&
                platform::containsString(wide, keyword,
                                         platform::caseInsensitiveCompare | platform::widthInsensitiveCompare))
                return false;
        return true;
    }

    // Reads the current entry's data, counted against the caps, into `sink`; false on an error or a cap.
    template <class Sink>
    bool readData(archive* a, Sink&& sink) {
        char buffer[64 * 1024];
        uint64_t entryBytes = 0;
        while (true) {
            const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
            if (n == 0) return true;
            if (n < 0) return false;
            entryBytes += uint64_t(n);
            totalBytes += uint64_t(n);
            if (entryBytes > limits.maximumEntryBytes || totalBytes > limits.maximumTotalBytes) return false;
            if (!sink(buffer, size_t(n))) return false;
        }
    }

    bool extract(archive* a, const std::string& name) {
        static std::atomic<unsigned> counter{0};
        const fs::path part =
            destination / (".tavren-part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // "x": a new file only, so nothing already there (a link planted beside it) is followed.
        FILE* file = std::fopen(part.c_str(), "wbx");
        if (!file) return false;
        const bool ok = readData(a, [&](const char* data, size_t n) { return std::fwrite(data, 1, n, file) == n; });
        const bool closed = std::fclose(file) == 0;
        std::error_code error;
        if (!ok || !closed) {
            fs::remove(part, error);
            return false;
        }
        fs::rename(part, destination / name, error);
        if (error) {
            fs::remove(part, error);
            return false;
        }
        ++extracted;
        return true;
    }

    bool process(archive* a, int depth, const std::string& archiveName) {
        while (true) {
            archive_entry* entry = nullptr;
            const int r = archive_read_next_header(a, &entry);
            if (r == ARCHIVE_EOF) return true;
            if (r < ARCHIVE_WARN) return false;
            if (++entries > limits.maximumEntries) return false;
            // A warning with no name: the name could not be read as UTF-8.
            if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry)) continue;
            std::string name;
            if (archive_format(a) == ARCHIVE_FORMAT_RAW) {
                // Only a compressed stream is a raw entry; plain bytes are no archive at all.
                if (archive_filter_count(a) < 2 || archive_filter_code(a, 0) == ARCHIVE_FILTER_NONE) return false;
                std::string stem = archiveName;
                const std::string ext = extensionOf(stem);
                if (ext == "gz" || ext == "bz2" || ext == "xz") stem.resize(stem.size() - ext.size() - 1);
                name = archiveEntryFileName(stem);
            } else {
                const char* path = archive_entry_pathname_utf8(entry);
                if (!path) path = archive_entry_pathname(entry);
                if (!path) continue;
                name = archiveEntryFileName(path);
            }
            if (name.empty()) continue;
            const std::string ext = extensionOf(name);
            const auto& nested = nestedArchiveExtensions();
            if (std::find(nested.begin(), nested.end(), ext) != nested.end() &&
                std::find(extensions.begin(), extensions.end(), ext) == extensions.end()) {
                if (depth >= limits.maximumDepth) return false;
                std::string bytes;
                if (!readData(a, [&](const char* data, size_t n) {
                        bytes.append(data, n);
                        return true;
                    }))
                    return false;
                ArchivePtr inner = newReader();
                if (!inner || archive_read_open_memory(inner.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return false;
                if (!process(inner.get(), depth + 1, name)) return false;
                continue;
            }
            if (!wanted(name)) continue;
            if (!extract(a, name)) return false;
        }
    }
};

// libarchive turns entry names into the thread's locale: a UTF-8 one, whatever the process runs in, so that names are
// read as UTF-8 (a name that is not is skipped).
class UTF8Names {
public:
    UTF8Names() {
        static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
        if (utf8) previous_ = uselocale(utf8);
    }
    ~UTF8Names() {
        if (previous_) uselocale(previous_);
    }
    UTF8Names(const UTF8Names&) = delete;
    UTF8Names& operator=(const UTF8Names&) = delete;

private:
    locale_t previous_ = locale_t(nullptr);
};

bool run(archive* a, const std::string& name, const std::vector<std::string>& extensions,
         const std::vector<std::string>& keywordsToIgnore, const fs::path& destination, const UnarchiveLimits& limits) {
    Run state{extensions, {}, destination, limits};
    for (const auto& keyword : keywordsToIgnore) state.keywords.push_back(platform::toUtf16(keyword));
    if (!state.process(a, 1, name)) return false;
    return state.extracted > 0;
}

}  // namespace

std::string archiveEntryFileName(std::string_view entryPath) {
    const size_t slash = entryPath.find_last_of("/\\");
    std::string name = validUTF8(slash == std::string_view::npos ? entryPath : entryPath.substr(slash + 1));
    if (name.empty() || name[0] == '.' || name.find('\0') != std::string::npos) return {};
    return name;
}

bool unarchiveSubtitles(const fs::path& archivePath, const std::vector<std::string>& extensions,
                        const std::vector<std::string>& keywordsToIgnore, const fs::path& destination,
                        const UnarchiveLimits& limits) {
    UTF8Names names;
    ArchivePtr a = newReader();
    if (!a || archive_read_open_filename(a.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) return false;
    return run(a.get(), archivePath.filename().string(), extensions, keywordsToIgnore, destination, limits);
}

bool unarchiveSubtitlesFromMemory(std::string_view bytes, const std::string& name,
                                  const std::vector<std::string>& extensions,
                                  const std::vector<std::string>& keywordsToIgnore, const fs::path& destination,
                                  const UnarchiveLimits& limits) {
    UTF8Names names;
    ArchivePtr a = newReader();
    if (!a || archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return false;
    return run(a.get(), name, extensions, keywordsToIgnore, destination, limits);
}

}  // namespace tavren
