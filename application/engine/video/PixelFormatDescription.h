#pragma once
// What a decoded picture looks like (FFmpeg pixel format, size, colour space, transfer, primaries, range, chroma
// location, the reference luminance of HDR conversion, the stream's codec tag), and what a conversion makes of it:
// PixelFormatConvertInfo pairs a source with the target a set of purposes asks for. Also the tables between FFmpeg
// pixel formats, pixel-buffer formats and bit depths, the output format of a source, the HDR test, and the colour
// attachment values of the colour fields.
//
// Pixel formats are FFmpeg's plus five values of our own, below -1, for packed 10-bit pixel-buffer formats FFmpeg
// has no name for.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/corevideo/CVPixelBuffer.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVCodecParameters;
struct AVFrame;
struct AVStream;

namespace tavren {

// An FFmpeg pixel format or one of the pseudo formats below.
using PixelFormat = int32_t;
constexpr PixelFormat kPixelFormatNone = AV_PIX_FMT_NONE;  // -1
constexpr PixelFormat kPixelFormatP420 = -2;               // 'p420'
constexpr PixelFormat kPixelFormatPF20 = -3;               // 'pf20'
constexpr PixelFormat kPixelFormatXF0 = -4;                // '&xf0'
constexpr PixelFormat kPixelFormatXV0 = -5;                // '&xv0'
constexpr PixelFormat kPixelFormatXV2 = -6;                // '&xv2'

// 8, 10, or -1 for formats outside the table.
int bitDepth(PixelFormat format);
// The pixel-buffer format of an FFmpeg format.
platform::OSType cvPixelFormat(PixelFormat format, bool fullRange);
// The FFmpeg format of a pixel-buffer format; kPixelFormatNone outside the table.
PixelFormat pixelFormatFromCV(platform::OSType format);

struct PixelFormatDescription {
    PixelFormat pixelFormat = kPixelFormatNone;
    int32_t width = 0;
    int32_t height = 0;
    int32_t colorspace = AVCOL_SPC_UNSPECIFIED;
    int32_t colortrans = AVCOL_TRC_UNSPECIFIED;
    int32_t colorprims = AVCOL_PRI_UNSPECIFIED;
    int32_t colorrange = AVCOL_RANGE_UNSPECIFIED;
    int32_t chromaloc = AVCHROMA_LOC_UNSPECIFIED;
    std::optional<double> luminance;  // nits
    std::optional<std::string> tag;

    PixelFormatDescription() = default;
    // From a decoded frame of a stream; `fps` as the track reports it (none when unknown).
    static PixelFormatDescription fromFrame(const AVFrame* frame, const AVStream* stream, std::optional<float> fps);
    // From a decoded pixel buffer: format from the buffer, the rest from the stream's parameters, the transfer from
    // the buffer's attachment when the stream leaves it unspecified.
    static PixelFormatDescription fromPixelBuffer(const platform::CVPixelBuffer& buffer, const AVStream* stream,
                                                  std::optional<float> fps);
    static PixelFormatDescription fromCodecParameters(const AVCodecParameters* parameters);

    friend bool operator==(const PixelFormatDescription& a, const PixelFormatDescription& b);
    friend bool operator!=(const PixelFormatDescription& a, const PixelFormatDescription& b) { return !(a == b); }

    bool isHDR() const;
    bool isFullRange() const { return colorrange == AVCOL_RANGE_JPEG; }
    PixelFormat outputPixelFormat(bool keepDeep) const;
    // Colour attachment values (none for unspecified and reserved fields).
    std::optional<std::string> transferFunction() const;
    std::optional<std::string> colorPrimaries() const;
    std::optional<std::string> yCbCrMatrix() const;
    // Whether a buffer's colour attachments differ from what the description says.
    static bool needsColorAttachments(const platform::CVPixelBuffer& buffer, const PixelFormatDescription& description);

    std::string debugDescription() const;
};

struct PixelFormatConvertInfo {
    // Purposes (an option set).
    enum Purpose : uint32_t {
        eightBit = 1,     // 8-bit output for deep sources
        toneMap = 2,      // HDR colour to BT.709
        videoRange = 4,   // full-range sources to video range
        attachments = 16, // colour attachments on buffers that pass through
        attachmentsAlternate = 32,
    };
    static constexpr uint32_t kAttachmentsMask = attachments | attachmentsAlternate;

    PixelFormatDescription from;
    PixelFormatDescription to;
    bool isIdentity = true;
    uint32_t purpose = 0;

    PixelFormatConvertInfo() = default;
    PixelFormatConvertInfo(const PixelFormatDescription& from, uint32_t purpose, bool keepsSourceWithoutFormatPurpose);
    // The target description of a source for a set of purposes.
    static PixelFormatDescription outputDescription(const PixelFormatDescription& from, uint32_t purpose);
};

}  // namespace tavren
