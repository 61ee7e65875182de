#pragma once
// The one error type of AirPlay playback: a case and a context tag ("Session.start.noPlaybackPlan"), described as a
// fixed English prefix followed by the context.
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavren {

class AirPlayError : public std::exception {
public:
    enum class Code {
        unsupportedMedia,
        failedToCreateDirectory,
        failedToStartLocalServer,
        pipelineTimeout,
        fileReadyTimeout,
        routeItemFailed,
        routeConnectionFailed,
        muxerSetupFailed,
        indexingFailed,
        segmentGenerationFailed,
    };

    AirPlayError(Code code, std::string context);
    Code code() const { return code_; }
    const std::string& context() const { return context_; }
    std::string_view caseName() const;
    // The message prefix of the case followed by the context.
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    // Case name and the quoted context: fileReadyTimeout(context: "…").
    std::string printed() const;
    // The failures a full transcode may cure.
    bool isRemuxFailure() const;

    friend bool operator==(const AirPlayError& a, const AirPlayError& b) {
        return a.code_ == b.code_ && a.context_ == b.context_;
    }

    static std::string_view prefix(Code code);

private:
    Code code_;
    std::string context_;
    std::string description_;
};

// An error a route reports for its item, as the receiver words it: a domain ("AVFoundationErrorDomain",
// "CoreMediaErrorDomain", ...), a code and the error's own description.
struct AirPlayRouteError {
    std::string domain;
    int64_t code = 0;
    std::string description;
    // Error Domain=<domain> Code=<code> "<description>"
    std::string printed() const;
    friend bool operator==(const AirPlayRouteError&, const AirPlayRouteError&) = default;
};

inline constexpr std::string_view avFoundationErrorDomain = "AVFoundationErrorDomain";

// The English sentences of the AVFoundation error codes a receiver reports, -11800 down to -11896 (90 codes; a few
// numbers of that range are no error). Built once.
const std::map<int64_t, std::string_view>& avFoundationErrorDescriptions();

// The text that describes a failed route item: nothing without an error; for an AVFoundation error whose code the
// table has, the table's sentence; otherwise the error's own description.
std::optional<std::string> airPlayErrorDescription(const std::optional<AirPlayRouteError>& error);

}  // namespace tavren
