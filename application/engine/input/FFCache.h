#pragma once
// The disk cache of network media. A network file is demultiplexed from segment files on disk that a read-ahead
// filler downloads ahead of the read position; seeks back into downloaded bytes never touch the network again.
//
// - `FFCacheFolder`: this process's folder under "$XDG_DATA_HOME/Tavren/cache/", held by a lock so that a second
//   player never deletes it; stale folders of players that are gone are swept at the first use.
// - `FFCacheInternal`: where the bytes come from (FFmpeg's protocol layer, with the open's headers, protocol
//   whitelist, cancel and time-outs, reconnecting after a dropped connection).
// - `FFCache`: the segments, the size limit (segments farthest from the read position go first; read-ahead holds
//   when it is half the limit ahead), the filler thread and the tracking reader behind FFmpeg's custom I/O.
// - `FFCacheFormatContext`: a format context read through the cache that reports its loaded time ranges.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "application/engine/input/FFFormatContext.h"
#include "application/engine/input/FFMovieAsset.h"
#include "application/engine/input/NetworkServers.h"

namespace tavren {

// The size limit of the cache: a setting (2 GiB unless changed), never more than half the free space of the disk
// that holds the cache folder.
struct FFCacheSettings {
    static constexpr int64_t defaultSizeLimit = int64_t(2) << 30;
    static int64_t sizeLimit();
    // Values below one chunk (512 KiB) are raised to it.
    static void setSizeLimit(int64_t bytes);
    // The limit in force for a cache whose segments live in `folder`: the one an open carries when given (raised to
    // one chunk), else the setting.
    static int64_t effectiveSizeLimit(const std::filesystem::path& folder, std::optional<int64_t> given = std::nullopt);
    static constexpr int64_t chunkSize = 512 * 1024;
};

class FFCacheFolder {
public:
    // "$XDG_DATA_HOME/Tavren/cache".
    static std::filesystem::path root();
    // This process's folder (created and locked at the first call; folders of processes that are gone, and stray
    // UUID-named files, are deleted then). None when it cannot be created.
    static std::optional<std::filesystem::path> processFolder();
    // Deletes the stale folders under `root` (UUID-named real folders whose lock nobody holds: their UUID-named
    // regular files, their lock file, then the folder) and UUID-named regular files at its top; never follows a
    // link and never touches anything else. `keep` is left alone.
    static void sweep(const std::filesystem::path& root, const std::filesystem::path& keep);
    // A new UUID-named folder under `root`, already locked when it appears under that name (it is made and locked
    // under a name no sweep touches, then renamed), so that another player's sweep can never take it for a stale
    // one. The folder and the open lock file's descriptor; none when it cannot be made.
    static std::optional<std::pair<std::filesystem::path, int>> makeLockedFolder(const std::filesystem::path& root);
    static std::string makeUUID();
    static bool isUUID(const std::string& name);
    static constexpr const char* lockFileName = ".lock";
};

// A byte source of a remote file.
class FFCacheInternal {
public:
    virtual ~FFCacheInternal() = default;
    // Connects; false when the file cannot be read.
    virtual bool open() = 0;
    // Size in bytes; −1 when unknown.
    virtual int64_t assetFileSize() const = 0;
    // Reads up to `size` bytes at `offset`: the count, 0 at the end, or a negative FFmpeg error. Serialised.
    virtual int read(uint8_t* buffer, int64_t offset, int size) = 0;
    // Ends a read in progress, and every later one, with an error; from any thread.
    virtual void cancel() = 0;
};

// Bytes through FFmpeg's protocol layer.
class FFCacheInternal_FFmpeg : public FFCacheInternal {
public:
    FFCacheInternal_FFmpeg(const platform::URL& url, const MediaOptions* userInfo);
    ~FFCacheInternal_FFmpeg() override;
    bool open() override;
    int64_t assetFileSize() const override { return fileSize_; }
    int read(uint8_t* buffer, int64_t offset, int size) override;
    void cancel() override { interrupt_.cancelled.store(true); }

private:
    bool connect(int64_t offset);
    void close();
    // After a seek: whether the protocol's own place (where the server said its part begins) is where the reader
    // stands. Protocols that keep no place of their own always agree.
    bool protocolAgrees() const;
    // Marks the source as answering with wrong parts and gives the error of that (told to an open on this thread).
    int wrongPart();

