#include "application/airplay/session/LoopbackReceiverRoute.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <map>
#include <sstream>
#include <optional>
#include <string_view>
#include <mutex>
#include <thread>

#include "application/airplay/session/AirPlayDiagnostics.h"
#include "application/airplay/session/LoopbackReceiverLink.h"
#include "platform/dispatch/Dispatch.h"

namespace tavren {
namespace {

using Clock = std::chrono::steady_clock;

std::string avError(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return buffer;
}

AirPlayRouteError receiverError(int64_t code, std::string description) {
    return {std::string(avFoundationErrorDomain), code, std::move(description)};
}

// The receiver's error for a failed open or read: what it would report for content it cannot parse, content the
// server refuses or does not have, and data it could not load.
AirPlayRouteError receiverError(std::string_view what, int code) {
    std::string description = std::string(what) + ": " + avError(code);
    switch (code) {
    case AVERROR_INVALIDDATA: return receiverError(-11829, description);
    case AVERROR_HTTP_NOT_FOUND:
    case AVERROR_HTTP_FORBIDDEN:
    case AVERROR_HTTP_UNAUTHORIZED: return receiverError(-11863, description);
    case AVERROR_HTTP_BAD_REQUEST:
    case AVERROR_HTTP_OTHER_4XX:
    case AVERROR_HTTP_SERVER_ERROR: return receiverError(-11850, description);
    default: return receiverError(-11849, description);
    }
}

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

class LoopbackRoute;

// One item's playback on its own thread.
struct Playback {
    std::shared_ptr<AirPlayRouteItem> item;
    std::weak_ptr<LoopbackRoute> route;
    std::thread thread;
    std::atomic<bool> stopRequested{false};
    std::map<std::string, int> failures;  // per URL, on the playback thread
    std::atomic<bool> segmentFailedTwice{false};
    // The receiver's way to the presentation's server, from its own address (nothing for a file or an IPv6 host).
    std::shared_ptr<LoopbackReceiverLink> link;
    int (*defaultOpen)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) = nullptr;
};

class LoopbackRoute : public AirPlayRoute, public std::enable_shared_from_this<LoopbackRoute> {
public:
    ~LoopbackRoute() override { endPlayback(); }

    void setDelegate(std::weak_ptr<AirPlayRouteDelegate> delegate) override {
        std::lock_guard lock(mutex_);
        delegate_ = std::move(delegate);
    }

    void replaceCurrentItem(std::shared_ptr<AirPlayRouteItem> item, bool playWhenRouteReady) override {
        endPlayback();
        auto playback = std::make_shared<Playback>();
        playback->item = item;
        playback->route = weak_from_this();
        {
            std::lock_guard lock(mutex_);
            current_ = item;
            playback_ = playback;
            time_ = Time(0);
            paused_ = !playWhenRouteReady && paused_;
            itemReady_ = false;
            readingSince_.reset();
            pendingSeek_.reset();
            seekUnderWay_ = seekCancelled_ = false;
            anchorValid_ = false;
        }
        playback->thread = std::thread([playback] {
            if (auto route = playback->route.lock()) route->run(playback);
        });
    }

