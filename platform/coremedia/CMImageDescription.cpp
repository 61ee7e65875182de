#include "platform/coremedia/CMImageDescription.h"

#include <cmath>

namespace platform {

namespace {

const std::string* const kColourKeys[] = {&kCVImageBufferColorPrimariesKey, &kCVImageBufferTransferFunctionKey,
                                          &kCVImageBufferYCbCrMatrixKey};

CFDictionary colourExtensions(const CVPixelBuffer& buffer) {
    CFDictionary extensions;
    for (const std::string* key : kColourKeys)
        if (auto value = buffer.attachment(*key)) extensions.set(*key, *value);
    return extensions;
}

}  // namespace

OSStatus CMVideoFormatDescriptionCreateForImageBuffer(const CVImageBufferRef& imageBuffer, CMFormatDescriptionRef* out) {
    if (!out) return kCMSampleBufferError_RequiredParameterMissing;
    *out = nullptr;
    if (!imageBuffer) return kCMSampleBufferError_RequiredParameterMissing;
    *out = std::make_shared<const CMFormatDescription>(
        kCMMediaType_Video, imageBuffer->pixelFormatType(),
        CMVideoDimensions{imageBuffer->width(), imageBuffer->height()}, colourExtensions(*imageBuffer));
    return 0;
}

bool CMVideoFormatDescriptionMatchesImageBuffer(const CMFormatDescription& description, const CVPixelBuffer& buffer) {
    return description.mediaType() == kCMMediaType_Video && description.mediaSubType() == buffer.pixelFormatType() &&
           description.dimensions() == CMVideoDimensions{buffer.width(), buffer.height()} &&
           description.extensions() == colourExtensions(buffer);
}

CMTime CMClockMakeHostTimeFromSystemUnits(uint64_t hostTime) {
    if (hostTime > uint64_t(INT64_MAX)) return kCMTimePositiveInfinity;
    return CMTimeMake(int64_t(hostTime), 1'000'000'000);
}

uint64_t CMClockConvertHostTimeToSystemUnits(CMTime time) {
    const double seconds = CMTimeGetSeconds(time);
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    return uint64_t(std::llround(seconds * 1e9));
}

}  // namespace platform
