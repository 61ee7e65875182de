/*
 * Opens a media URL and works out the tracks, tags, times and ranges that describe it. make() gets
 * a format context from makeFormatContext(), which tries the server library, the disk cache, the
 * growing AVI stream and plain FFmpeg in turn, and runs describe() before handing the asset out.
 * From then on the track lists, ranges and handlers are read and changed under mutex_.
 * addExternalFile() later opens further files the same way and adds their tracks to the same
 * lists.
 */
#include "application/engine/input/FFMovieAsset.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

#include "application/engine/input/FFGrowingFile.h"
#include "application/engine/input/NetworkServers.h"
#include "application/engine/input/StreamDescription.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tavren {

namespace {
std::mutex assetFactoryMutex;
FFMovieAsset::CacheContextFactory& assetFactoryStorage() {
    // Built at the first call, so a factory can be installed even while other static objects are
    // being set up.
    static FFMovieAsset::CacheContextFactory factory;
    return factory;
}

std::optional<double> streamStart(const AVStream* stream) {
    // An unknown start is kept apart from a start at 0, so the start-time correction can ignore
    // it.
    if (!stream || stream->start_time == AV_NOPTS_VALUE) return std::nullopt;
    return double(stream->start_time) * av_q2d(stream->time_base);
}

// The first of the tag names with a UTF-8 value in the container's tags, else in the first audio stream's; empty when
// none (a value in another encoding is dropped rather than shown garbled).
std::string assetTagValue(const AVFormatContext* context, std::initializer_list<const char*> names) {
    auto lookUp = [&](const AVDictionary* tags) -> std::string {
        for (const char* name : names)
            if (const AVDictionaryEntry* entry = av_dict_get(tags, name, nullptr, 0))
                if (entry->value && *entry->value && isValidUTF8(entry->value)) return entry->value;
        return {};
    };
    auto value = lookUp(context->metadata);
    if (!value.empty()) return value;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        // The search ends at the first audio stream, even when it has no such tag and a later one
        // does.
        return lookUp(stream->metadata);
    }
    return {};
}
}  // namespace

void FFMovieAsset::setCacheContextFactory(CacheContextFactory factory) {
    std::lock_guard<std::mutex> guard(assetFactoryMutex);
    assetFactoryStorage() = std::move(factory);
}

FFMovieAsset::CacheContextFactory FFMovieAsset::installedCacheContextFactory() {
    std::lock_guard<std::mutex> guard(assetFactoryMutex);
    // Returns a copy, so the caller runs the factory with the lock already released.
    return assetFactoryStorage();
}

namespace {

// A file the server library streams itself, read through its reader as FFmpeg's byte stream. FFmpeg is given only a
// name with the file's extension (for probing), never an address.
std::shared_ptr<FFFormatContextProtocol> makeStreamedContext(const platform::URL& url, const MediaOptions* userInfo,
                                                             const std::shared_ptr<NetworkServers>& servers) {
    auto reader = servers->openReader(url);
    if (!reader) return nullptr;
    // Shared by the two callbacks: a seek has to move the place where the next read starts.
    auto position = std::make_shared<int64_t>(0);
    auto io = FFIOContext::make(
        [reader, position](uint8_t* buffer, int32_t maximum) -> int32_t {
            const int64_t size = reader->size();
            if (*position >= size) return AVERROR_EOF;
            // With a size of 1000, a position of 900 and a maximum of 65536, 100 bytes are asked
            // for.
            const int64_t wanted = std::min<int64_t>(maximum, size - *position);
            auto bytes = reader->read(*position, wanted);
            if (!bytes) return AVERROR(EIO);
            if (bytes->empty()) return AVERROR_EOF;
            // Capped at the amount wanted, so a reader that returns more cannot overrun FFmpeg's
            // buffer; a shorter answer moves the position by what came.
            const int64_t got = std::min<int64_t>(wanted, static_cast<int64_t>(bytes->size()));
            std::memcpy(buffer, bytes->data(), static_cast<size_t>(got));
            *position += got;
            return static_cast<int32_t>(got);
        },
        [reader, position](int64_t offset, int32_t whence) -> int64_t {
            const int64_t size = reader->size();
            if (whence & AVSEEK_SIZE) return size;
            int64_t target;
            switch (whence & ~AVSEEK_FORCE) {
            case SEEK_SET: target = offset; break;
            case SEEK_CUR: target = *position + offset; break;
            case SEEK_END: target = size + offset; break;
            default: return AVERROR(EINVAL);
            }
            // A target past the end is let through, and the next read there reports end of file.
            if (target < 0) return AVERROR(EINVAL);
            *position = target;
            return target;
        },
        64 * 1024);
    if (!io) return nullptr;
    auto probeName = FFMovieAsset::streamProbeName(url);
    if (!probeName) return nullptr;
    return FFFormatContext::make(*probeName, userInfo, io);
}

}  // namespace