    std::shared_ptr<AirPlayRouteItem> currentItem() const override {
        std::lock_guard lock(mutex_);
        return current_;
    }
    void play() override {
        std::lock_guard lock(mutex_);
        paused_ = false;
        anchorValid_ = false;
        changed_.notify_all();
        postLocked([](AirPlayRouteDelegate& d) { d.routeTimeControlChanged(); });
    }
    void pause() override {
        std::lock_guard lock(mutex_);
        paused_ = true;
        changed_.notify_all();
        postLocked([](AirPlayRouteDelegate& d) { d.routeTimeControlChanged(); });
    }
    bool isPaused() const override {
        std::lock_guard lock(mutex_);
        return paused_;
    }
    // Told to play, the receiver waits until its item has shown its first frames, or while it has no item.
    std::optional<std::string> reasonForWaitingToPlay() const override {
        std::lock_guard lock(mutex_);
        if (paused_) return std::nullopt;
        if (!current_) return std::string("AVPlayerWaitingWithNoItemToPlayReason");
        if (!itemReady_) return std::string("AVPlayerWaitingToMinimizeStallsReason");
        return std::nullopt;
    }
    bool isExternalPlaybackActive() const override {
        std::lock_guard lock(mutex_);
        return external_;
    }
    // Not before the item's first frames, nor while a read has waited for data for more than a second.
    bool isPlaybackLikelyToKeepUp() const override {
        std::lock_guard lock(mutex_);
        return current_ && itemReady_ && !(readingSince_ && Clock::now() - *readingSince_ > std::chrono::seconds(1));
    }
    Time currentTime() const override {
        std::lock_guard lock(mutex_);
        return time_;
    }
    void seek(Time time, std::function<void(std::optional<Time>)> completion) override {
        std::lock_guard lock(mutex_);
        if (!playback_) {
            platform::DispatchQueue::global()->async([completion] { completion(std::nullopt); });
            return;
        }
        if (pendingSeek_) {
            auto previous = std::move(pendingSeek_->second);
            platform::DispatchQueue::global()->async([previous] { previous(std::nullopt); });
        }
        pendingSeek_ = std::make_pair(time, std::move(completion));
        changed_.notify_all();
    }
    // A seek still waiting is dropped; one under way goes on (the receiver is then where it sought) but reports
    // that it did not finish.
    void cancelPendingSeeks() override {
        std::lock_guard lock(mutex_);
        if (pendingSeek_) {
            auto completion = std::move(pendingSeek_->second);
            platform::DispatchQueue::global()->async([completion] { completion(std::nullopt); });
            pendingSeek_.reset();
        }
        if (seekUnderWay_) seekCancelled_ = true;
    }
    void stop() override {
        endPlayback();
        std::lock_guard lock(mutex_);
        current_.reset();
        external_ = false;
    }

    void run(const std::shared_ptr<Playback>& playback);

private:
    void endPlayback() {
        std::shared_ptr<Playback> playback;
        {
            std::lock_guard lock(mutex_);
            playback = std::move(playback_);
            playback_.reset();
            if (pendingSeek_) {
                auto completion = std::move(pendingSeek_->second);
                platform::DispatchQueue::global()->async([completion] { completion(std::nullopt); });
                pendingSeek_.reset();
            }
            changed_.notify_all();
        }
        if (!playback) return;
        playback->stopRequested = true;
        {
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        }
        if (playback->thread.joinable()) {
            if (playback->thread.get_id() == std::this_thread::get_id())
                playback->thread.detach();
            else
                playback->thread.join();
        }
    }

    template <typename F>
    void postLocked(F event) {
        auto delegate = delegate_;
        platform::DispatchQueue::main()->async([delegate, event] {
            if (auto d = delegate.lock()) event(*d);
        });
    }
    template <typename F>
    void post(F event) {
        std::lock_guard lock(mutex_);
        postLocked(event);
    }

public:
    // The subtitle renditions of the item's master playlist, read as the receiver reads it, off the main thread.
    void loadLegibleGroup(const std::shared_ptr<AirPlayRouteItem>& item,
                          std::function<void(std::optional<std::vector<AirPlayRouteItem::LegibleOption>>)> done) override;

    // An event of the item's logs, from the receiver's fetches (its playback thread).
    void postEvent(std::function<void(AirPlayRouteDelegate&)> event) { post(std::move(event)); }
    // A fetch of the item succeeded: the receiver is connected.
    void receiverReached() {
        std::lock_guard lock(mutex_);
        if (external_) return;
        external_ = true;
        postLocked([](AirPlayRouteDelegate& d) { d.routeExternalPlaybackChanged(true); });
    }

private:

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::weak_ptr<AirPlayRouteDelegate> delegate_;
    std::shared_ptr<AirPlayRouteItem> current_;
    std::shared_ptr<Playback> playback_;
    Time time_ = Time(0);
    bool paused_ = true;
    bool itemReady_ = false;  // the current item showed its first frames
    std::optional<Clock::time_point> readingSince_;  // the current item's read under way, since when
    // External playback turns active once the receiver has reached the presentation (its first fetch that
    // succeeded), as a device's does once it has connected; it ends when the route is handed back.
    bool external_ = false;
    bool anchorValid_ = false;
    Clock::time_point anchorWall_;
    double anchorMedia_ = 0;
    std::optional<std::pair<Time, std::function<void(std::optional<Time>)>>> pendingSeek_;
    bool seekUnderWay_ = false;   // the playback thread took a seek and has not answered it yet
    bool seekCancelled_ = false;  // that seek was given up: it answers that it did not finish
};

// "1.02 s", in any locale.
std::string secondsText(double seconds) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 2);
    return (ec == std::errc() ? std::string(buffer, end) : std::string("?")) + " s";
}

