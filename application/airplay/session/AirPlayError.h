#pragma once
// The one error type of AirPlay playback: a case and a context tag ("Session.start.noPlaybackPlan"), described as a
// fixed English prefix followed by the context.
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

}  // namespace tavren
