#pragma once
// One opened FFmpeg-backed media: URL, format context (direct, or through the disk cache of network media), tracks
// with the main video and audio chosen, duration, start time, chapters, the slow-motion section and the loaded and
// seekable time ranges.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/engine/input/FFFormatContext.h"
#include "application/engine/input/FFTrack.h"
#include "application/media/MediaImpl.h"
#include "application/values/Time.h"

namespace tavren {

class FFGrowingFile;

// A format context that reads through the disk cache: it reports the ranges it holds and follows a main stream.
class FFCacheFormatContextProtocol : public FFFormatContextProtocol {
public:
    virtual void setLoadedRangeHandler(std::function<void(const std::vector<TimeRange>&)> handler) = 0;
    virtual void setMainStreamId(std::optional<int> streamIndex) = 0;
};

// What seeking asks of a disk-cached format context (the disk cache of network media implements it;
// the engine's seeks and close call it from the command queue and the closing thread).
class FFCacheSeekControl {
public:
    virtual ~FFCacheSeekControl() = default;
    // While set, reads go to the source and the cache is not filled.
    virtual void setIgnoreCache(bool ignore) = 0;
    // Stops the current read-ahead.
    virtual void stopReadAhead() = 0;
    // Starts read-ahead 0.3 s from now at the first byte after the read position that is not cached; a later call
    // supersedes an earlier one that has not started.
    virtual void scheduleReadAhead() = 0;
    // The player is closing.
    virtual void setQuitRequested() = 0;
};

struct SlowMotion {
    double rate = 1;
    std::optional<TimeRange> range;
};

class FFMovieAsset : public std::enable_shared_from_this<FFMovieAsset> {
public:
    // Opens and describes the media; none when no format context could be opened.
    static std::shared_ptr<FFMovieAsset> make(const platform::URL& url, const MediaOptions* userInfo, bool useCache);
    // The name FFmpeg probes a file the server library streams with: only the file's extension, never its address.
    static std::optional<platform::URL> streamProbeName(const platform::URL& url);
    // The cache context when `useCache` and the cache can open it, else a plain one; none when both fail.
    // A local AVI file is read through an FFGrowingFile (handed out through `growingFile`), so that one still being
    // written can be followed.
    static std::shared_ptr<FFFormatContextProtocol> makeFormatContext(
        const platform::URL& url, const MediaOptions* userInfo, bool useCache,
        std::shared_ptr<FFGrowingFile>* growingFile = nullptr);
    // The disk cache installs its opener here; until then every open is a plain one.
    using CacheContextFactory =
        std::function<std::shared_ptr<FFCacheFormatContextProtocol>(const platform::URL& url, const MediaOptions* userInfo)>;
    static void setCacheContextFactory(CacheContextFactory factory);
    static CacheContextFactory installedCacheContextFactory();

    const platform::URL& url() const { return url_; }
    const std::optional<MediaOptions>& userInfo() const { return userInfo_; }
    const std::string& title() const { return title_; }
    // The artist (else the album artist) and album tags of the container, else of its first audio stream (Ogg
    // keeps its comments there); empty when none or not UTF-8.
    const std::string& artist() const { return artist_; }
    const std::string& album() const { return album_; }
    const std::shared_ptr<FFFormatContextProtocol>& formatContext() const { return formatContext_; }
    AVFormatContext* avFormatContext() const { return formatContext_->avFormatContext(); }
    int64_t fileSize() const { return fileSize_; }
    // The local AVI file the playing context reads; none for other media.
    const std::shared_ptr<FFGrowingFile>& growingFile() const { return growingFile_; }
    int64_t bitRate() const { return bitRate_; }
    double startTime() const { return startTime_; }
    platform::Size encodedSize() const { return encodedSize_; }
    platform::Size naturalSize() const { return naturalSize_; }
    std::optional<float> preferredRate() const { return std::nullopt; }
    float preferredVolume() const { return 1.0f; }
    platform::AffineTransform preferredTransform() const { return preferredTransform_; }
    float fps() const { return fps_; }
    bool interlaced() const { return false; }
    double duration() const { return duration_.load(); }
    void setDuration(double seconds) { duration_.store(seconds); }

    std::vector<std::shared_ptr<FFTrack>> tracks() const;
    std::shared_ptr<FFTrack> mainVideoTrack() const;
    std::shared_ptr<FFTrack> mainAudioTrack() const;
    std::shared_ptr<FFTrack> mainTrack() const;
    const std::string& formatType() const { return formatType_; }
    bool isLive() const;
    bool isAudioFile() const { return isAudioFile_; }
    const std::optional<SlowMotion>& slowMotion() const { return slowMotion_; }
    const std::vector<Chapter>& chapters() const { return chapters_; }
    std::vector<std::shared_ptr<FFFormatContextProtocol>> additionalFormatContexts() const;
    const std::optional<std::string>& encoder() const { return encoder_; }

    void setLoadedRangeHandler(std::function<void()> handler);
    std::vector<TimeRange> loadedRanges() const;
    void setSeekableRangeHandler(std::function<void()> handler);
    std::vector<TimeRange> seekableRanges() const;

    // Opens another file (an external audio file) beside the media and adds its tracks; none when it cannot be
    // opened (the asset is then unchanged).
    std::optional<std::vector<std::shared_ptr<FFTrack>>> addExternalFile(const platform::URL& url);

    void enumerateAudioStreams(const std::function<void(AVStream*)>& block) const;
    void enumerateVideoStreams(const std::function<void(AVStream*)>& block) const;

private:
    FFMovieAsset() = default;
    void describe();
    void setLoadedRanges(std::vector<TimeRange> ranges);

    platform::URL url_;
    std::optional<MediaOptions> userInfo_;
    std::string title_;
    std::string artist_;
    std::string album_;
    std::shared_ptr<FFFormatContextProtocol> formatContext_;
    std::shared_ptr<FFGrowingFile> growingFile_;
    int64_t fileSize_ = 0;
    int64_t bitRate_ = 0;
    double startTime_ = 0;
    platform::Size encodedSize_, naturalSize_;
    platform::AffineTransform preferredTransform_;
    float fps_ = 0;
    std::atomic<double> duration_{0};
    std::string formatType_;
    bool isAudioFile_ = false;
    std::optional<SlowMotion> slowMotion_;
    std::vector<Chapter> chapters_;
    std::optional<std::string> encoder_;

    mutable std::mutex mutex_;  // tracks, main tracks, additional contexts, ranges and handlers
    std::vector<std::shared_ptr<FFTrack>> tracks_;
    std::shared_ptr<FFTrack> mainVideoTrack_, mainAudioTrack_;
    std::vector<std::shared_ptr<FFFormatContextProtocol>> additional_;
    std::function<void()> loadedRangeHandler_, seekableRangeHandler_;
    std::vector<TimeRange> loadedRanges_, seekableRanges_;
};

}  // namespace tavren