std::optional<platform::URL> FFMovieAsset::streamProbeName(const platform::URL& url) {
    std::string extension;
    const std::string name = url.lastPathComponent();
    // The suffix may have at most 8 characters with its dot, so .mkv is kept and .matroska is left
    // out.
    if (auto dot = name.rfind('.'); dot != std::string::npos && name.size() - dot <= 8) {
        extension = name.substr(dot);
        for (char c : extension)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.')) extension.clear();
    }
    return platform::URL::make("tavren-stream:media" + extension);
}

// Null means that the open failed for good. A reader that cannot take the URL mostly lets the next
// one try, but a few branches end the search early. growingFile is written only when the AVI
// stream was used and its context opened.
std::shared_ptr<FFFormatContextProtocol> FFMovieAsset::makeFormatContext(const platform::URL& url,
                                                                         const MediaOptions* userInfo, bool useCache,
                                                                         std::shared_ptr<FFGrowingFile>* growingFile) {
    // Saved-server files and fragmented web formats ("tavren-fragments") are read through the server library's readers.
    if (url.scheme() == NetworkServers::scheme() || url.scheme() == "tavren-fragments")
        if (auto servers = NetworkServers::shared(); servers && servers->isResponsibleForStreaming(url)) {
            // Both go through the disk cache when it takes them (seeks back are served from disk and the loaded
            // ranges reported), else straight from the reader.
            if (useCache)
                if (auto factory = installedCacheContextFactory())
                    if (auto cached = factory(url, userInfo)) return cached;
            if (auto streamed = makeStreamedContext(url, userInfo, servers)) return streamed;
            // A file the library could not open that also has an address of its own (a WebDAV film) is opened by
            // that address once more, so the server's own answer (no such file, no access) tells the user why. The
            // login stays out of that request: the library answers the server's own challenge, and a server that asks
            // for Digest must never be sent the password in the clear.
            auto client = servers->serverClient(url);
            // Without an address of its own there is nothing left to try, and plain FFmpeg is not
            // asked.
            if (!client || !client->address(url)) return nullptr;
            // A copy is changed, so the caller's options keep their headers.
            MediaOptions withoutLogin = userInfo ? *userInfo : MediaOptions{};
            withoutLogin.erase("http_headers");
            return FFFormatContext::make(url, &withoutLogin);
        }
    if (useCache) {
        // Copied under the lock and called outside it: an open can take long, and a factory that
        // asked for the installed one would otherwise deadlock.
        CacheContextFactory factory;
        {
            std::lock_guard<std::mutex> guard(assetFactoryMutex);
            factory = assetFactoryStorage();
        }
        if (factory) {
            if (auto cached = factory(url, userInfo)) return cached;
            // A server that answers with other parts than those asked for does so to every reader.
            if (FFFormatContext::lastOpenError() == FFFormatContext::wrongPartError) return nullptr;
        }
    }
    // A failure to open the file or make its stream falls through to the plain open below. Once
    // the stream exists, its result is final, even a null one.
    if (url.isFileURL() && FFGrowingFile::isAVIFile(url.path()))
        if (auto file = FFGrowingFile::open(url.path()))
            if (auto io = file->makeIOContext()) {
                auto context = FFFormatContext::make(url, userInfo, io, file->headerReadHook());
                if (context && growingFile) *growingFile = file;
                return context;
            }
    return FFFormatContext::make(url, userInfo);
}

