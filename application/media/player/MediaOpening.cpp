// The opening road: locate the bytes, resolve web pages, choose and open the back end, build resource 0 and run the
// embedded and web loaders; and the switch of a web media to another format.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <system_error>

#include "application/engine/input/FFCache.h"
#include "application/engine/input/FFFormatContext.h"
#include "application/engine/input/FFUtil.h"
#include "application/engine/input/NetworkServers.h"
#include "application/media/model/OmbrelError.h"
#include "application/media/player/MediaBackEnds.h"
#include "application/media/player/MediaInternal.h"
#include "application/media/player/UnifiedFileManger.h"

using namespace platform;

namespace tavren {

namespace {

// The reachability check of a local file: it must exist and be readable.
void checkReachable(const URL& location) {
    const auto path = location.filePath();
    if (::access(path.c_str(), R_OK) != 0)
        throw std::system_error(errno, std::generic_category(), "The file " + path.string() + " cannot be reached");
}

// The open options of media found on a web page: its headers, and only the protocols of web streaming (a page
// never makes the player read a local file, a pipe or a raw socket).
std::optional<MediaOptions> webMediaOptions(const std::optional<RemoteWebMediaFormat>& format) {
    MediaOptions options{{FFFormatContext::protocolWhitelistKey, FFFormatContext::webProtocolWhitelist()}};
    if (format && format->headers) options["http_headers"] = *format->headers;
    return options;
}

void registerFragments(const std::optional<RemoteWebMediaFormat>& format, const URL& location) {
    if (!format || location.scheme() != RemoteFileDictionary::fragmentsScheme) return;
    if (auto host = location.host(); host && !host->empty()) RemoteFileDictionary::shared().set(*host, *format);
}

}  // namespace

std::shared_ptr<Media> Media::make(const URL& url, const std::optional<OpenOptions>& options,
                                   const StatusHandler& status) {
    auto media = std::make_shared<Media>();
    media->openLocation(url, options.value_or(OpenOptions{}), status);
    return media;
}

void Media::openLocation(const URL& url, const OpenOptions& options, const StatusHandler& status) {
    std::optional<MediaOptions> backEndOptions;
    URL location;
    const bool discFolder = isDiscFolder(url);
    if (discFolder) {
        auto stream = discStreamURL(url);
        if (!stream) throw OmbrelError(OmbrelError::invalidFormat);
        location = *stream;
    } else if (url.isFileURL()) {
        location = resolveFileURL(url);
    }
    if (url.isFileURL()) {
        checkReachable(location);
    } else if (url.scheme() == DirectoryListing::serverScheme) {
        location = url;
        backEndOptions = NetworkServers::credentialOptions(url);  // credentials travel apart from the address
    } else {
        location = resolveWebPage(url, options, status, backEndOptions);
    }

    // Options of this open travel with it: two documents opening at once each keep their own.
    if (!backEndOptions) backEndOptions = MediaOptions{};
    (*backEndOptions)[FFFormatContext::disableNetworkVolumeIOCacheKey] = options.disablesNetworkVolumeIOCache;
    (*backEndOptions)[FFFormatContext::cacheSizeLimitKey] = int64_t(options.networkCacheSizeLimit);

    auto backEnd = makeBackEnd(location, &*backEndOptions, options, status);

    auto format = remoteFormat();
    if (format && format->additionalAudioURL) (void)backEnd->tracksOfURL(*format->additionalAudioURL);

    std::string title;
    auto page = remoteInfo();
    if (page && page->title && !page->title->empty()) {
        title = *page->title;
    } else if (auto disc = discFolder ? discTitle(url) : std::nullopt) {
        title = *disc;
    } else {
        title = backEnd->title();
    }
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        impl_ = backEnd;
        title_ = title;
    }

    // Resource 0: the URL as given, with the back end's tracks (no change notices while the media is being built).
    modifyResources([&](ResourceList& list) {
        Resource resource;
        resource.id = 0;
        resource.url = url;
        resource.tracks = makeTracks(backEnd->tracks(), 0, 0);
        list.push_back(std::move(resource));
    });

    if (backEnd->isFFmpegBased() || url.isFileURL()) {
        if (options.loadsEmbeddedFonts) loadEmbeddedFonts(status);
        if (options.loadsEmbeddedSubtitles) loadEmbeddedSubtitles(status);
    }