    platform::URL url_;
    std::optional<MediaOptions> userInfo_;
    FFFormatContext::Interrupt interrupt_;
    std::mutex mutex_;  // the protocol context and its position
    struct AVIOContext* io_ = nullptr;
    int64_t position_ = 0;
    int64_t fileSize_ = -1;
    bool overWeb_ = false;    // read by FFmpeg's web reader (http, https)
    bool wrongPart_ = false;  // the server answered a range with another part: every later read fails at once
};

// Bytes through the server library's own reader of a file it streams (saved SMB and SFTP servers).
// The server library's reads may wait on a server that stopped answering until its own time-outs strike: each read
// runs on a thread of its own that holds the reader, so a cancel returns at once and the read ends by itself; the
// reader's last reference (whose close may wait on the server too) is let go off the caller's thread.
class FFCacheInternal_NetworkFile : public FFCacheInternal {
public:
    explicit FFCacheInternal_NetworkFile(std::shared_ptr<NetworkFileReader> reader) : reader_(std::move(reader)) {}
    ~FFCacheInternal_NetworkFile() override;
    bool open() override { return reader_ && !cancelled_.load(); }
    int64_t assetFileSize() const override { return reader_ ? reader_->size() : -1; }
    int read(uint8_t* buffer, int64_t offset, int size) override;
    void cancel() override;

private:
    struct PendingRead;
    std::shared_ptr<NetworkFileReader> reader_;
    std::mutex mutex_;  // one read of the reader at a time
    std::atomic<bool> cancelled_{false};
    std::mutex pendingMutex_;
    std::shared_ptr<PendingRead> pending_;  // the read running now, if any
};

struct FFCacheOptions {
    std::optional<int64_t> sizeLimit;  // the setting's limit in force when none
    int64_t chunkSize = FFCacheSettings::chunkSize;  // each network read of the filler
    std::optional<platform::URL> probeName;  // the name FFmpeg probes the bytes with, when not the URL
};

class FFCache {
public:
    struct Segment;
    using Options = FFCacheOptions;
    // None when the source does not open, has no known size or no cache folder exists. `source` may be given (tests,
    // other protocols); otherwise FFmpeg's protocol layer serves the URL.
    static std::shared_ptr<FFCache> make(const platform::URL& url, const MediaOptions* userInfo,
                                         std::unique_ptr<FFCacheInternal> source = nullptr, FFCacheOptions options = {});
    ~FFCache();
    FFCache(const FFCache&) = delete;
    FFCache& operator=(const FFCache&) = delete;

    int64_t fileSize() const { return fileSize_; }
    int64_t sizeLimit() const { return sizeLimit_; }

    // The tracking reader behind FFmpeg's I/O: reads at its offset from the cache, waiting for the filler on a miss
    // (restarted there), then from the source directly after the network time-out or a filler error.
    int read(uint8_t* buffer, int size);
    // FFmpeg's seek contract: AVSEEK_SIZE, SEEK_SET/CUR/END; a target below 0 gives EINVAL and one past the size
    // AVERROR_HTTP_OTHER_4XX, both leaving the offset.
    int64_t seek(int64_t offset, int whence);
    int64_t offset() const;
    // Bytes at `offset` from the segments only (never the network): the count, or 0 when none are cached there.
    int readCached(uint8_t* buffer, int64_t offset, int size);

    // Starts read-ahead (not running until then: reads go to the cache and the source only).
    void start();
    // Stops filling and waiting for good; reads then fail. From any thread.
    void quit();
    // While set (a seek prepares), the filler holds and a miss reads the source at once.
    void setIgnoreCache(bool ignore);
    bool ignoresCache() const;
    // Ends the current read-ahead (and a scheduled one): the filler holds until told where to go.
    void stopReadAhead();
    // Restarts read-ahead `delay` seconds from now at the first byte at or after the read position that is not
    // cached (none when the rest of the file is); a later call replaces one still waiting.
    void scheduleReadAhead(double delay = 0.3);
    // Where the filler reads next, while it fills; none while it holds.
    std::optional<int64_t> fillPosition() const;

    // Downloaded byte ranges, as [start, end) pairs in order.
    std::vector<std::pair<int64_t, int64_t>> loadedByteRanges() const;
    // Bytes in the segment files.
    int64_t cachedBytes() const;
    // Called (on the filler's or the reader's thread, with no lock held) after downloaded bytes were stored.
    // Called after each stored chunk with the chunk's offset and size.
    void setStoreHandler(std::function<void(int64_t offset, int64_t size)> handler);

private:
    FFCache() = default;
    void fillerRun();
    // Puts downloaded bytes into the segments (evicting to stay under the limit); returns bytes taken.
    void store(const uint8_t* data, int64_t offset, int64_t size);
    std::shared_ptr<Segment> segmentHolding(int64_t offset) const;  // under mutex_
    void restartFillerLocked(int64_t offset);
    int readSegment(const std::shared_ptr<Segment>& segment, uint8_t* buffer, int64_t offset, int size);
    bool stopped() const;  // under mutex_

