// The opening road: locate the bytes, resolve web pages, choose and open the back end, build resource 0 and run the
// embedded and web loaders; and the switch of a web media to another format.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <thread>

#include "application/engine/input/FFCache.h"
#include "application/engine/input/FFFormatContext.h"
#include "application/engine/input/FFUtil.h"
#include "application/engine/input/NetworkServers.h"
#include "application/values/BackEndError.h"
#include "application/values/OmbrelError.h"
#include "application/player/MediaBackEnds.h"
#include "application/player/MediaInternal.h"
#include "application/player/UnifiedFileManager.h"
#include "application/player/WebDownload.h"
#include "platform/foundation/NumberText.h"

using namespace platform;

namespace tavren {

namespace {

BackEndError localError(int error, const std::string& path) {
    using Kind = BackEndError::Kind;
    const Kind kind = error == ENOENT || error == ENOTDIR || error == ELOOP ? Kind::missing
                      : error == EACCES || error == EPERM                  ? Kind::notPermitted
                                                                           : Kind::other;
    return BackEndError(kind, path + ": " + std::strerror(error));
}

std::shared_ptr<FFCancellation> cancellationOf(const Media::OpenOptions& options) {
    if (auto it = options.backEndOptions.find(FFFormatContext::cancellationKey); it != options.backEndOptions.end())
        if (const auto* given = std::any_cast<std::shared_ptr<FFCancellation>>(&it->second)) return *given;
    return nullptr;
}

// The reachability check of a local file: it must exist and be readable. A pipe, socket or device must give data
// within the network open's time-out, as a server must answer: the back ends would wait on it for ever, beyond any
// cancel. The descriptor opened here stays open until the back ends have opened the file, so a writer that came
// keeps its data for them.
class LocalReachability {
public:
    LocalReachability(const URL& location, const std::shared_ptr<FFCancellation>& cancellation) {
        const auto path = location.filePath();
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) throw localError(errno, path.string());
        try {
            waitForData(path.string(), cancellation);
        } catch (...) {
            ::close(fd_);
            throw;
        }
    }
    ~LocalReachability() { ::close(fd_); }
    LocalReachability(const LocalReachability&) = delete;
    LocalReachability& operator=(const LocalReachability&) = delete;

private:
    void waitForData(const std::string& path, const std::shared_ptr<FFCancellation>& cancellation) const {
        struct stat fileStat {};
        if (::fstat(fd_, &fileStat) != 0) throw localError(errno, path);
        if (S_ISREG(fileStat.st_mode) || S_ISDIR(fileStat.st_mode) || S_ISBLK(fileStat.st_mode)) return;
        const double limit = FFNetworkTimeouts::connect() + FFNetworkTimeouts::io();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
        for (;;) {
            if (cancellation && cancellation->isCancelled())
                throw BackEndError(BackEndError::Kind::cancelled, path + ": the opening was abandoned");
            if (std::chrono::steady_clock::now() >= deadline) {
                char seconds[32];
                platform::cSnprintf(seconds, sizeof seconds, "%g", limit);
                throw BackEndError(BackEndError::Kind::timedOut, path + ": no data in " + seconds + " s");
            }
            struct pollfd waiting {fd_, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, 100);
            if (ready > 0 && (waiting.revents & POLLIN)) return;
            if (ready < 0 && errno != EINTR) throw localError(errno, path);
            // A writer that came and went without writing: another may still come, until the time is up.
            if (ready > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    int fd_ = -1;
};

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
    std::optional<LocalReachability> reachable;
    if (url.isFileURL()) {
        reachable.emplace(location, cancellationOf(options));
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

    std::shared_ptr<MediaImpl> backEnd;
    try {
        backEnd = makeBackEnd(location, &*backEndOptions, options, status);
    } catch (...) {
        if (auto refused = refusedRedirect(location, std::current_exception(), cancellationOf(options)))
            std::rethrow_exception(refused);
        if (auto missing = missingFromServer(location, std::current_exception(), cancellationOf(options)))
            std::rethrow_exception(missing);
        throw;
    }
    reachable.reset();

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
    std::exception_ptr firstError;
    try {
        return attempt(first);
    } catch (...) {
        firstError = std::current_exception();
    }
    // Bytes that cannot be reached are no nearer through the other back end: its wait would only double the user's.
    const auto firstKind = backEndErrorKind(firstError);
    using Kind = BackEndError::Kind;
    if (firstKind == Kind::missing || firstKind == Kind::notPermitted || firstKind == Kind::refused ||
        firstKind == Kind::hostUnknown || firstKind == Kind::unreachable || firstKind == Kind::timedOut ||
        firstKind == Kind::notFoundOnServer || firstKind == Kind::forbidden || firstKind == Kind::cancelled ||
        firstKind == Kind::wrongPart)
        std::rethrow_exception(firstError);
    try {
        return attempt(second);
    } catch (...) {
        // Both failed: the first back end's reason stands unless it said nothing the second did not.
        auto secondError = std::current_exception();
        const auto secondKind = backEndErrorKind(secondError);
        const bool firstSaysMore = firstKind && *firstKind != Kind::other;
        std::rethrow_exception(firstSaysMore || !secondKind ? firstError : secondError);
    }
}

std::exception_ptr Media::refusedRedirect(const URL& location, const std::exception_ptr& error,
                                          const std::shared_ptr<FFCancellation>& cancellation) {
    // The back ends refuse to follow a web address anywhere but the web, and say no more of it than that the open
    // failed (FFmpeg: "Invalid argument") or that the server could not be reached (GStreamer): whether that was it is
    // asked of the server, once, only when the back ends gave no reason of the server's own.
    const auto kind = backEndErrorKind(error);
    using Kind = BackEndError::Kind;
    // A saved web server's file (WebDAV) is asked for at its address; one the server sends to another host is not
    // followed with the server's login, and the back ends then say only that the other host couldn't be reached.
    if (location.scheme() == NetworkServers::scheme()) {
        if (kind && *kind != Kind::other && *kind != Kind::unrecognised && *kind != Kind::damaged &&
            *kind != Kind::unreachable && *kind != Kind::refused && *kind != Kind::hostUnknown)
            return nullptr;
        auto servers = NetworkServers::shared();
        auto client = servers ? servers->serverClient(location) : nullptr;
        auto address = client ? client->address(location) : std::nullopt;
        if (!address || !isWebDownloadURL(*address)) return nullptr;
        WebDownloadLimits limits;
        limits.connectTimeoutSeconds = std::min(FFNetworkTimeouts::connect(), 2.0);
        limits.timeoutSeconds = limits.connectTimeoutSeconds + FFNetworkTimeouts::io();
        const auto answer =
            askWebServer(*address, limits, [cancellation] { return cancellation && cancellation->isCancelled(); });
        if (!answer.otherServer) return nullptr;
        const std::string other = answer.otherServer->host().value_or("");
        return std::make_exception_ptr(BackEndError(
            Kind::redirectedToOtherServer, "the server sent the file on to " + other + ", not followed with its login", other));
    }
    if (!isWebDownloadURL(location)) return nullptr;
    if (kind && *kind != Kind::other && *kind != Kind::unrecognised && *kind != Kind::damaged &&
        *kind != Kind::unreachable)
        return nullptr;
    WebDownloadLimits limits;
    // A server said to be out of reach that is so indeed adds no more than a short wait to the user's.
    limits.connectTimeoutSeconds = kind == Kind::unreachable ? std::min(FFNetworkTimeouts::connect(), 2.0)
                                                             : FFNetworkTimeouts::connect();
    limits.timeoutSeconds = limits.connectTimeoutSeconds + FFNetworkTimeouts::io();
    limits.maxRedirects = 10;  // past the back ends' own limit: a chain still going on there goes round for good
    const auto answer =
        askWebServer(location, limits, [cancellation] { return cancellation && cancellation->isCancelled(); });
    if (answer.isWebPage) {
        auto resolver = RemoteURLResolver::shared();
        const bool readable = resolver && resolver->canReadPages();
        return std::make_exception_ptr(BackEndError(readable ? Kind::webPage : Kind::webPageNoTool,
                                                    "the server answered with a web page, not a film"));
    }
    if (answer.isRedirectLoop)
        return std::make_exception_ptr(BackEndError(Kind::redirectLoop, "the server's redirects go round without end"));
    const auto& target = answer.offTheWeb;
    if (!target) return nullptr;
    const std::string scheme = target->scheme();
    return std::make_exception_ptr(BackEndError(target->isFileURL() ? Kind::redirectedToFile : Kind::redirectedOffWeb,
                                                "the server redirected to a " + scheme + ": address, not followed"));
}

std::exception_ptr Media::missingFromServer(const URL& location, const std::exception_ptr& error,
                                            const std::shared_ptr<FFCancellation>& cancellation) {
    // The back ends say of a server's file that is not there no more than that it could not be read (FFmpeg's FTP
    // input: "Input/output error"; the library's readers: the file could not be opened; a WebDAV film asked for again
    // without the login: refused). A reason of the server's own, or a server that did not answer, stands as it is.
    if (location.scheme() != DirectoryListing::serverScheme || !error) return nullptr;
    const auto kind = backEndErrorKind(error);
    using Kind = BackEndError::Kind;
    if (kind && *kind != Kind::other && *kind != Kind::unrecognised && *kind != Kind::damaged &&
        *kind != Kind::unreachable && *kind != Kind::forbidden)
        return nullptr;
    const std::string name = location.lastPathComponent();
    if (name.empty() || name.front() == '.' || location.path().ends_with("/")) return nullptr;
    auto servers = NetworkServers::shared();
    if (!servers || !servers->hasClient(location)) return nullptr;
    // The listing is waited for no longer than an open waits for its server, and not once the open is abandoned.
    struct Listing {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<std::vector<URL>> entries;
    };
    auto listing = std::make_shared<Listing>();
    servers->contentsOfDirectory(location.deletingLastPathComponent(), [listing](std::optional<std::vector<URL>> entries) {
        std::lock_guard<std::mutex> lock(listing->mutex);
        listing->entries = std::move(entries);
        listing->finished = true;
        listing->done.notify_all();
    });
    const double limit = std::min(NetworkServers::timeLimit(), FFNetworkTimeouts::connect() + FFNetworkTimeouts::io());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    std::unique_lock<std::mutex> lock(listing->mutex);
    while (!listing->finished) {
        if ((cancellation && cancellation->isCancelled()) || std::chrono::steady_clock::now() >= deadline) return nullptr;
        listing->done.wait_for(lock, std::chrono::milliseconds(100));
    }
    if (!listing->entries) return nullptr;
    const std::string path = location.path();
    for (const auto& entry : *listing->entries)
        if (entry.path() == path) return nullptr;
    return std::make_exception_ptr(BackEndError(Kind::notFoundOnServer, name + ": not in its folder on the server"));
}

std::optional<BackEndError::Kind> Media::backEndErrorKind(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const BackEndError& e) {
        return e.kind();
    } catch (...) {
        return std::nullopt;
    }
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
