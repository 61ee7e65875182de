#pragma once
// The older extractor over youtube-dl, beside the yt-dlp one and sharing its parts (the tool runner, the update
// throttle, the JSON readers): its own tool folder ("youtube-dl" in the support folder), check file and mapping of
// the tool's JSON (its own order and filter of formats). The tool arrives only as the pinned release tarball: its
// SHA-256 (written here; a setting for tests) is checked before anything is unpacked, tar runs with an argument list
// (no shell) into a private folder, only the one member "youtube-dl/youtube-dl" is taken and it must be a plain file;
// a tarball naming a path outside its folder is refused. The tool's own self-update is never run: an update is the
// verified tarball again. Without a verified tool a page plays as it is. Nothing in the product creates one.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/player/RemoteWebMedia.h"
#include "platform/dispatch/Dispatch.h"

namespace tavren {

// The mapping of youtube-dl's JSON description of a page: formats ordered and filtered as that tool's controller does
// (video-only formats kept only before the first other format; the first audio format is the additional audio), no
// fragmented formats, no live flag, no HLS address; web addresses only.
std::optional<RemoteWebMedia> remoteWebMediaFromYouTubeDLJSON(std::string_view json, const platform::URL& pageURL);

struct YouTubeDLInstallSettings {
    std::string tarballURL;     // the release tarball
    std::string tarballSHA256;  // lower-case hex; the tarball is unpacked only when it matches
    static constexpr const char* tarballKey = "Tavren_youtubeDLTarballURL";
    static constexpr const char* sha256Key = "Tavren_youtubeDLTarballSHA256";
    // The pinned release and its digest, unless the settings name others (tests).
    static YouTubeDLInstallSettings fromUserDefaults();
};

class YouTubeDLController : public RemoteURLResolver, public std::enable_shared_from_this<YouTubeDLController> {
public:
    static constexpr const char* pinnedTarballURL =
        "https://mirrors.kernel.org/youtube-dl/youtube-dl-2020.09.20.tar.gz";
    static constexpr const char* pinnedTarballSHA256 =
        "0000000000000000000000000000000000000000000000000000000000000000";

    YouTubeDLController();
    static std::filesystem::path toolFolder();
    static std::filesystem::path toolPath();
    static std::filesystem::path checkFilePath();
    static std::filesystem::path tarballPath();
    static bool canExtract(const platform::URL& url);

    void setInstallSettings(YouTubeDLInstallSettings settings);
    // Downloads the tarball, checks its digest and unpacks the tool into place. True when a verified tool is there;
    // otherwise `why` says what failed and any tool already there is left as it was.
    bool installFromTarball(std::string& why);
    // The arguments of one run (never "-U"; the page after "--").
    static std::vector<std::string> argumentsFor(const platform::URL& url, bool forcedFormat);

    bool resolve(const platform::URL& url, OutcomeHandler handler) override;
    std::optional<RemoteWebMedia> extract(const platform::URL& url);

private:
    YouTubeDLInstallSettings installSettings() const;
    bool toolIsVerified() const;

    mutable std::mutex mutex_;
    std::optional<YouTubeDLInstallSettings> settings_;
    std::shared_ptr<platform::DispatchQueue> queue_;
};

}  // namespace tavren