std::shared_ptr<FFMovieAsset> FFMovieAsset::make(const platform::URL& url, const MediaOptions* userInfo, bool useCache) {
    std::shared_ptr<FFGrowingFile> growingFile;
    auto context = makeFormatContext(url, userInfo, useCache, &growingFile);
    if (!context) return nullptr;
    std::shared_ptr<FFMovieAsset> asset(new FFMovieAsset());
    asset->growingFile_ = std::move(growingFile);
    asset->url_ = url;
    if (userInfo) asset->userInfo_ = *userInfo;
    asset->formatContext_ = std::move(context);
    // Must run after the shared pointer exists, because describe() takes weak_from_this(), which
    // would be empty inside the constructor.
    asset->describe();
    return asset;
}

void FFMovieAsset::describe() {
    AVFormatContext* context = formatContext_->avFormatContext();
    // The title comes from the container alone; artist and album may also come from the first
    // audio stream.
    if (const AVDictionaryEntry* title = av_dict_get(context->metadata, "title", nullptr, 0))
        if (title->value && isValidUTF8(title->value)) title_ = title->value;
    artist_ = assetTagValue(context, {"artist", "album_artist"});
    album_ = assetTagValue(context, {"album"});
    // Can be negative: an FFmpeg error code stands here when the size is not known.
    fileSize_ = context->pb ? avio_size(context->pb) : AVERROR(ENOSYS);
    bitRate_ = context->bit_rate;
    startTime_ = formatContext_->startTime();
    // FFmpeg counts in microseconds here, so 90000000 gives 90 seconds. An unknown duration
    // becomes 0, which isLive() takes as live.
    duration_ = context->duration == AV_NOPTS_VALUE ? 0 : double(context->duration) / AV_TIME_BASE;
    if (context->iformat && context->iformat->name) formatType_ = context->iformat->name;
    // Without a flag for matching case, the lookup also finds a lower-case "encoder".
    if (const AVDictionaryEntry* encoder = av_dict_get(context->metadata, "ENCODER", nullptr, 0))
        if (encoder->value) encoder_ = std::string(encoder->value);

    // Tracks and the main ones.
    for (AVStream* stream : formatContext_->streams())
        if (auto track = FFTrack::make(stream, context, formatContext_)) tracks_.push_back(std::move(track));
    // Candidates for the main tracks. For the streams cover picture, film, audio, default audio,
    // the film becomes the main video and the second audio the main audio. A cover picture stays
    // the main video when there is no moving one.
    std::shared_ptr<FFTrack> firstVideo, firstMovingVideo, firstAudio, defaultAudio;
    for (const auto& track : tracks_) {
        if (track->mediaType() == MediaType::video) {
            if (!firstVideo) firstVideo = track;
            if (!firstMovingVideo && !(track->stream()->disposition & AV_DISPOSITION_ATTACHED_PIC))
                firstMovingVideo = track;
        } else if (track->mediaType() == MediaType::audio) {
            if (!firstAudio) firstAudio = track;
            if (!defaultAudio && (track->stream()->disposition & AV_DISPOSITION_DEFAULT)) defaultAudio = track;
        }
    }
    mainVideoTrack_ = firstVideo;
    if (firstVideo && (firstVideo->stream()->disposition & AV_DISPOSITION_ATTACHED_PIC) && firstMovingVideo)
        mainVideoTrack_ = firstMovingVideo;
    mainAudioTrack_ = defaultAudio ? defaultAudio : firstAudio;
    if (mainVideoTrack_) mainVideoTrack_->setEnabled(true);
    if (mainAudioTrack_) mainAudioTrack_->setEnabled(true);

    if (mainVideoTrack_) {
        encodedSize_ = mainVideoTrack_->encodedSizeAttribute().value_or(platform::Size{});
        naturalSize_ = mainVideoTrack_->naturalSizeAttribute().value_or(platform::Size{});
        preferredTransform_ =
            mainVideoTrack_->preferredTransformAttribute().value_or(platform::AffineTransform::identity());
        fps_ = mainVideoTrack_->fpsAttribute().value_or(0);
    }

    // Audio file: no picture to show.
    if (!mainAudioTrack_) {
        isAudioFile_ = false;
    } else if (!mainVideoTrack_ || mainVideoTrack_->isAttachedPicture()) {
        isAudioFile_ = true;
    } else {
        const auto fps = mainVideoTrack_->fpsAttribute();
        // A very slow picture track counts as a slide show over sound: one picture in ten seconds
        // is 0.1 fps, so the file is audio. An unknown or zero rate leaves it a video.
        isAudioFile_ = fps && *fps > 0 && *fps < 0.5f;
    }

    // Ranges.
    const double duration = duration_.load();
    if (auto cache = std::dynamic_pointer_cast<FFCacheFormatContextProtocol>(formatContext_)) {
        // The asset owns the context and the context holds this handler, so a strong pointer would
        // keep both alive for good.
        std::weak_ptr<FFMovieAsset> weak = weak_from_this();
        cache->setLoadedRangeHandler([weak](const std::vector<TimeRange>& ranges) {
            if (auto self = weak.lock()) self->setLoadedRanges(ranges);
        });
        // The cache is told the stream index of the sound for an audio file and of the picture
        // otherwise, or none when there is no main track.
        auto main = mainTrack();
        cache->setMainStreamId(main ? std::optional<int>(main->stream()->index) : std::nullopt);
    } else {
        // With no cache to report progress, the whole duration counts as loaded.
        setLoadedRanges({TimeRange(Time(0), Time(duration))});
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        seekableRanges_ = {TimeRange(Time(0), Time(duration))};
    }

    if (!isAudioFile_) {
        // Start-time correction: measure packet times from the real start of the main streams.
        std::optional<double> videoStart = mainVideoTrack_ ? streamStart(mainVideoTrack_->stream()) : std::nullopt;
        std::optional<double> audioStart = mainAudioTrack_ ? streamStart(mainAudioTrack_->stream()) : std::nullopt;
        std::optional<double> start = videoStart;
        // The earlier of the two known starts wins. With video at 1.4, audio at 1.0 and a
        // container start of 0, the start is set to 1.0; a gap of 0.3 seconds or less is left
        // alone.
        if (audioStart && (!start || *audioStart < *start)) start = audioStart;
        if (start && std::abs(*start - startTime_) > 0.3) formatContext_->setStartTime(*start);
        // Slow motion for high-frame-rate clips.
        if (fps_ >= 119) {
            // The rate brings playback down to 30 pictures a second: 0.25 for 120 fps, 0.125 for
            // 240. For a 30 second clip both values of the range are 10 seconds.
            SlowMotion slow;
            slow.rate = 30.0 / double(fps_);
            slow.range = TimeRange(Time(duration / 3), Time(duration / 3));
            slowMotion_ = slow;
        }
    }

    for (unsigned i = 0; i < context->nb_chapters; ++i) {
        const AVChapter* chapter = context->chapters[i];
        if (!chapter) continue;
        Chapter mark;
        // Computed in floating point, so fractions survive: a start of 90500 at 1/1000 gives 90.5
        // seconds.
        mark.time = Time(double(chapter->start) * chapter->time_base.num / chapter->time_base.den);
        if (const AVDictionaryEntry* name = av_dict_get(chapter->metadata, "title", nullptr, 0))
            if (name->value) mark.name = name->value;
        chapters_.push_back(std::move(mark));
    }
}