// How far short of its end a stream may stop. A presentation's stream ends with the last segment of its own playlist:
// its reads must reach that segment's last quarter (less means the segment's tail is missing, whatever the film's
// length). A file has no segments: half a second covers the timestamps of its last packets.
// Below a tenth of a second lies what the reads of two streams differ by at any moment (a packet of each) and the
// rounding of a playlist's durations: a last segment of a few hundredths still ends within that.
constexpr double kFileEndTolerance = 0.5;
constexpr double kSegmentEndFraction = 0.25;
constexpr double kStreamEndSlack = 0.1;

int interruptCallback(void* opaque) { return static_cast<Playback*>(opaque)->stopRequested.load() ? 1 : 0; }

// A playlist's text (at most 1 MiB), read as the receiver reads the item; nothing when it cannot be read.
std::optional<std::string> readPlaylist(const std::string& url, Playback* playback) {
    AVIOInterruptCB interrupt{interruptCallback, playback};
    AVIOContext* io = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "rw_timeout", "30000000", 0);
    int opened = avio_open2(&io, url.c_str(), AVIO_FLAG_READ, &interrupt, &options);
    av_dict_free(&options);
    if (opened < 0) return std::nullopt;
    std::string text;
    unsigned char buffer[4096];
    for (;;) {
        int n = avio_read(io, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
        if (text.size() > (1u << 20)) break;
    }
    avio_closep(&io);
    return text;
}

// A reference of a playlist resolved against the playlist's own address.
std::string resolveReference(const std::string& base, const std::string& reference) {
    if (reference.find("://") != std::string::npos) return reference;
    std::string stem = base.substr(0, base.find_first_of("?#"));
    if (!reference.empty() && reference.front() == '/') {
        auto scheme = stem.find("://");
        auto path = scheme == std::string::npos ? std::string::npos : stem.find('/', scheme + 3);
        return (path == std::string::npos ? stem : stem.substr(0, path)) + reference;
    }
    auto slash = stem.rfind('/');
    return (slash == std::string::npos ? std::string() : stem.substr(0, slash + 1)) + reference;
}

}  // namespace

namespace {

// Each line of a playlist, without its line end and trailing blanks.
void forEachTrimmedLine(std::string_view text, const std::function<void(const std::string&)>& visit) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        visit(line);
    }
}

// The duration of every segment of a media playlist, summed, and of its last; nothing without a usable segment.
std::optional<LoopbackReceiverPlaylistTiming> mediaPlaylistTiming(std::string_view text) {
    LoopbackReceiverPlaylistTiming timing;
    bool any = false, lastUsable = false;
    forEachTrimmedLine(text, [&](const std::string& line) {
        if (!line.starts_with("#EXTINF:")) return;
        double seconds = 0;
        const char* first = line.data() + 8;
        auto [ptr, ec] = std::from_chars(first, line.data() + line.size(), seconds);
        lastUsable = ec == std::errc() && ptr != first && std::isfinite(seconds) && seconds > 0;
        if (!lastUsable) return;
        any = true;
        timing.total += seconds;
        timing.lastSegment = seconds;
    });
    if (!any || !lastUsable) return std::nullopt;
    return timing;
}

// The value of a quoted attribute of a tag line (URI="audio.m3u8").
std::optional<std::string> quotedAttribute(const std::string& line, const std::string& name) {
    const std::string key = name + "=\"";
    for (size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
        if (at > 0 && line[at - 1] != ':' && line[at - 1] != ',') continue;
        const size_t begin = at + key.size(), end = line.find('"', begin);
        if (end == std::string::npos) return std::nullopt;
        return line.substr(begin, end - begin);
    }
    return std::nullopt;
}

}  // namespace

