#pragma once
// Colour values of a video stream in FFmpeg and CoreVideo form, the maps between them and the pixel-buffer
// attachments they give; the tone-map methods a transcoder can choose (their raw strings are what settings store),
// and the errors of a pixel-buffer conversion.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/corevideo/CFTypes.h"

namespace tavren {

enum class ToneMapMethod { off, videoToolbox, coreImage };
const char* rawValue(ToneMapMethod method);
std::optional<ToneMapMethod> makeToneMapMethod(std::string_view raw);

struct VideoColorMetadata {
    int32_t avPrimaries = 2;  // FFmpeg's unspecified values
    int32_t avTransfer = 2;
    int32_t avSpace = 2;
    int32_t avRange = 0;
    std::optional<std::string> cvPrimaries;
    std::optional<std::string> cvTransfer;
    std::optional<std::string> cvMatrix;

    // BT.709 in both forms, video range; made once.
    static const VideoColorMetadata& bt709();

    static std::optional<std::string> cvPrimariesValue(int32_t avPrimaries);
    static std::optional<std::string> cvTransferValue(int32_t avTransfer);
    static std::optional<std::string> cvMatrixValue(int32_t avSpace);
    // The colour attachments of the values present, with the colour space they make when they make one.
    static platform::CFDictionary pixelBufferAttachments(const std::optional<std::string>& primaries,
                                                         const std::optional<std::string>& transfer,
                                                         const std::optional<std::string>& matrix);
};

class PixelBufferConversionError : public std::runtime_error {
public:
    enum class Kind {
        createFailed,
        transferSessionCreateFailed,
        transferPropertyFailed,
        transferFailed,
        lockFailed,
        missingPlane,
        unsupportedPlaneLayout,
        frameBufferUnavailable
    };
    PixelBufferConversionError(Kind kind, int32_t status = 0, int plane = 0);
    Kind kind() const { return kind_; }
    int32_t status() const { return status_; }
    int plane() const { return plane_; }

private:
    Kind kind_;
    int32_t status_;
    int plane_;
};

}  // namespace tavren
