/*
 * Translates the format, colour tags and memory layout of pixel buffers into the values FFmpeg's
 * structures take. A buffer's format code gives both the FFmpeg pixel format and the sample range,
 * in two separate lookups, because one FFmpeg format here covers the video-range and the
 * full-range variant. The colour fields come from the buffer's text attachments, with the range
 * added from its format. Nothing is converted or copied: the plane arrays point into the buffer's
 * own memory.
 */
#include "platform/videotoolbox/PixelBufferFrames.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace platform {

// The range is lost here: video-range and full-range NV12 both give AV_PIX_FMT_NV12, so a caller
// that cares must ask isFullRangeCV about the same format code. A format added here in a
// full-range variant needs its case there too.
int avPixelFormatOfCV(OSType format) {
    switch (format) {
        case kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange:
        case kCVPixelFormatType_420YpCbCr8BiPlanarFullRange: return AV_PIX_FMT_NV12;
        case kCVPixelFormatType_422YpCbCr8BiPlanarVideoRange:
        case kCVPixelFormatType_422YpCbCr8BiPlanarFullRange: return AV_PIX_FMT_NV16;
        case kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange:
        case kCVPixelFormatType_420YpCbCr10BiPlanarFullRange: return AV_PIX_FMT_P010LE;
        case kCVPixelFormatType_420YpCbCr8Planar:
        case kCVPixelFormatType_420YpCbCr8PlanarFullRange: return AV_PIX_FMT_YUV420P;
        // The two packed 4:2:2 orders differ in which byte comes first: UYVY starts with chroma,
        // YUYV with luma. Swapping them would exchange brightness and colour.
        case kCVPixelFormatType_422YpCbCr8: return AV_PIX_FMT_UYVY422;
        case kCVPixelFormatType_422YpCbCr8_yuvs:
        case kCVPixelFormatType_422YpCbCr8FullRange: return AV_PIX_FMT_YUYV422;
        case kCVPixelFormatType_32BGRA: return AV_PIX_FMT_BGRA;
        case kCVPixelFormatType_32RGBA: return AV_PIX_FMT_RGBA;
        case kCVPixelFormatType_32ARGB: return AV_PIX_FMT_ARGB;
        case kCVPixelFormatType_OneComponent8: return AV_PIX_FMT_GRAY8;
        // AV_PIX_FMT_NONE is -1, so callers can test for a negative result.
        default: return AV_PIX_FMT_NONE;
    }
}

// RGB and single-component formats count as full range along with the YCbCr variants named so. A
// format not listed, an unknown one included, is taken as video range.
bool isFullRangeCV(OSType format) {
    switch (format) {
        case kCVPixelFormatType_420YpCbCr8BiPlanarFullRange:
        case kCVPixelFormatType_422YpCbCr8BiPlanarFullRange:
        case kCVPixelFormatType_420YpCbCr10BiPlanarFullRange:
        case kCVPixelFormatType_420YpCbCr8PlanarFullRange:
        case kCVPixelFormatType_422YpCbCr8FullRange:
        case kCVPixelFormatType_32BGRA:
        case kCVPixelFormatType_32RGBA:
        case kCVPixelFormatType_32ARGB:
        case kCVPixelFormatType_OneComponent8: return true;
        default: return false;
    }
}