LoopbackReceiverPresentationTiming loopbackReceiverPresentationTiming(
    std::string_view playlistText, const std::function<std::optional<std::string>(const std::string&)>& fetch) {
    LoopbackReceiverPresentationTiming timing;
    if (auto media = mediaPlaylistTiming(playlistText)) {
        timing.video = media;  // a media playlist of its own: every stream is in its segments
        return timing;
    }
    std::optional<std::string> variant, audio;
    bool nextIsVariant = false;
    forEachTrimmedLine(playlistText, [&](const std::string& line) {
        if (line.starts_with("#EXT-X-STREAM-INF")) {
            nextIsVariant = true;
        } else if (line.starts_with("#EXT-X-MEDIA:") && !audio && line.find("TYPE=AUDIO") != std::string::npos) {
            audio = quotedAttribute(line, "URI");
        } else if (!line.empty() && line.front() != '#' && nextIsVariant) {
            nextIsVariant = false;
            if (!variant) variant = line;
        }
    });
    if (!fetch) return timing;
    if (variant)
        if (auto text = fetch(*variant)) timing.video = mediaPlaylistTiming(*text);
    if (audio)
        if (auto text = fetch(*audio)) timing.audio = mediaPlaylistTiming(*text);
    return timing;
}

namespace {

// Every fetch of the item is an access-log entry, every failed one an error-log entry.
int loggingOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
    auto* playback = static_cast<Playback*>(s->opaque);
    int result = playback->defaultOpen(s, pb, url, flags, options);
    std::string address = url ? url : "";
    if (playback->link) address = playback->link->original(address);  // the log names the server's own address
    auto item = playback->item;
    auto route = playback->route.lock();
    if (result >= 0) {
        if (route) route->receiverReached();
        item->addAccessLogEntry("uri=" + address + " status=ok");
        if (route) route->postEvent([item](AirPlayRouteDelegate& d) { d.routeItemDidReceiveAccessLogEntry(item); });
        return result;
    }
    // Stand-in for the receiver's "no response for media file" (CoreMediaErrorDomain -12889).
    item->addErrorLogEvent({address, "CoreMediaErrorDomain", -12889, "No response for media file (" + avError(result) + ")"});
    if (route) route->postEvent([item](AirPlayRouteDelegate& d) { d.routeItemDidReceiveErrorLogEntry(item); });
    if (++playback->failures[address] >= 2) playback->segmentFailedTwice = true;
    return result;
}

void LoopbackRoute::loadLegibleGroup(
    const std::shared_ptr<AirPlayRouteItem>& item,
    std::function<void(std::optional<std::vector<AirPlayRouteItem::LegibleOption>>)> done) {
    auto finish = [done](std::optional<std::vector<AirPlayRouteItem::LegibleOption>> options) {
        platform::DispatchQueue::main()->async([done, options] { done(options); });
    };
    if (!item || item->url().isFileURL()) return finish(std::nullopt);
    const std::string url = item->url().absoluteString();
    platform::DispatchQueue::global(platform::QoS::userInitiated)->async([url, finish] {
        Playback reading;  // never stopped: the read has its own time-out
        reading.link = LoopbackReceiverLink::make(url);
        auto master = readPlaylist(reading.link ? reading.link->through(url) : url, &reading);
        if (!master) return finish(std::nullopt);
        std::vector<AirPlayRouteItem::LegibleOption> options;
        std::istringstream lines(*master);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.starts_with("#EXT-X-MEDIA:") || line.find("TYPE=SUBTITLES") == std::string::npos) continue;
            AirPlayRouteItem::LegibleOption option;
            option.displayName = quotedAttribute(line, "NAME").value_or("");
            option.isDefault = line.find("DEFAULT=YES") != std::string::npos;
            options.push_back(std::move(option));
        }
        if (options.empty()) return finish(std::nullopt);
        finish(std::move(options));
    });
}

