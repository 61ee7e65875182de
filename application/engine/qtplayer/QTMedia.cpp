#include "application/engine/qtplayer/QTMedia.h"

#include <algorithm>
#include "application/engine/input/FFFormatContext.h"

#include "application/values/LanguageCode.h"
#include "application/values/BackEndError.h"
#include "application/values/OmbrelError.h"
#include "platform/network/Socket.h"

using namespace platform;

namespace tavren {

std::shared_ptr<QTTrack> QTTrack::make(std::shared_ptr<AVPlayer> player, const AVPlayerItemTrack& track) {
    std::optional<std::string> language;
    if (track.languageCode)
        if (auto code = LanguageCode::init(*track.languageCode)) language = code->rawValue();
    return std::make_shared<QTTrack>(player, track, std::move(language));
}

QTTrack::QTTrack(std::weak_ptr<AVPlayer> player, AVPlayerItemTrack track, std::optional<std::string> languageCode)
    : player_(std::move(player)), track_(std::move(track)), languageCode_(std::move(languageCode)) {}

MediaType QTTrack::mediaType() const {
    return track_.kind == AVPlayerItemTrack::Kind::audio ? MediaType::audio : MediaType::video;
}

bool QTTrack::isEnabled() const {
    auto player = player_.lock();
    return player && player->isTrackEnabled(track_);
}

void QTTrack::setEnabled(bool enabled) {
    if (auto player = player_.lock()) player->setTrackEnabled(track_, enabled);
}

QTMedia::QTMedia(URL url, std::shared_ptr<AVPlayer> player) : url_(std::move(url)), player_(std::move(player)) {}

BackEndError::Kind QTMedia::errorKind(platform::AVError::Reason reason, bool local) {
    using Reason = platform::AVError::Reason;
    using Kind = BackEndError::Kind;
    switch (reason) {
        case Reason::notFound: return local ? Kind::missing : Kind::notFoundOnServer;
        case Reason::notAuthorized: return local ? Kind::notPermitted : Kind::forbidden;
        case Reason::serverFailed: return Kind::serverFailed;
        // The engine says no more of a connection that failed: the server could not be reached.
        case Reason::openFailed: return local ? Kind::notPermitted : Kind::unreachable;
        case Reason::typeNotFound: return Kind::unrecognised;
        case Reason::codecNotFound: return Kind::noDecoder;
        case Reason::damaged: return Kind::damaged;
        case Reason::nothingToPlay: return Kind::nothingToPlay;
        case Reason::timeout: return Kind::timedOut;
        case Reason::cancelled: return Kind::cancelled;
        case Reason::other: break;
    }
    return Kind::other;
}

namespace {

// The port a web address is reached on: its own, else its scheme's; 0 for a scheme that names none.
uint16_t serverPort(const URL& url) {
    if (auto port = url.port(); port && *port > 0 && *port <= 65535) return uint16_t(*port);
    const auto scheme = url.scheme();
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    if (scheme == "rtsp") return 554;
    return 0;
}

}  // namespace

std::optional<BackEndError::Kind> QTMedia::serverFailureKind(const URL& url, double timeout,
                                                             const std::shared_ptr<AVCancellation>& cancellation) {
    const auto host = url.host();
    const uint16_t port = serverPort(url);
    if (url.isFileURL() || !host || host->empty() || port == 0) return std::nullopt;
    // An address in brackets ("[::1]") is looked up without them.
    std::string name = *host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    using Kind = BackEndError::Kind;
    switch (probeServer(name, port, std::min(timeout, 15.0),
                        [&cancellation] { return cancellation && cancellation->isCancelled(); })) {
        case ServerReachability::reachable: return std::nullopt;
        case ServerReachability::refused: return Kind::refused;
        case ServerReachability::hostUnknown: return Kind::hostUnknown;
        case ServerReachability::unreachable: return Kind::unreachable;
        case ServerReachability::timedOut: return Kind::timedOut;
        case ServerReachability::cancelled: return Kind::cancelled;
    }
    return std::nullopt;
}

std::shared_ptr<QTMedia> QTMedia::make(const URL& url, const MediaOptions* options,
                                       std::shared_ptr<AVCancellation> cancellation, double timeout,
                                       const std::string& audioSink) {
    AVPlayer::OpenOptions engineOptions;
    engineOptions.audioSink = audioSink;
    return make(url, options, std::move(cancellation), timeout, std::move(engineOptions));
}

std::shared_ptr<QTMedia> QTMedia::make(const URL& url, const MediaOptions* options,
                                       std::shared_ptr<AVCancellation> cancellation, double timeout,
                                       AVPlayer::OpenOptions engineOptions) {
    std::map<std::string, std::string> headers;
    std::vector<std::string> allowedSchemes;
    if (options) {
        // The document's cancellation (closing it) ends an opening that waits on a silent server at once.
        if (auto it = options->find(FFFormatContext::cancellationKey); it != options->end() && !cancellation)
            if (const auto* given = std::any_cast<std::shared_ptr<FFCancellation>>(&it->second); given && *given)
                cancellation = std::make_shared<platform::AVCancellation>(
                    [document = *given] { return document->isCancelled(); });
        // Media that came from a web page may reach only the protocols it was given (never a local file).
        if (auto it = options->find(FFFormatContext::protocolWhitelistKey); it != options->end()) {
            const auto* allowed = std::any_cast<std::vector<std::string>>(&it->second);
            const auto scheme = url.scheme();
            if (!allowed || std::find(allowed->begin(), allowed->end(), scheme) == allowed->end())
                throw OmbrelError(OmbrelError::mediaInitFailed);
            // Every address the media reads in turn (segments, keys, streams a playlist names) is a web address.
            allowedSchemes = {"http", "https"};
        }
        if (auto it = options->find("http_headers"); it != options->end())
            if (const auto* fields = std::any_cast<std::map<std::string, std::string>>(&it->second))
                // A field whose name is not a token or whose value holds a line break is left out; the others go.
                for (const auto& [name, value] : *fields)
                    if (isValidHTTPHeaderFields({{name, value}})) headers.emplace(name, value);
    }
    AVURLAsset asset(url.absoluteString(), std::move(headers));
    AVPlayer::OpenOptions openOptions = std::move(engineOptions);
    openOptions.timeout = timeout;
    openOptions.cancellation = std::move(cancellation);
    openOptions.allowedSchemes = std::move(allowedSchemes);
    std::shared_ptr<AVPlayer> player;
    try {
        player = AVPlayer::open(asset, openOptions);
    } catch (const platform::AVError& error) {
        auto kind = errorKind(error.reason(), url.isFileURL());
        std::string text = "GStreamer: " + std::string(error.what());
        // The engine's web source says only that its stream failed when no server answered at all: whether the
        // connection was refused, the name unknown or the network out of reach is asked of the server itself.
        if (!url.isFileURL() && (kind == BackEndError::Kind::other || kind == BackEndError::Kind::unreachable))
            if (auto reached = serverFailureKind(url, timeout, openOptions.cancellation)) {
                kind = *reached;
                text += " (the server at " + url.host().value_or("") + ": " +
                        (kind == BackEndError::Kind::refused       ? "connection refused"
                         : kind == BackEndError::Kind::hostUnknown ? "name not found"
                         : kind == BackEndError::Kind::timedOut    ? "no answer"
                         : kind == BackEndError::Kind::cancelled   ? "check abandoned"
                                                                   : "not reachable") +
                        ")";
            }
        throw BackEndError(kind, text);
    }

    auto media = std::make_shared<QTMedia>(url, player);
    for (const auto& track : player->tracks())
        if (auto made = QTTrack::make(player, track)) media->tracks_.push_back(std::move(made));
    if (media->tracks_.empty()) throw OmbrelError(OmbrelError::mediaInitFailed);
    media->metadata_ = player->metadata();
    return media;
}

}  // namespace tavren
