#pragma once
// The file names of an HLS presentation: the fixed playlists and initialisation segments, and the numbered media and
// subtitle segments ("video-000012.m4s", "subtitle-000003.vtt"). The local HTTP server serves no other name.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

namespace tavren {

enum class HLSFileKind { video, videoSDR, audio, subtitle };

struct HLSFileCatalog {
    struct Segment {
        HLSFileKind kind;
        int64_t index;
        friend bool operator==(const Segment&, const Segment&) = default;
    };
    // "master.m3u8", "video.m3u8", "video-sdr.m3u8", "audio.m3u8", "subtitle.m3u8", "video-init.mp4",
    // "video-sdr-init.mp4", "audio-init.mp4".
    static const std::set<std::string, std::less<>>& fixedFileNames();
    // The kind and number of a segment name; nothing for any other name.
    static std::optional<Segment> parse(std::string_view name);
    // fixedFileNames or parse: a name the presentation can hold.
    static bool isPresentationFile(std::string_view name);
    static std::string segmentName(HLSFileKind kind, int64_t index);
    static std::string_view kindName(HLSFileKind kind);
};

// The folder of the application's AirPlay files: the support folder plus "airplay" (not created here).
std::string airPlayDirectoryPath();

// Creates a folder that only the user may enter (0700), with any missing parent made the same way; an existing one
// is narrowed to 0700. The AirPlay folders hold the presentations of what the user plays and the logs of it. False
// (with the error) when the folder cannot be made.
bool createPrivateDirectories(const std::filesystem::path& path, std::error_code& error);

}  // namespace tavren