    if (!isUnifiedFileURL(url)) {
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            if (remoteFormat_ && !remoteFormat_->size) {
                for (const auto& track : backEnd->tracks()) {
                    if (track && track->mediaType() == MediaType::video) {
                        remoteFormat_->size = track->naturalSize();
                        break;
                    }
                }
            }
        }
        if (options.loadsRemoteSubtitles) loadRemoteSubtitles(status);
    }
}

namespace {
std::atomic<double> webPageResolveLimit{900};
}  // namespace

double Media::webPageResolveTimeLimit() { return webPageResolveLimit.load(); }
void Media::setWebPageResolveTimeLimit(double seconds) { webPageResolveLimit.store(seconds > 0 ? seconds : 900); }

URL Media::resolveWebPage(const URL& url, const OpenOptions& options, const StatusHandler& status,
                          std::optional<MediaOptions>& backEndOptions) {
    using media_detail::send;
    send(status, Status::make(Status::Kind::fetchingURL));

    struct Wait {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<RemoteWebMedia> page;
        std::exception_ptr error;
    };
    auto wait = std::make_shared<Wait>();
    auto resolver = RemoteURLResolver::shared();
    bool started = false;
    if (resolver) {
        started = resolver->resolve(url, [wait, status, url](const RemoteURLResolver::Outcome& outcome) {
            using Kind = RemoteURLResolver::Outcome::Kind;
            switch (outcome.kind) {
                case Kind::willUpdateBinary: send(status, Status::make(Status::Kind::updatingRemoteURLResolver)); return;
                case Kind::didUpdateBinary: send(status, Status::make(Status::Kind::fetchingURL)); return;
                case Kind::completed:
                case Kind::failed: {
                    std::lock_guard<std::mutex> lock(wait->mutex);
                    if (wait->finished) return;
                    wait->finished = true;
                    if (outcome.kind == Kind::completed)
                        wait->page = outcome.media ? outcome.media : RemoteURLResolver::directPage(url);
                    else
                        wait->error = outcome.error ? outcome.error
                                                    : std::make_exception_ptr(OmbrelError(OmbrelError::mediaInitFailed));
                    wait->done.notify_all();
                    return;
                }
            }
        });
    }
    if (!started) {
        std::lock_guard<std::mutex> lock(wait->mutex);
        wait->finished = true;
        wait->page = RemoteURLResolver::directPage(url);
    }
    {
        // The resolver always completes; the wait still has a limit, and a closed document's open stops waiting.
        std::shared_ptr<FFCancellation> cancellation;
        if (auto it = options.backEndOptions.find(FFFormatContext::cancellationKey); it != options.backEndOptions.end())
            if (const auto* given = std::any_cast<std::shared_ptr<FFCancellation>>(&it->second)) cancellation = *given;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(webPageResolveTimeLimit());
        std::unique_lock<std::mutex> lock(wait->mutex);
        while (!wait->finished) {
            if (cancellation && cancellation->isCancelled()) throw OmbrelError(OmbrelError::mediaInitFailed);
            if (std::chrono::steady_clock::now() >= deadline) {
                std::fprintf(stderr, "tavren: the web page was not resolved in %g s\n", webPageResolveTimeLimit());
                throw OmbrelError(OmbrelError::mediaInitFailed);
            }
            wait->done.wait_for(lock, std::chrono::milliseconds(100));
        }
    }
    if (wait->error) std::rethrow_exception(wait->error);

    std::optional<RemoteWebMediaFormat> format;
    if (wait->page) format = wait->page->formatForVideoQuality(options.preferredVideoQuality);
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        remoteInfo_ = wait->page;
        remoteFormat_ = format;
    }
    URL location = format && format->resolvedURL ? *format->resolvedURL : url;
    registerFragments(format, location);
    backEndOptions = webMediaOptions(format);
    return location;
}

