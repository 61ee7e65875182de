/*
 * Converts between segment names and their kind and number, decides which names belong to a
 * presentation, and makes the private folders for such files. parse and segmentName are the two
 * directions of one format, six digits between a prefix and a suffix, so a change to one has to be
 * made in the other.
 */
#include "application/airplay/hls/HLSFileCatalog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "application/foundation/SupportFolders.h"

namespace tavren {

const std::set<std::string, std::less<>>& HLSFileCatalog::fixedFileNames() {
    static const std::set<std::string, std::less<>> names = {
        "master.m3u8",    "video.m3u8",         "video-sdr.m3u8", "audio.m3u8",
        "subtitle.m3u8",  "video-init.mp4",     "video-sdr-init.mp4", "audio-init.mp4"};
    return names;
}

std::string_view HLSFileCatalog::kindName(HLSFileKind kind) {
    switch (kind) {
    case HLSFileKind::video: return "video";
    case HLSFileKind::videoSDR: return "video-sdr";
    case HLSFileKind::audio: return "audio";
    case HLSFileKind::subtitle: return "subtitle";
    }
    return "video";
}

std::optional<HLSFileCatalog::Segment> HLSFileCatalog::parse(std::string_view name) {
    struct Form { std::string_view prefix; std::string_view suffix; HLSFileKind kind; };
    static constexpr Form forms[] = {{"video-sdr-", ".m4s", HLSFileKind::videoSDR},
                                     {"video-", ".m4s", HLSFileKind::video},
                                     {"audio-", ".m4s", HLSFileKind::audio},
                                     {"subtitle-", ".vtt", HLSFileKind::subtitle}};
    for (const Form& f : forms) {
        // The exact length keeps the kinds apart: "video-sdr-000012.m4s" has 20 characters where
        // the "video-" form asks for 16. It also limits the number to 999999, so value cannot
        // overflow.
        if (name.size() != f.prefix.size() + 6 + f.suffix.size()) continue;
        if (!name.starts_with(f.prefix) || !name.ends_with(f.suffix)) continue;
        std::string_view digits = name.substr(f.prefix.size(), 6);
        int64_t value = 0;
        bool ok = true;
        for (char c : digits) {
            if (c < '0' || c > '9') { ok = false; break; }
            value = value * 10 + (c - '0');
        }
        if (ok) return Segment{f.kind, value};
    }
    return std::nullopt;
}

bool HLSFileCatalog::isPresentationFile(std::string_view name) {
    return fixedFileNames().count(name) > 0 || parse(name).has_value();
}

std::string HLSFileCatalog::segmentName(HLSFileKind kind, int64_t index) {
    char digits[32];
    // Pads to six digits, the width parse asks for, so names from 0 to 999999 can be read back.
    std::snprintf(digits, sizeof digits, "%06lld", static_cast<long long>(index));
    return std::string(kindName(kind)) + "-" + digits + (kind == HLSFileKind::subtitle ? ".vtt" : ".m4s");
}

std::string airPlayDirectoryPath() {
    static const std::string path = applicationSupportURL("airplay").path();
    return path;
}

bool createPrivateDirectories(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    if (path.empty()) {
        error = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    std::filesystem::path partial;
    for (const auto& component : path) {
        partial /= component;
        // An existing component is accepted whatever it is; the check after the loop decides
        // whether the last one is a folder. Parents that exist keep their permissions.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            error = std::error_code(errno, std::generic_category());
            return false;
        }
    }
    struct stat st{};
    // lstat looks at the entry itself, so a symbolic link in the last place is refused even if it
    // leads to a folder.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    if ((st.st_mode & 0077) != 0 && st.st_uid == ::geteuid()) ::chmod(path.c_str(), 0700);
    return true;
}

}  // namespace tavren
