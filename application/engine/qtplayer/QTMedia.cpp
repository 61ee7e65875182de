#include "application/engine/qtplayer/QTMedia.h"

#include <algorithm>
#include "application/engine/input/FFFormatContext.h"

#include "application/values/LanguageCode.h"
#include "application/values/BackEndError.h"
#include "application/values/OmbrelError.h"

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
        throw BackEndError(errorKind(error.reason(), url.isFileURL()), "GStreamer: " + std::string(error.what()));
    }

    auto media = std::make_shared<QTMedia>(url, player);
    for (const auto& track : player->tracks())
        if (auto made = QTTrack::make(player, track)) media->tracks_.push_back(std::move(made));
    if (media->tracks_.empty()) throw OmbrelError(OmbrelError::mediaInitFailed);
    media->metadata_ = player->metadata();
    return media;
}

}  // namespace tavren