std::shared_ptr<MediaImpl> Media::makeBackEnd(const URL& location, const MediaOptions* backEndOptions,
                                              const OpenOptions& options, const StatusHandler& status) {
    using media_detail::send;
    MediaOptions merged;
    if (!options.backEndOptions.empty()) {
        if (backEndOptions) merged = *backEndOptions;
        merged.insert(options.backEndOptions.begin(), options.backEndOptions.end());
        backEndOptions = &merged;
    }
    std::exception_ptr ffmpegError;
    // Tries a back end; the AVFoundation back end is not part of this build unless registered, and the choice falls
    // back to FFmpeg (saying so in the status) — except when FFmpeg has already failed, whose error then stands.
    auto attempt = [&](ImplType wanted) -> std::shared_ptr<MediaImpl> {
        ImplType actual = wanted;
        std::optional<ImplType> fallbackFrom;
        if (!MediaBackEnds::isAvailable(wanted)) {
            actual = ImplType::ff;
            fallbackFrom = wanted;
        }
        if (actual == ImplType::ff && ffmpegError) std::rethrow_exception(ffmpegError);
        send(status, Status::initializing(actual, fallbackFrom));
        try {
            return MediaBackEnds::open(actual, location, backEndOptions);
        } catch (...) {
            if (actual == ImplType::ff) ffmpegError = std::current_exception();
            throw;
        }
    };

    if (options.implType) return attempt(*options.implType);

    if (!options.codecBindings.empty()) {
        send(status, Status::initializing(std::nullopt));
        std::shared_ptr<MediaImpl> ffmpeg;
        try {
            ffmpeg = MediaBackEnds::open(ImplType::ff, location, backEndOptions);
        } catch (...) {
            ffmpegError = std::current_exception();
            return attempt(ImplType::qt);
        }
        if (codecBoundImplType(*ffmpeg, options.codecBindings) != ImplType::qt) return ffmpeg;
        if (!MediaBackEnds::isAvailable(ImplType::qt)) {
            send(status, Status::initializing(ImplType::ff, ImplType::qt));
            return ffmpeg;
        }
        ffmpeg.reset();
        return attempt(ImplType::qt);
    }

    auto page = remoteInfo();
    const bool liveFirst = page && page->isLiveStreamHost();
    const ImplType first = liveFirst ? ImplType::qt : ImplType::ff;
    const ImplType second = liveFirst ? ImplType::ff : ImplType::qt;
    try {
        return attempt(first);
    } catch (...) {
    }
    return attempt(second);
}

ImplType Media::codecBoundImplType(const MediaImpl& media, const std::map<std::string, ImplType>& bindings) {
    std::optional<Codec> video, other;
    for (const auto& track : media.tracks()) {
        if (!track || !track->isEnabled()) continue;
        if (track->mediaType() == MediaType::video) {
            if (!video) video = track->codec();
        } else if (!other) {
            other = track->codec();
        }
    }
    const auto& codec = video ? video : other;
    if (!codec) return ImplType::ff;
    auto lookup = [&](const std::string& key) -> std::optional<ImplType> {
        auto it = bindings.find(key);
        if (it == bindings.end()) return std::nullopt;
        return it->second;
    };
    if (codec->tag)
        if (auto type = lookup(*codec->tag)) return *type;
    if (auto type = lookup(codec->id)) return *type;
    if (auto type = lookup("default")) return *type;
    return ImplType::ff;
}

void Media::changeRemoteFormat(int64_t index) {
    auto current = impl();
    auto page = remoteInfo();
    if (!current || !page) throw OmbrelError(OmbrelError::mediaNotLoaded);
    if (index < 0 || index >= int64_t(page->formats.size())) throw OmbrelError(OmbrelError::invalidFormat);
    const RemoteWebMediaFormat format = page->formats[size_t(index)];
    if (!format.resolvedURL) throw OmbrelError(OmbrelError::invalidFormat);

    if (auto host = current->url().host(); host && !host->empty()) RemoteFileDictionary::shared().remove(*host);
    registerFragments(format, *format.resolvedURL);
    auto backEndOptions = webMediaOptions(format);
    auto replacement = MediaBackEnds::open(current->isFFmpegBased() ? ImplType::ff : ImplType::qt, *format.resolvedURL,
                                           backEndOptions ? &*backEndOptions : nullptr);

    willChangeValueForKey(tracksKey);
    replaceImpl(std::move(replacement), format);
    didChangeValueForKey(tracksKey);
}

void Media::replaceImpl(std::shared_ptr<MediaImpl> replacement, const RemoteWebMediaFormat& format) {
    std::lock_guard<std::recursive_mutex> writer(resourcesLock_);
    auto list = resources();
    if (list->empty()) return;
    std::vector<std::shared_ptr<TrackImpl>> subtitles;
    for (const auto& track : list->front().tracks)
        if (track->impl()->mediaType() == MediaType::subtitle) subtitles.push_back(track->impl());
    retire(list->front().tracks);
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        impl_ = replacement;
        remoteFormat_ = format;
    }
    if (format.additionalAudioURL) (void)replacement->tracksOfURL(*format.additionalAudioURL);
    auto impls = replacement->tracks();
    impls.insert(impls.end(), subtitles.begin(), subtitles.end());
    modifyResources([&](ResourceList& next) { next.front().tracks = makeTracks(impls, next.front().id, 0); });
}

}  // namespace tavren
