#include "platform/corevideo/CVColorSpace.h"

#include "platform/corevideo/CVPixelBuffer.h"

namespace platform {

std::optional<std::string> CVImageBufferCreateColorSpaceFromAttachments(const CFDictionary& attachments) {
    auto primaries = attachments.string(kCVImageBufferColorPrimariesKey);
    auto transfer = attachments.string(kCVImageBufferTransferFunctionKey);
    if (!primaries && !transfer) return std::nullopt;
    auto matrix = attachments.string(kCVImageBufferYCbCrMatrixKey);
    return "ColorSpace(" + primaries.value_or("-") + "," + transfer.value_or("-") + "," + matrix.value_or("-") + ")";
}

}  // namespace platform
