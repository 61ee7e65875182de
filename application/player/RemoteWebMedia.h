#pragma once
// What the media layer knows of a resolved web page: its formats and subtitle files, the choice of a format by the
// preferred video quality, the resolver seam through which pages are resolved (the remote sources install the real
// resolver; without one every URL is played as it is), and the process-wide table of fragmented formats.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/values/MediaValues.h"
#include "platform/foundation/URL.h"
#include "platform/graphics/Geometry.h"

namespace tavren {

struct RemoteMediaSubtitle {
    std::string lang;
    std::string ext;
    platform::URL url;
};

struct RemoteWebMediaFormat {
    std::optional<platform::URL> resolvedURL;
    std::optional<platform::URL> additionalAudioURL;
    std::optional<std::string> ext;
    std::optional<std::string> desc;
    std::optional<platform::Size> size;
    std::optional<std::map<std::string, std::string>> headers;

    // The quality the user sees ("720p"): a resolution named in the description, else the one the size matches,
    // else "<shorter side>p"; "?" without either.
    std::string qualityTitle() const;
    // What the extraction tool tells of the format beyond its address (menus show them; the tool's order uses them).
    enum class Type { video, videoNoAudio, audio };
    std::optional<std::string> bitrate;
    std::optional<Type> type;
    std::optional<std::string> codec;
    std::optional<double> fps;
    std::optional<double> quality;
    std::optional<std::vector<platform::URL>> fragments;
    int64_t point = 0;
};

struct RemoteWebMedia {
    std::optional<platform::URL> webURL;
    std::optional<std::string> title;
    bool isLive = false;
    std::vector<RemoteWebMediaFormat> formats;
    std::optional<std::vector<RemoteMediaSubtitle>> subtitles;
    std::optional<platform::URL> hlsURL;

    // The page's live flag when its host belongs to the live-streaming site treated specially; false otherwise.
    bool isLiveStreamHost() const;
    // The domain that isLiveStreamHost looks for in a host (a plain substring test).
    static std::string liveStreamDomain();
    static void setLiveStreamDomain(std::string domain);

    // The first format matching, in seven passes, an "mp4" extension and then any extension, by description
    // (containing the label, any case) or by size (the larger side equal to, then at least, the width); the first
    // format when no pass matches; none for a page without formats.
    std::optional<RemoteWebMediaFormat> formatForQuality(std::string_view label, double width) const;
    // The format for a quality setting: a resolution through formatForQuality with its label and width; auto and
    // highest the largest sized format, lowest the smallest (below 9999 pixels); none when nothing qualifies.
    std::optional<RemoteWebMediaFormat> formatForVideoQuality(VideoQuality quality) const;
};

// The label and width of a resolution quality ("1080p", 1920); none for auto, highest and lowest.
std::optional<std::pair<std::string, double>> qualityLabelAndWidth(VideoQuality quality);

// Resolves web pages into playable formats. Outcomes come on the resolver's own threads: any number of
// willUpdateBinary / didUpdateBinary, then exactly one completed or failed.
class RemoteURLResolver {
public:
    struct Outcome {
        enum class Kind { willUpdateBinary, didUpdateBinary, completed, failed };
        Kind kind;
        std::optional<RemoteWebMedia> media;  // completed
        std::exception_ptr error;             // failed
    };
    using OutcomeHandler = std::function<void(const Outcome&)>;

    virtual ~RemoteURLResolver() = default;
    // Starts an extraction when an extractor accepts the URL and answers true; false when none does (the caller then
    // plays the URL itself).
    virtual bool resolve(const platform::URL& url, OutcomeHandler handler) = 0;
    // Whether a tool is there to read web pages (an open of a page that turns out to be no film says why not).
    virtual bool canReadPages() const { return true; }

    // The installed resolver, or none: every URL is then played directly.
    static std::shared_ptr<RemoteURLResolver> shared();
    static void setShared(std::shared_ptr<RemoteURLResolver> resolver);
    // The page of a URL played as it is: one format whose resolved URL is the URL.
    static RemoteWebMedia directPage(const platform::URL& url);
};

// Fragment key (the host of a "tavren-fragments" URL) → the format whose fragments that URL stands for. Every access
// is exclusive.
class RemoteFileDictionary {
public:
    static RemoteFileDictionary& shared();
    void set(const std::string& key, const RemoteWebMediaFormat& format);
    std::optional<RemoteWebMediaFormat> get(const std::string& key) const;
    void remove(const std::string& key);

    static constexpr const char* fragmentsScheme = "tavren-fragments";

private:
    mutable std::mutex mutex_;
    std::map<std::string, RemoteWebMediaFormat> formats_;
};

}  // namespace tavren
