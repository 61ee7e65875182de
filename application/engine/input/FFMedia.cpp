#include "application/engine/input/FFMedia.h"

#include <sys/stat.h>

#include <cerrno>

#include "application/engine/input/FFFormatContext.h"
#include "application/values/BackEndError.h"
#include "application/values/OmbrelError.h"

extern "C" {
#include <libavutil/error.h>
}

namespace tavren {

bool FFMedia::usesCache(const platform::URL& url) {
    const std::string scheme = url.scheme();
    return !scheme.empty() && scheme.rfind("file", 0) != 0;
}

BackEndError::Kind FFMedia::errorKind(int code, bool overNetwork) {
    using Kind = BackEndError::Kind;
    // FFmpeg says no more of a server name that does not resolve, or of a connection lost while opening, than that
    // reading failed.
    if (overNetwork && (code == AVERROR(EIO) || code == AVERROR_EOF)) return Kind::unreachable;
    if (code == FFFormatContext::wrongPartError) return Kind::wrongPart;
    switch (code) {
        case AVERROR(ENOENT): return Kind::missing;
        case AVERROR(EACCES):
        case AVERROR(EPERM): return Kind::notPermitted;
        case AVERROR(ECONNREFUSED): return Kind::refused;
        case AVERROR(EHOSTUNREACH):
        case AVERROR(ENETUNREACH):
        case AVERROR(ENETDOWN): return Kind::unreachable;
        case AVERROR(ETIMEDOUT): return Kind::timedOut;
        case AVERROR_EXIT: return Kind::cancelled;
        case AVERROR_HTTP_NOT_FOUND: return Kind::notFoundOnServer;
        case AVERROR_HTTP_UNAUTHORIZED:
        case AVERROR_HTTP_FORBIDDEN: return Kind::forbidden;
        case AVERROR_HTTP_BAD_REQUEST:
        case AVERROR_HTTP_OTHER_4XX:
        case AVERROR_HTTP_SERVER_ERROR: return Kind::serverFailed;
        case AVERROR_INVALIDDATA:
        case AVERROR_DEMUXER_NOT_FOUND:
        case AVERROR_PROTOCOL_NOT_FOUND: return Kind::unrecognised;
        case AVERROR_DECODER_NOT_FOUND: return Kind::noDecoder;
        case AVERROR_EOF:
        case AVERROR(EIO): return Kind::damaged;
        default: return Kind::other;
    }
}

std::shared_ptr<FFMedia> FFMedia::make(const platform::URL& url, const MediaOptions& options) {
    FFFormatContext::clearLastOpenError();
    auto asset = FFMovieAsset::make(url, &options, usesCache(url));
    if (!asset) {
        const int code = FFFormatContext::lastOpenError();
        // No code: the open failed before FFmpeg was asked (no reader or cache for it).
        if (code == 0) throw BackEndError(BackEndError::Kind::other, "FFmpeg: the media could not be opened");
        char text[AV_ERROR_MAX_STRING_SIZE] = {0};
        av_strerror(code, text, sizeof text);
        if (code == FFFormatContext::wrongPartError)
            throw BackEndError(BackEndError::Kind::wrongPart, "FFmpeg: the server answered a range with another part");
        throw BackEndError(errorKind(code, usesCache(url)), std::string("FFmpeg: ") + text);
    }
    // A local file whose header names tracks but whose data holds no packet of them shows nothing and plays
    // nothing: it is refused here, not left to a black window.
    struct stat fileStat {};
    if (url.isFileURL() && ::stat(url.filePath().c_str(), &fileStat) == 0 && S_ISREG(fileStat.st_mode) &&
        !FFFormatContext::hasMediaPackets(url.filePath().string()))
        throw BackEndError(BackEndError::Kind::nothingToPlay, "FFmpeg: no audio or video packet in the file");
    return std::shared_ptr<FFMedia>(new FFMedia(std::move(asset)));
}

std::vector<std::shared_ptr<TrackImpl>> FFMedia::tracks() const {
    auto tracks = asset_->tracks();
    return {tracks.begin(), tracks.end()};
}

std::optional<std::vector<std::shared_ptr<TrackImpl>>> FFMedia::tracksOfURL(const platform::URL& url) {
    auto added = asset_->addExternalFile(url);
    if (!added) return std::nullopt;
    return std::vector<std::shared_ptr<TrackImpl>>(added->begin(), added->end());
}

}  // namespace tavren
