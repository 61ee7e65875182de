#pragma once
// Owners of FFmpeg demultiplexing contexts. Every open and close in the process runs on the shared FFmpeg queue;
// packets are read on the owner's thread. Custom byte streams come in through FFIOContext.
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/engine/input/FFFrame.h"
#include "application/media/MediaImpl.h"
#include "platform/foundation/URL.h"

struct AVFormatContext;
struct AVIOContext;
struct AVStream;

namespace tavren {

enum class FFReadStatus { none = 0, again = 1, endOfFile = 2, failed = 3 };

// What readers need of an open format context.
class FFFormatContextProtocol {
public:
    virtual ~FFFormatContextProtocol() = default;
    virtual AVFormatContext* avFormatContext() const = 0;
    // The context's streams, taken once (entries may be null).
    virtual const std::vector<AVStream*>& streams() const = 0;
    // The media start time in seconds.
    virtual double startTime() const = 0;
    // The next packet as a frame, or none with a status (a dropped packet leaves the status as it was).
    virtual std::shared_ptr<FFFrame> readFrame(FFReadStatus& status) = 0;
    virtual void setStartTime(double seconds) = 0;
    // Makes a read in progress, and every later read, end at once with `failed` (a closing owner calls it from any
    // thread, so it never waits on a stalled peer).
    virtual void cancel() {}
    // Held around every read and seek of the context, and by whoever adds to its streams' indexes meanwhile.
    std::mutex& demuxMutex() const { return demuxMutex_; }
    // How far seeks may go while an index is still being built (seconds; infinite otherwise): a seek past the indexed
    // part would send FFmpeg's demuxer searching with timestamps it cannot know yet.
    double seekableUntil() const { return seekableUntil_.load(); }
    void setSeekableUntil(double seconds) { seekableUntil_.store(seconds); }

private:
    mutable std::mutex demuxMutex_;
    std::atomic<double> seekableUntil_{std::numeric_limits<double>::infinity()};
};

// A switch that abandons opens and reads waiting on a peer: set once, from any thread.
class FFCancellation {
public:
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
};

// How long an open or read waits on a network peer: for the connection and the first answer of an open, and for
// each packet (or each step of an open) once connected. A peer that accepts and never answers ends in an error
// after these times. Process-wide, read at every open and read; 15 s and 30 s unless changed (the values of the
// server library's own time-outs); tests shorten them.
struct FFNetworkTimeouts {
    static double connect();
    static double io();
    static void set(double connectSeconds, double ioSeconds);
};

// A byte stream served by closures: FFmpeg's read_packet and seek contracts (AVERROR_EOF at the end, AVSEEK_SIZE).
class FFIOContext {
public:
    using ReadBlock = std::function<int32_t(uint8_t* buffer, int32_t maximum)>;
    using SeekBlock = std::function<int64_t(int64_t offset, int32_t whence)>;

    // None when the buffer size is not in 1...2^31−1 or cannot be allocated.
    static std::shared_ptr<FFIOContext> make(ReadBlock readBlock, SeekBlock seekBlock, int64_t bufferSize);
    ~FFIOContext();
    FFIOContext(const FFIOContext&) = delete;
    FFIOContext& operator=(const FFIOContext&) = delete;

    AVIOContext* avIOContext() const { return avIOContext_; }

private:
    FFIOContext(ReadBlock readBlock, SeekBlock seekBlock);
    static int readPacket(void* opaque, uint8_t* buffer, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    AVIOContext* avIOContext_ = nullptr;
    ReadBlock readBlock_;
    SeekBlock seekBlock_;
};

// The joined "headers" option of FFmpeg's HTTP protocol: "Name: value\r\n" per entry. Entries whose name is not an
// HTTP token, or whose name or value holds CR, LF or NUL, are left out so no header can be injected.
std::string makeHTTPHeaderOption(const std::map<std::string, std::string>& headers);

class FFFormatContext : public FFFormatContextProtocol {
public:
    using ReadPacketFn = int (*)(void*, uint8_t*, int);
    using SeekFn = int64_t (*)(void*, int64_t, int);
    // Given FFmpeg's own byte stream after the open; returns the callbacks to install in its place.
    using IOHook = std::function<std::pair<ReadPacketFn, SeekFn>(AVIOContext*)>;

