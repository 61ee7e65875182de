#pragma once
// The media layer's error: thrown by the back ends, Media and Player. The code is the case's number; what() gives
// the key of its localized alert text ("OmbrelError." and the case name).
#include <exception>
#include <optional>
#include <string>

namespace tavren {

class OmbrelError : public std::exception {
public:
    enum Code : int {
        mediaInitFailed = 0,
        mediaNotLoaded = 1,
        mediaNotPlayable = 2,
        displayLinkFailed = 3,
        playerInUse = 4,
        invalidFormat = 5,
    };

    OmbrelError(Code code) noexcept : code_(code) {}  // NOLINT: a case converts implicitly, as in `throw OmbrelError::playerInUse`

    Code code() const noexcept { return code_; }
    // The case name ("mediaInitFailed").
    const char* caseName() const noexcept;
    // The localization key of the alert text ("OmbrelError.mediaInitFailed").
    const char* titleKey() const noexcept;
    const char* what() const noexcept override { return titleKey(); }

    static std::optional<OmbrelError> fromCode(int code);

    friend bool operator==(const OmbrelError& a, const OmbrelError& b) { return a.code_ == b.code_; }
    friend bool operator!=(const OmbrelError& a, const OmbrelError& b) { return a.code_ != b.code_; }

private:
    Code code_;
};

}  // namespace tavren

template <>
struct std::hash<tavren::OmbrelError> {
    size_t operator()(const tavren::OmbrelError& e) const noexcept { return static_cast<size_t>(e.code()); }
};