void LoopbackRoute::run(const std::shared_ptr<Playback>& playback) {
    auto item = playback->item;
    auto fail = [&](AirPlayRouteError error) {
        item->setError(error);
        post([item, error](AirPlayRouteDelegate& d) { d.routeItemFailed(item, error); });
    };
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    std::map<int, std::unique_ptr<AVCodecContext, CodecCloser>> decoders;
    std::string url = item->url().isFileURL() ? item->url().path() : item->url().absoluteString();
    if (!item->url().isFileURL()) {
        playback->link = LoopbackReceiverLink::make(url);
        if (playback->link) url = playback->link->through(url);
    }
    // Opens the item (again, for a seek in a presentation, which libavformat cannot seek in fMP4 segments) with one
    // decoder per audio and video stream; everything decoded goes to a null sink.
    auto open = [&]() -> std::optional<AirPlayRouteError> {
        decoders.clear();
        format.reset();
        AVFormatContext* raw = avformat_alloc_context();
        if (!raw) return receiverError(-11801, "out of memory");
        raw->interrupt_callback = {interruptCallback, playback.get()};
        raw->opaque = playback.get();
        playback->defaultOpen = raw->io_open;
        raw->io_open = loggingOpen;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "seg_max_retry", "1", 0);
        av_dict_set(&options, "rw_timeout", "30000000", 0);
        int opened = avformat_open_input(&raw, url.c_str(), nullptr, &options);
        av_dict_free(&options);
        if (opened < 0) {
            auto error = receiverError("open failed", opened);
            if (opened == AVERROR_INVALIDDATA) error.code = -11828;  // not a format the receiver knows
            return error;
        }
        format.reset(raw);
        if (avformat_find_stream_info(format.get(), nullptr) < 0) return receiverError(-11829, "no stream information");
        // A presentation of several video renditions plays one, as a device does: the first variant the master
        // playlist lists (its program). The other variants' pictures are dropped, so their segments are never
        // fetched again; sound and subtitles stay.
        if (format->nb_programs > 1) {
            const AVProgram* chosen = format->programs[0];
            const auto inChosen = [&](unsigned i) {
                return std::find(chosen->stream_index, chosen->stream_index + chosen->nb_stream_indexes, i) !=
                       chosen->stream_index + chosen->nb_stream_indexes;
            };
            bool chosenHasVideo = false;
            for (unsigned i = 0; i < format->nb_streams; ++i)
                chosenHasVideo |= inChosen(i) && format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
            for (unsigned i = 0; chosenHasVideo && i < format->nb_streams; ++i)
                if (!inChosen(i) && format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                    format->streams[i]->discard = AVDISCARD_ALL;
        }
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            AVStream* st = format->streams[i];
            if (st->discard == AVDISCARD_ALL) continue;
            if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO && st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
                continue;
            const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
            if (!codec) continue;
            std::unique_ptr<AVCodecContext, CodecCloser> ctx(avcodec_alloc_context3(codec));
            if (!ctx || avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) continue;
            ctx->thread_count = 1;
            if (avcodec_open2(ctx.get(), codec, nullptr) < 0) continue;
            decoders[static_cast<int>(i)] = std::move(ctx);
        }
        if (decoders.empty()) return receiverError(-11864, "no decodable stream");
        return std::nullopt;
    };
    if (auto error = open()) {
        if (!playback->stopRequested) fail(*error);
        return;
    }
    const bool reopenToSeek = !item->url().isFileURL();

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    bool ready = false, ended = false;
    double lastTick = -1;
    // HLS timestamps carry the presentation's offset; the receiver shows (and seeks in) the item's own time.
    double offset = (!item->url().isFileURL() && format->start_time != AV_NOPTS_VALUE)
                        ? static_cast<double>(format->start_time) / AV_TIME_BASE
                        : 0.0;
    double skipUntil = -1;  // after a seek, frames before its target are decoded but not shown
    // Where the media ends, when known (the item's end, else the input's duration), and how far the reads reached.
    std::optional<double> knownDuration;
    if (item->forwardPlaybackEndTime && item->forwardPlaybackEndTime->isValid() &&
        std::isfinite(item->forwardPlaybackEndTime->seconds) && item->forwardPlaybackEndTime->seconds > 0)
        knownDuration = item->forwardPlaybackEndTime->seconds;
    else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        knownDuration = static_cast<double>(format->duration) / AV_TIME_BASE;
    double reached = -1;
    // How far each decoded stream's reads reached: in a presentation each must reach the end of its own playlist.
    std::map<int, double> reachedByStream;
    LoopbackReceiverPresentationTiming timing;
    if (!item->url().isFileURL())
        if (auto master = readPlaylist(url, playback.get()))
            timing = loopbackReceiverPresentationTiming(*master, [&](const std::string& reference) {
                return readPlaylist(resolveReference(url, reference), playback.get());
            });
    // The stream that stopped short of its end, with where it stopped and where it should have: nothing when every
    // stream reached its end.
    auto stoppedShort = [&]() -> std::optional<std::pair<double, double>> {
        if (!timing.video) {
            if (knownDuration && reached + kFileEndTolerance < *knownDuration)
                return std::pair(std::max(0.0, reached), *knownDuration);
            return std::nullopt;
        }
        for (const auto& [index, decoder] : decoders) {
            const bool audioStream = format->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
            const auto& own = audioStream && timing.audio ? *timing.audio : *timing.video;
            double expected = own.total;
            if (item->forwardPlaybackEndTime && knownDuration) expected = std::min(expected, *knownDuration);
            auto it = reachedByStream.find(index);
            const double got = it == reachedByStream.end() ? -1 : it->second;
            if (got + std::max(kStreamEndSlack, kSegmentEndFraction * own.lastSegment) < expected)
                return std::pair(std::max(0.0, got), expected);
        }
        return std::nullopt;
    };
    std::optional<AirPlayRouteError> endedShort;
    while (!playback->stopRequested) {
        // Seeks, pauses and the end wait here.
        std::optional<std::pair<Time, std::function<void(std::optional<Time>)>>> seek;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] {
                return playback->stopRequested || pendingSeek_.has_value() || (!paused_ && !ended) || !ready;
            });
            if (playback->stopRequested) break;
            if (pendingSeek_) {
                seek = std::move(pendingSeek_);
                pendingSeek_.reset();
                seekUnderWay_ = true;
                seekCancelled_ = false;
            }
        }
        if (seek) {
            bool ok;
            if (reopenToSeek) {
                auto error = open();
                reached = -1;
                reachedByStream.clear();
                if (error && !playback->stopRequested) {
                    {
                        std::lock_guard lock(mutex_);
                        seekUnderWay_ = seekCancelled_ = false;
                    }
                    seek->second(std::nullopt);
                    fail(*error);
                    break;
                }
                ok = !error;
            } else {
                int64_t target = static_cast<int64_t>((seek->first.seconds + offset) * AV_TIME_BASE);
                ok = avformat_seek_file(format.get(), -1, INT64_MIN, target, target, 0) >= 0;
                for (auto& [index, ctx] : decoders) avcodec_flush_buffers(ctx.get());
            }
            if (!ok) {  // the receiver stays where it was
                std::lock_guard lock(mutex_);
                seekUnderWay_ = false;
                auto completion = std::move(seek->second);
                platform::DispatchQueue::global()->async([completion] { completion(std::nullopt); });
                continue;
            }
            bool cancelled;
            {
                std::lock_guard lock(mutex_);
                if (ok) time_ = seek->first;
                anchorValid_ = false;
                cancelled = seekCancelled_;
                seekUnderWay_ = seekCancelled_ = false;
            }
            ended = false;
            if (ok) skipUntil = seek->first.seconds - 0.001;
            auto completion = std::move(seek->second);
            std::optional<Time> landed = ok && !cancelled ? std::optional<Time>(seek->first) : std::nullopt;
            // Every seek here is the session's own, whose result sets its time: no time jump is told of it.
            completion(landed);
            continue;
        }
        // A read that keeps a playing receiver waiting for data is a stall of its playback.
        const auto readStart = Clock::now();
        {
            std::lock_guard lock(mutex_);
            if (playback_ == playback) readingSince_ = readStart;
        }
        int read = av_read_frame(format.get(), packet.get());
        {
            std::lock_guard lock(mutex_);
            if (playback_ == playback) readingSince_.reset();
        }
        if (ready && Clock::now() - readStart > std::chrono::seconds(1)) {
            std::lock_guard lock(mutex_);
            if (!paused_ && !playback->stopRequested)
                postLocked([item](AirPlayRouteDelegate& d) { d.routeItemPlaybackDidStall(item); });
        }
        if (playback->segmentFailedTwice) {
            fail({"CoreMediaErrorDomain", -12889, "a segment failed twice: No response for media file"});
            break;
        }
        // Only the end of the input ends the media, and only where the media ends: a presentation whose segment
        // cannot be read stops early, and that is a failure, never "played to end".
        if (read == AVERROR_EOF) {
            if (auto shortOf = stoppedShort()) {
                if (!playback->stopRequested)
                    fail(receiverError(-11829, "the media ended at " + secondsText(shortOf->first) + " of " +
                                                   secondsText(shortOf->second)));
                break;
            }
            ended = true;
            post([item](AirPlayRouteDelegate& d) { d.routeItemDidPlayToEnd(item); });
            continue;
        }
        if (read == AVERROR(EAGAIN)) continue;
        if (read < 0) {
            if (!playback->stopRequested) fail(receiverError("read failed", read));
            break;
        }
        {
            AVStream* stream = format->streams[packet->stream_index];
            int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            // A packet whose bytes the file did not hold whole (a segment cut short) reaches nothing.
            if (at != AV_NOPTS_VALUE && packet->size > 0 && !(packet->flags & AV_PKT_FLAG_CORRUPT)) {
                const double end = (at + std::max<int64_t>(packet->duration, 0)) * av_q2d(stream->time_base) - offset;
                reached = std::max(reached, end);
                auto [entry, fresh] = reachedByStream.try_emplace(packet->stream_index, end);
                if (!fresh) entry->second = std::max(entry->second, end);
            }
        }
        auto it = decoders.find(packet->stream_index);
        if (it == decoders.end()) {
            av_packet_unref(packet.get());
            continue;
        }
        AVRational tb = format->streams[packet->stream_index]->time_base;
        avcodec_send_packet(it->second.get(), packet.get());
        av_packet_unref(packet.get());
        while (avcodec_receive_frame(it->second.get(), frame.get()) >= 0) {
            int64_t pts = frame->best_effort_timestamp;
            av_frame_unref(frame.get());
            if (pts == AV_NOPTS_VALUE) continue;
            double t = pts * av_q2d(tb) - offset;
            if (t < skipUntil) continue;
            skipUntil = -1;
            if (!ready) {
                ready = true;
                post([item](AirPlayRouteDelegate& d) { d.routeItemBecameReady(item); });
                std::lock_guard lock(mutex_);
                if (playback_ == playback && !itemReady_) {
                    itemReady_ = true;
                    // A receiver told to play stops waiting and plays.
                    if (!paused_) postLocked([](AirPlayRouteDelegate& d) { d.routeTimeControlChanged(); });
                }
            }
            // Wait for the frame's moment on the wall clock (a pause, seek or stop interrupts).
            std::unique_lock lock(mutex_);
            if (!anchorValid_) {
                anchorValid_ = true;
                anchorWall_ = Clock::now();
                anchorMedia_ = t;
            }
            auto due = anchorWall_ + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(std::max(0.0, t - anchorMedia_)));
            changed_.wait_until(lock, due, [&] {
                return playback->stopRequested || pendingSeek_.has_value() || paused_ || !anchorValid_;
            });
            // A pause holds the frame back: the receiver's time stays where it stopped.
            if (playback->stopRequested || pendingSeek_ || !anchorValid_ || paused_) break;
            time_ = Time(t);
            if (item->forwardPlaybackEndTime && t >= item->forwardPlaybackEndTime->seconds && !ended) {
                ended = true;
                // One stream at the item's end is not the end: a stream whose reads stopped short (the last
                // segment of the picture cut, while the sound plays on) fails the item.
                if (auto shortOf = stoppedShort()) {
                    endedShort = receiverError(-11829, "the media ended at " + secondsText(shortOf->first) + " of " +
                                                           secondsText(shortOf->second));
                    break;
                }
                postLocked([item](AirPlayRouteDelegate& d) { d.routeItemDidPlayToEnd(item); });
            }
            if (t - lastTick >= 0.25 || t < lastTick) {
                lastTick = t;
                postLocked([](AirPlayRouteDelegate& d) { d.routeTimeTick(); });
            }
        }
        if (endedShort) {
            if (!playback->stopRequested) fail(*endedShort);
            break;
        }
    }
}

}  // namespace

std::shared_ptr<AirPlayRoute> makeLoopbackReceiverRoute() { return std::make_shared<LoopbackRoute>(); }

}  // namespace tavren

#include "platform/avfoundation/RoutePicker.h"

namespace tavren {

void installLoopbackReceiverDevice() {
    platform::setOutputDeviceProvider([] {
        platform::OutputDevice device;
        device.deviceID = loopbackReceiverDeviceID;
        device.name = loopbackReceiverDeviceName;
        device.connect = [] {
            return std::pair<int, std::optional<std::string>>{platform::OutputContextDestinationChange::finished,
                                                              std::nullopt};
        };
        return std::vector<platform::OutputDevice>{device};
    });
    setAirPlayRouteMaker([](const std::string& deviceID) -> std::shared_ptr<AirPlayRoute> {
        if (deviceID != loopbackReceiverDeviceID) return nullptr;
        return makeLoopbackReceiverRoute();
    });
}

}  // namespace tavren