std::vector<std::shared_ptr<FFTrack>> FFMovieAsset::tracks() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // A copy, so a caller can walk the list while addExternalFile() appends to the original.
    return tracks_;
}

std::shared_ptr<FFTrack> FFMovieAsset::mainVideoTrack() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return mainVideoTrack_;
}

std::shared_ptr<FFTrack> FFMovieAsset::mainAudioTrack() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return mainAudioTrack_;
}

// The getters it calls take mutex_ themselves, so it must not be called with that lock held.
std::shared_ptr<FFTrack> FFMovieAsset::mainTrack() const { return isAudioFile_ ? mainAudioTrack() : mainVideoTrack(); }

bool FFMovieAsset::isLive() const {
    // A duration under one second, unknown ones included, counts as live, and so does an HLS
    // stream of any length. FFmpeg's format name can be a comma-separated list, hence the search
    // for a part of it.
    return duration() < 1 || formatType_.find("hls") != std::string::npos ||
           formatType_.find("applehttp") != std::string::npos;
}

std::vector<std::shared_ptr<FFFormatContextProtocol>> FFMovieAsset::additionalFormatContexts() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return additional_;
}

// Stores the handler without calling it; ranges that are already known have to be read with
// loadedRanges().
void FFMovieAsset::setLoadedRangeHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    loadedRangeHandler_ = std::move(handler);
}

