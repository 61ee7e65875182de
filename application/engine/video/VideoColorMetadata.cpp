#include "application/engine/video/VideoColorMetadata.h"

#include "platform/corevideo/CVColorSpace.h"
#include "platform/corevideo/CVPixelBuffer.h"

using namespace platform;

namespace tavren {

const char* rawValue(ToneMapMethod method) {
    switch (method) {
        case ToneMapMethod::off: return "off";
        case ToneMapMethod::videoToolbox: return "videoToolbox";
        case ToneMapMethod::coreImage: return "coreImage";
    }
    return "off";
}

std::optional<ToneMapMethod> makeToneMapMethod(std::string_view raw) {
    for (auto method : {ToneMapMethod::off, ToneMapMethod::videoToolbox, ToneMapMethod::coreImage})
        if (raw == rawValue(method)) return method;
    return std::nullopt;
}

const VideoColorMetadata& VideoColorMetadata::bt709() {
    static const VideoColorMetadata value{1,
                                          1,
                                          1,
                                          1,
                                          kCVImageBufferColorPrimaries_ITU_R_709_2,
                                          kCVImageBufferTransferFunction_ITU_R_709_2,
                                          kCVImageBufferYCbCrMatrix_ITU_R_709_2};
    return value;
}

std::optional<std::string> VideoColorMetadata::cvPrimariesValue(int32_t value) {
    switch (value) {
        case 1: return kCVImageBufferColorPrimaries_ITU_R_709_2;
        case 5: return kCVImageBufferColorPrimaries_EBU_3213;
        case 6: return kCVImageBufferColorPrimaries_SMPTE_C;
        case 9: return kCVImageBufferColorPrimaries_ITU_R_2020;
        case 10:
        case 11: return kCVImageBufferColorPrimaries_DCI_P3;
        case 12: return kCVImageBufferColorPrimaries_P3_D65;
        default: return std::nullopt;
    }
}

std::optional<std::string> VideoColorMetadata::cvTransferValue(int32_t value) {
    switch (value) {
        case 1: return kCVImageBufferTransferFunction_ITU_R_709_2;
        case 4:
        case 5: return kCVImageBufferTransferFunction_UseGamma;
        case 7: return kCVImageBufferTransferFunction_SMPTE_240M_1995;
        case 13: return kCVImageBufferTransferFunction_sRGB;
        case 14:
        case 15: return kCVImageBufferTransferFunction_ITU_R_2020;
        case 16: return kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ;
        case 17: return kCVImageBufferTransferFunction_SMPTE_ST_428_1;
        case 18: return kCVImageBufferTransferFunction_ITU_R_2100_HLG;
        default: return std::nullopt;  // linear (8) included
    }
}

std::optional<std::string> VideoColorMetadata::cvMatrixValue(int32_t value) {
    switch (value) {
        case 1: return kCVImageBufferYCbCrMatrix_ITU_R_709_2;
        case 5:
        case 6: return kCVImageBufferYCbCrMatrix_ITU_R_601_4;
        case 7: return kCVImageBufferYCbCrMatrix_SMPTE_240M_1995;
        case 9:
        case 10: return kCVImageBufferYCbCrMatrix_ITU_R_2020;
        default: return std::nullopt;
    }
}

CFDictionary VideoColorMetadata::pixelBufferAttachments(const std::optional<std::string>& primaries,
                                                        const std::optional<std::string>& transfer,
                                                        const std::optional<std::string>& matrix) {
    CFDictionary attachments;
    if (primaries) attachments.set(kCVImageBufferColorPrimariesKey, *primaries);
    if (transfer) attachments.set(kCVImageBufferTransferFunctionKey, *transfer);
    if (matrix) attachments.set(kCVImageBufferYCbCrMatrixKey, *matrix);
    if (auto space = CVImageBufferCreateColorSpaceFromAttachments(attachments))
        attachments.set(kCVImageBufferCGColorSpaceKey, *space);
    return attachments;
}

PixelBufferConversionError::PixelBufferConversionError(Kind kind, int32_t status, int plane)
    : std::runtime_error("pixel buffer conversion failed"), kind_(kind), status_(status), plane_(plane) {}

}  // namespace tavren