    // The media option (std::shared_ptr<FFCancellation>) that abandons the open while it waits on a peer.
    static constexpr const char* cancellationKey = "ffCancellation";
    // The media option (std::vector<std::string>) naming the only protocols FFmpeg may use for the URL (and for
    // everything the URL's media opens in turn).
    static constexpr const char* protocolWhitelistKey = "ffProtocolWhitelist";
    // The media option (bool) of one open: FFmpeg's own read-ahead buffer is left out for a file on a network
    // volume. Without it the process-wide default of FFUtil holds.
    static constexpr const char* disableNetworkVolumeIOCacheKey = "ffDisableNetworkVolumeIOCache";
    // The media option (int64_t bytes) of one open: the disk cache's size limit (see FFCacheSettings), in place of
    // the process-wide setting.
    static constexpr const char* cacheSizeLimitKey = "ffCacheSizeLimit";
    // The protocols of media found on a web page: HTTP(S) and what HLS playlists reach through them.
    static const std::vector<std::string>& webProtocolWhitelist();

    // Opens and reads stream information; none on any failure. Opens of URLs that go to a peer (anything but a
    // local file or a custom byte stream) run on the calling thread, never on the shared queue, so a peer that
    // never answers holds up only its own open, for at most the network time-outs.
    static std::shared_ptr<FFFormatContext> make(const platform::URL& url, const MediaOptions* userInfo,
                                                 std::shared_ptr<FFIOContext> ioContext = nullptr,
                                                 IOHook ioHook = nullptr);
    ~FFFormatContext() override;
    // Why the last make() on this thread gave none: FFmpeg's error code (AVERROR_EXIT when the open was
    // cancelled, AVERROR(ETIMEDOUT) when it ran out of time), 0 when it did not fail.
    static int lastOpenError();
    // The error of a read from a server that answers a range with another part of the file than the one asked for
    // (its Content-Range names another start): its bytes would land in the wrong places.
    static const int wrongPartError;
    // Tells an open on this thread why a read of its byte stream failed, where the container's reader would give
    // only its own words for it (bytes that made no sense): a failed open reports that code instead.
    static void noteReadFault(int code);
    // Forgets the last failure on this thread (an open that fails before any context is made leaves none of its own).
    static void clearLastOpenError();
    // Whether a local file holds a packet of any audio or video stream: a container whose header names tracks but
    // whose data holds none (cut inside its first cluster, sample tables zeroed) has nothing to play.
    static bool hasMediaPackets(const std::string& path);

    AVFormatContext* avFormatContext() const override { return context_; }
    const std::vector<AVStream*>& streams() const override { return streams_; }
    double startTime() const override { return startTime_.load(); }
    void setStartTime(double seconds) override { startTime_.store(seconds); }
    std::shared_ptr<FFFrame> readFrame(FFReadStatus& status) override;
    void cancel() override;
    // Seconds; 0 when the container has no duration.
    double duration() const { return duration_; }
    const std::shared_ptr<FFIOContext>& ioContext() const { return ioContext_; }

    // The steps of an open, on the calling thread (make() runs them on the FFmpeg queue). On failure `context` is
    // null and nothing is left open.
    static void openInput(AVIOContext* io, AVFormatContext*& context, const platform::URL& url,
                          const MediaOptions* userInfo, const IOHook& ioHook);
    // Whether an open of the URL waits on a network peer (and so stays off the shared queue).
    static bool opensOverNetwork(const platform::URL& url);

    // What FFmpeg's interrupt callback of a context consults: a cancel and a deadline of the step under way.
    struct Interrupt {
        std::shared_ptr<FFCancellation> external;  // given by the opener; may be null
        std::atomic<bool> cancelled{false};
        std::atomic<int64_t> deadline{0};  // steady-clock nanoseconds; 0 for none
        void arm(double seconds);
        void disarm() { deadline.store(0); }
        bool shouldStop() const;
        static int callback(void* opaque);
    };
    // The path or URL handed to FFmpeg for a URL (file path, server address, unescaped text); none when an internal
    // server URL has no client or address.
    static std::optional<std::string> openPath(const platform::URL& url);

private:
    FFFormatContext() = default;

    static void openInput(AVIOContext* io, AVFormatContext*& context, const platform::URL& url,
                          const MediaOptions* userInfo, const IOHook& ioHook, Interrupt* interrupt);

    AVFormatContext* context_ = nullptr;
    std::unique_ptr<Interrupt> interrupt_;
    bool overNetwork_ = false;
    std::shared_ptr<FFIOContext> ioContext_;
    std::vector<AVStream*> streams_;
    double duration_ = 0;
    std::atomic<double> startTime_{0};
};

}  // namespace tavren
