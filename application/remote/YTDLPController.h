#pragma once
// Web pages resolved through yt-dlp: the tool's JSON description of a page mapped into formats and subtitles, and the
// resolver that runs the installed tool for http and https pages. The tool that runs is the one in the support
// folder's "yt-dlp" ("yt-dlp_macos"), checked before each run; without one and without a signing key to install one,
// the desktop's own "yt-dlp" on the system's path (installed and kept up to date by the package manager, which
// verified it) runs instead. The player never asks a tool to update itself and never downloads code unchecked, so
// without any tool every page plays as it is. Extractions run one at a time, each with its own address,
// output and handler, and a run past its time-out is killed.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/player/RemoteWebMedia.h"
#include "application/remote/YTDLPInstaller.h"
#include "platform/dispatch/Dispatch.h"

namespace tavren {

// Sites whose pages the tools read by rules of their own. A host belongs to a site's domain when it is the domain or
// ends with "." and the domain (a host "notted.com" is not of "ted.com").
// - The lecture-video site: each talk lists dozens of subtitle languages, so its pages run without "--all-subs" (the
//   player asks for none of them at once), and its "hls…" formats only repeat the downloads it also lists.
// - A web portal's video service whose "m3u8…" playlists are bound to the tool's own session and expire before the
//   player reads them: its HLS formats are left out.
inline constexpr std::string_view lectureVideoSiteDomain = "ted.com";
inline constexpr std::string_view portalVideoServiceDomain = "youku.com";
bool hostIsInDomain(const platform::URL& url, std::string_view domain);

// The mapping of the tool's JSON description (as text) of the page at pageURL; none when the text is no JSON object
// or no format is usable.
std::optional<RemoteWebMedia> remoteWebMediaFromToolJSON(std::string_view json, const platform::URL& pageURL);
// The codec of the tool's codec text: its first piece lower-cased, "avc…" as "h264", "…av01" as "av1".
std::optional<std::string> normalizedToolCodec(const std::optional<std::string>& codec);
// The codec preference list of both tools' order: a codec's place is that of the first entry it begins with.
const std::vector<std::string>& toolCodecPreference();
// Whether format a goes before format b in the tool's list (size, frame rate, type, quality, extension, codec).
bool toolFormatPrecedes(const RemoteWebMediaFormat& a, const RemoteWebMediaFormat& b);

class YTDLPController : public RemoteURLResolver, public std::enable_shared_from_this<YTDLPController> {
public:
    // The installed tool (the support folder's "yt-dlp/yt-dlp_macos"), or another program given by a test.
    explicit YTDLPController(std::optional<std::filesystem::path> tool = std::nullopt);
    static std::filesystem::path toolFolder();
    static std::filesystem::path installedToolPath();
    const std::filesystem::path& toolPath() const { return tool_; }
    // A tool file counts when it is larger than 1 MiB.
    static bool isValidTool(const std::filesystem::path& path);
    // Pages of http and https addresses.
    static bool canExtract(const platform::URL& url);

    bool resolve(const platform::URL& url, OutcomeHandler handler) override;
    bool canReadPages() const override;
    // The first executable "yt-dlp" in the folders of the PATH environment variable (absolute folders only).
    static std::optional<std::filesystem::path> systemToolPath();

    // The arguments of one run on a page (forced: the tool's first format, after it said the requested one is not
    // available).
    static std::vector<std::string> argumentsFor(const platform::URL& url, bool forcedFormat);
    // The child's whole environment.
    static std::vector<std::string> environment();
    void setTimeout(double seconds) { timeoutSeconds_ = seconds; }

    // Runs the tool on the page (blocking; once more with "-f0" when the requested format is not available, and once
    // more after a verified update when the tool asks for one): the page's record, or none.
    // With `systemTool` that program runs as the package manager installed it (no check of its own, no update).
    std::optional<RemoteWebMedia> extract(const platform::URL& url, const OutcomeHandler& handler = nullptr,
                                          const std::optional<std::filesystem::path>& systemTool = std::nullopt);

    // Where installation looks for the tool and its signature (the settings unless a test sets them).
    void setInstallSettings(YTDLPInstallSettings settings);
    YTDLPInstallSettings installSettings() const;
    static std::filesystem::path checkFilePath();
    // The check the product runs when it makes its controller: on a global background queue, installs the tool when
    // it is missing or updates it when the last check is 48 h old, through the verified download (nothing without a
    // signing key). Extractions asked for meanwhile wait for it.
    void checkToolInBackground();

private:
    // Installs or updates the tool through the verified download, telling the handler; true when a tool is usable.
    bool prepareTool(const OutcomeHandler& handler, bool forceUpdate);

    std::filesystem::path tool_;
    bool checksToolSize_ = true;
    std::mutex prepareMutex_;  // one installation or update at a time; extractions wait for it
    mutable std::mutex settingsMutex_;
    std::optional<YTDLPInstallSettings> settings_;
    std::atomic<int64_t> lastUpdate_{0};  // steady-clock seconds of this process's last update; 0: none
    std::shared_ptr<platform::DispatchQueue> queue_;
    std::atomic<double> timeoutSeconds_{120};
};

}  // namespace tavren
