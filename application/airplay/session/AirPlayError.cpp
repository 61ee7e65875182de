#include "application/airplay/session/AirPlayError.h"

namespace tavren {

AirPlayError::AirPlayError(Code code, std::string context)
    : code_(code), context_(std::move(context)), description_(std::string(prefix(code)) + context_) {}

std::string_view AirPlayError::prefix(Code code) {
    switch (code) {
    case Code::unsupportedMedia: return "Unsupported AirPlay media: ";
    case Code::failedToCreateDirectory: return "Failed to create the AirPlay output directory: ";
    case Code::failedToStartLocalServer: return "Failed to start the AirPlay local server: ";
    case Code::pipelineTimeout: return "The AirPlay pipeline timed out: ";
    case Code::fileReadyTimeout: return "Timed out while preparing the AirPlay stream: ";
    case Code::routeItemFailed: return "The AirPlay playback item failed: ";
    case Code::routeConnectionFailed: return "AirPlay connection failed: ";
    case Code::muxerSetupFailed: return "Failed to set up the AirPlay muxer: ";
    case Code::indexingFailed: return "Failed to index the media for AirPlay: ";
    case Code::segmentGenerationFailed: return "Failed to generate an AirPlay segment: ";
    }
    return "";
}

std::string_view AirPlayError::caseName() const {
    static constexpr std::string_view names[] = {
        "unsupportedMedia",      "failedToCreateDirectory", "failedToStartLocalServer", "pipelineTimeout",
        "fileReadyTimeout",      "routeItemFailed",         "routeConnectionFailed",    "muxerSetupFailed",
        "indexingFailed",        "segmentGenerationFailed"};
    return names[static_cast<int>(code_)];
}

std::string AirPlayError::printed() const { return std::string(caseName()) + "(context: \"" + context_ + "\")"; }

bool AirPlayError::isRemuxFailure() const {
    return code_ == Code::muxerSetupFailed || code_ == Code::indexingFailed || code_ == Code::segmentGenerationFailed;
}

}  // namespace tavren