AVColourFields colourFieldsOfAttachments(const std::optional<std::string>& primaries,
                                         const std::optional<std::string>& transfer,
                                         const std::optional<std::string>& matrix, bool fullRange) {
    AVColourFields f;
    f.range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    if (primaries) {
        if (*primaries == kCVImageBufferColorPrimaries_ITU_R_709_2)
            f.primaries = AVCOL_PRI_BT709;
        else if (*primaries == kCVImageBufferColorPrimaries_EBU_3213)
            f.primaries = AVCOL_PRI_BT470BG;
        else if (*primaries == kCVImageBufferColorPrimaries_SMPTE_C)
            f.primaries = AVCOL_PRI_SMPTE170M;
        else if (*primaries == kCVImageBufferColorPrimaries_ITU_R_2020)
            f.primaries = AVCOL_PRI_BT2020;
        else if (*primaries == kCVImageBufferColorPrimaries_DCI_P3)
            f.primaries = AVCOL_PRI_SMPTE431;
        else if (*primaries == kCVImageBufferColorPrimaries_P3_D65)
            f.primaries = AVCOL_PRI_SMPTE432;
    }
    if (transfer) {
        if (*transfer == kCVImageBufferTransferFunction_ITU_R_709_2)
            f.transfer = AVCOL_TRC_BT709;
        else if (*transfer == kCVImageBufferTransferFunction_SMPTE_240M_1995)
            f.transfer = AVCOL_TRC_SMPTE240M;
        else if (*transfer == kCVImageBufferTransferFunction_sRGB)
            f.transfer = AVCOL_TRC_IEC61966_2_1;
        else if (*transfer == kCVImageBufferTransferFunction_Linear)
            f.transfer = AVCOL_TRC_LINEAR;
        else if (*transfer == kCVImageBufferTransferFunction_ITU_R_2020)
            f.transfer = AVCOL_TRC_BT2020_10;
        else if (*transfer == kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ)
            f.transfer = AVCOL_TRC_SMPTE2084;
        else if (*transfer == kCVImageBufferTransferFunction_ITU_R_2100_HLG)
            f.transfer = AVCOL_TRC_ARIB_STD_B67;
        else if (*transfer == kCVImageBufferTransferFunction_SMPTE_ST_428_1)
            f.transfer = AVCOL_TRC_SMPTE428;
    }
    if (matrix) {
        if (*matrix == kCVImageBufferYCbCrMatrix_ITU_R_709_2)
            f.space = AVCOL_SPC_BT709;
        else if (*matrix == kCVImageBufferYCbCrMatrix_ITU_R_601_4)
            f.space = AVCOL_SPC_SMPTE170M;
        else if (*matrix == kCVImageBufferYCbCrMatrix_SMPTE_240M_1995)
            f.space = AVCOL_SPC_SMPTE240M;
        else if (*matrix == kCVImageBufferYCbCrMatrix_ITU_R_2020)
            f.space = AVCOL_SPC_BT2020_NCL;
    }
    return f;
}

// Reads the three colour attachments and leaves the matching to colourFieldsOfAttachments.
AVColourFields colourFieldsOf(const CVPixelBuffer& buffer) {
    // An attachment that holds something other than text is treated like a missing one, so its
    // field stays unspecified.
    auto text = [&](const std::string& key) -> std::optional<std::string> {
        auto value = buffer.attachment(key);
        if (!value) return std::nullopt;
        if (auto* s = value->get<std::string>()) return *s;
        return std::nullopt;
    };
    return colourFieldsOfAttachments(text(kCVImageBufferColorPrimariesKey), text(kCVImageBufferTransferFunctionKey),
                                     text(kCVImageBufferYCbCrMatrixKey), isFullRangeCV(buffer.pixelFormatType()));
}

// The pointers are borrowed: they are good only as long as the buffer and its memory are. Strides
// are the buffer's own and may be larger than a row of pixels, so rows must be stepped by
// linesize.
void planesOf(const CVPixelBuffer& buffer, uint8_t* data[4], int linesize[4]) {
    // All four entries are cleared first, so an NV12 buffer ends with two planes set and two null
    // ones with stride 0.
    for (int i = 0; i < 4; ++i) data[i] = nullptr, linesize[i] = 0;
    const size_t count = buffer.isPlanar() ? buffer.planeCount() : 1;
    // The arrays hold four entries, so planes beyond the fourth are left out.
    for (size_t i = 0; i < count && i < 4; ++i) {
        data[i] = buffer.baseAddressOfPlane(i);
        linesize[i] = int(buffer.bytesPerRowOfPlane(i));
    }
}

}  // namespace platform