void FFMovieAsset::setSeekableRangeHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    seekableRangeHandler_ = std::move(handler);
}

void FFMovieAsset::setLoadedRanges(std::vector<TimeRange> ranges) {
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        loadedRanges_ = std::move(ranges);
        // Copied out and called after the lock is released, so the handler may call loadedRanges()
        // or replace itself without a deadlock.
        handler = loadedRangeHandler_;
    }
    if (handler) handler();
}

std::vector<TimeRange> FFMovieAsset::loadedRanges() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return loadedRanges_;
}

std::vector<TimeRange> FFMovieAsset::seekableRanges() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return seekableRanges_;
}

std::optional<std::vector<std::shared_ptr<FFTrack>>> FFMovieAsset::addExternalFile(const platform::URL& url) {
    const bool throughCache = std::dynamic_pointer_cast<FFCacheFormatContextProtocol>(formatContext_) != nullptr;
    // The added file goes through the cache if the main one does, but the main file's options are
    // not passed on to it.
    auto context = makeFormatContext(url, nullptr, throughCache);
    if (!context) return std::nullopt;
    std::optional<LanguageCode> language;
    if (url.isFileURL() || url.scheme().empty()) language = LanguageCode::initWithFileName(url.path());

    std::vector<std::shared_ptr<FFTrack>> added;
    // Taken only after the open, so a slow file does not hold up the getters.
    std::lock_guard<std::mutex> guard(mutex_);
    // Kept even if none of its streams gives a track; the result is then an empty list, not the
    // nullopt of a failed open.
    additional_.push_back(context);
    for (AVStream* stream : context->streams()) {
        auto track = FFTrack::make(stream, context->avFormatContext(), context);
        if (!track) continue;
        track->setEmbedded(false);
        // An added track becomes the main one only where the asset has none of that type: sound
        // added to a silent film is enabled at once, a second sound track is not.
        if (track->mediaType() == MediaType::audio && !mainAudioTrack_) {
            mainAudioTrack_ = track;
            track->setEnabled(true);
        } else if (track->mediaType() == MediaType::video && !mainVideoTrack_) {
            mainVideoTrack_ = track;
            track->setEnabled(true);
        } else {
            track->setEnabled(false);
        }
        // A language named by the stream itself wins over the one taken from the file name.
        if (language && !track->language()) track->setLanguage(language);
        tracks_.push_back(track);
        added.push_back(track);
    }
    return added;
}

// Visits the streams of the main file, not those of added files, and runs the block on the calling
// thread without holding mutex_.
void FFMovieAsset::enumerateAudioStreams(const std::function<void(AVStream*)>& block) const {
    for (AVStream* stream : formatContext_->streams())
        if (stream && stream->codecpar && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) block(stream);
}

void FFMovieAsset::enumerateVideoStreams(const std::function<void(AVStream*)>& block) const {
    for (AVStream* stream : formatContext_->streams())
        if (stream && stream->codecpar && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) block(stream);
}

}  // namespace tavren