    std::unique_ptr<FFCacheInternal> source_;
    std::filesystem::path folder_;
    int64_t fileSize_ = 0;
    int64_t sizeLimit_ = 0;
    int64_t segmentCap_ = 0;
    int64_t chunk_ = FFCacheSettings::chunkSize;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Segment>> segments_;  // in offset order, never overlapping
    int64_t cached_ = 0;
    int64_t offset_ = 0;         // the tracking reader's position
    int64_t fillOffset_ = 0;     // the filler's next read
    uint64_t fillGeneration_ = 0;
    bool filling_ = false;       // a fill run is wanted
    std::optional<std::pair<uint64_t, int>> fillError_;  // generation and error of the last failed run
    bool started_ = false;
    bool quit_ = false;
    bool ignoreCache_ = false;
    std::optional<std::chrono::steady_clock::time_point> scheduledFill_;  // a restart waiting for its time
    std::function<void(int64_t, int64_t)> storeHandler_;
    std::shared_ptr<FFCancellation> cancellation_;
    std::thread filler_;
};

// Byte ranges to time ranges, by a table of index entries pairing a byte offset with a media time: the two ends
// of the file, and key frames of the main stream seen while playing. Between entries the time is estimated from the
// slopes on both sides of the nearest entry below (exact for constant-rate media). Key frames of one 10-second
// window add at most one entry, and none while the estimate is already within the frame's 5-second window.
class FFCacheRange {
public:
    FFCacheRange(int64_t fileSize, double duration);
    // Learns from one key frame at `position` with time `seconds`; `bytes` are the cached byte runs.
    void trackKeyFrame(int64_t position, double seconds, const std::vector<std::pair<int64_t, int64_t>>& bytes = {});
    double timeAt(int64_t byteOffset) const;
    std::vector<TimeRange> timeRanges(const std::vector<std::pair<int64_t, int64_t>>& bytes) const;
    // Whether a chunk written at `offset` (of `size` bytes) reaches a new whole second of media time, or the end
    // of the file: downloads are reported at most once per second reached.
    bool shouldReportWrite(int64_t offset, int64_t size);
    size_t entryCount() const;

private:
    double estimate(int64_t byteOffset) const;  // under mutex_

    int64_t fileSize_;
    double duration_;
    mutable std::mutex mutex_;
    std::map<int64_t, double> entries_;
    double prevReadTime_ = 0;
    double prevAppendTime_ = 0;
};

class FFCacheFormatContext : public FFCacheFormatContextProtocol, public FFCacheSeekControl {
public:
    // None when the cache cannot be set up (the media then opens directly) or FFmpeg cannot open the media through
    // it; streaming formats (HLS, media shorter than a second) are never cached.
    static std::shared_ptr<FFCacheFormatContext> make(const platform::URL& url, const MediaOptions* userInfo,
                                                      std::unique_ptr<FFCacheInternal> source = nullptr,
                                                      FFCacheOptions options = {});
    ~FFCacheFormatContext() override;

    AVFormatContext* avFormatContext() const override { return formatContext_->avFormatContext(); }
    const std::vector<AVStream*>& streams() const override { return formatContext_->streams(); }
    double startTime() const override { return formatContext_->startTime(); }
    void setStartTime(double seconds) override { formatContext_->setStartTime(seconds); }
    std::shared_ptr<FFFrame> readFrame(FFReadStatus& status) override;
    void cancel() override;
    void setLoadedRangeHandler(std::function<void(const std::vector<TimeRange>&)> handler) override;
    void setMainStreamId(std::optional<int> streamIndex) override { mainStream_.store(streamIndex.value_or(-1)); }

    // What the engine's seeks and close ask of the cache.
    void setIgnoreCache(bool ignore) override { cache_->setIgnoreCache(ignore); }
    void stopReadAhead() override { cache_->stopReadAhead(); }
    void scheduleReadAhead() override { cache_->scheduleReadAhead(); }
    void setQuitRequested() override { cache_->quit(); }

    const std::shared_ptr<FFCache>& cache() const { return cache_; }
    std::vector<TimeRange> loadedRanges() const;

private:
    FFCacheFormatContext() = default;
    struct Reporter;  // the estimator and the handler, shared with the cache's store callback

    std::shared_ptr<FFCache> cache_;
    std::shared_ptr<FFFormatContext> formatContext_;
    std::shared_ptr<Reporter> reporter_;
    std::atomic<int> mainStream_{-1};
};

// The opener the media asset uses for network URLs (install with FFMovieAsset::setCacheContextFactory): local files
// and URLs FFmpeg cannot serve through its protocol layer get none and open directly.
FFMovieAsset::CacheContextFactory makeDiskCacheContextFactory();

}  // namespace tavren
