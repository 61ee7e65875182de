#include "application/engine/video/PixelFormatDescription.h"

#include <cmath>
#include <sstream>

#include "application/engine/input/StreamDescription.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace tavren {

using namespace platform;

namespace {
constexpr OSType k2vuy = fourCC("2vuy"), kYuvs = fourCC("yuvs"), kYuvf = fourCC("yuvf"), k420v = fourCC("420v"),
                 k420f = fourCC("420f"), k422v = fourCC("422v"), k422f = fourCC("422f"), kX420 = fourCC("x420"),
                 kXf20 = fourCC("xf20"), kX422 = fourCC("x422"), kXf22 = fourCC("xf22"), kY420 = fourCC("y420"),
                 kP420 = fourCC("p420"), kPf20 = fourCC("pf20"), kAxf0 = fourCC("&xf0"), kAxv0 = fourCC("&xv0"),
                 kAxv2 = fourCC("&xv2");

std::optional<std::string> stringAttachment(const CVPixelBuffer& buffer, const std::string& key) {
    auto value = buffer.attachment(key);
    if (!value) return std::nullopt;
    if (const auto* s = value->get<std::string>()) return *s;
    return std::nullopt;  // an attachment that is not a string counts as absent
}

std::optional<std::string> tagOf(const AVStream* stream) {
    if (!stream || !stream->codecpar) return std::nullopt;
    return codecNames(stream->codecpar).second;
}

// The nominal luminance HDR pictures of a stream convert with: 500 nits for HDR that is not HEVC, and for HEVC HDR
// of phone-like shape and rate; otherwise none (the converter's default).
void applyReferenceLuminance(PixelFormatDescription& d, const AVStream* stream, std::optional<float> fps) {
    if (!stream || !stream->codecpar) return;
    const auto* p = stream->codecpar;
    if (!isHDRStream(p->color_trc, d.tag)) return;
    const int64_t w = d.width, h = d.height;
    const bool phoneShape = w * 9 == h * 16 || w * 16 == h * 9;
    if (phoneShape && fps && (*fps < 23 || *fps > 25)) d.luminance = 500;
    if (p->codec_id != AV_CODEC_ID_HEVC) d.luminance = 500;
}
}  // namespace

int bitDepth(PixelFormat format) {
    switch (format) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUYV422:
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUV444P:
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_UYVY422:
        case AV_PIX_FMT_NV12:
        case AV_PIX_FMT_NV16: return 8;
        case AV_PIX_FMT_YUV420P10BE:
        case AV_PIX_FMT_YUV420P10LE:
        case AV_PIX_FMT_YUV422P10BE:
        case AV_PIX_FMT_YUV422P10LE:
        case AV_PIX_FMT_YUV444P10BE:
        case AV_PIX_FMT_YUV444P10LE:
        case AV_PIX_FMT_P010LE:
        case AV_PIX_FMT_P010BE:
        case kPixelFormatP420:
        case kPixelFormatPF20:
        case kPixelFormatXF0: return 10;
        default: return -1;
    }
}

OSType cvPixelFormat(PixelFormat format, bool fullRange) {
    switch (format) {
        case AV_PIX_FMT_YUYV422: return fullRange ? kYuvf : kYuvs;
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_NV12: return fullRange ? k420f : k420v;
        case AV_PIX_FMT_UYVY422: return k2vuy;
        case AV_PIX_FMT_NV20LE: return fullRange ? kXf22 : kX422;
        case AV_PIX_FMT_P010LE: return fullRange ? kXf20 : kX420;
        case kPixelFormatXV2: return kAxv2;
        case kPixelFormatXV0: return kAxv0;
        case kPixelFormatXF0: return kAxf0;
        case kPixelFormatPF20: return kPf20;
        case kPixelFormatP420: return kP420;
        default: return kY420;
    }
}

PixelFormat pixelFormatFromCV(OSType format) {
    if (format == k2vuy) return AV_PIX_FMT_UYVY422;
    if (format == k420v || format == k420f) return AV_PIX_FMT_NV12;
    if (format == k422v || format == k422f) return AV_PIX_FMT_NV16;
    if (format == kX420 || format == kXf20) return AV_PIX_FMT_P010LE;
    if (format == kX422 || format == kXf22) return AV_PIX_FMT_NV20LE;
    if (format == kY420) return AV_PIX_FMT_YUV420P;
    if (format == kP420) return kPixelFormatP420;
    if (format == kPf20) return kPixelFormatPF20;
    if (format == kAxf0) return kPixelFormatXF0;
    if (format == kAxv0) return kPixelFormatXV0;
    if (format == kAxv2) return kPixelFormatXV2;
    return kPixelFormatNone;
}

PixelFormatDescription PixelFormatDescription::fromFrame(const AVFrame* f, const AVStream* stream,
                                                         std::optional<float> fps) {
    PixelFormatDescription d;
    if (!f) return d;
    d.pixelFormat = f->format;
    d.width = f->width;
    d.height = f->height;
    d.colorspace = f->colorspace;
    d.colortrans = f->color_trc;
    d.colorprims = f->color_primaries;
    d.colorrange = f->color_range;
    d.chromaloc = f->chroma_location;
    d.tag = tagOf(stream);
    applyReferenceLuminance(d, stream, fps);
    return d;
}

PixelFormatDescription PixelFormatDescription::fromPixelBuffer(const CVPixelBuffer& b, const AVStream* stream,
                                                               std::optional<float> fps) {
    // Size and colour come from the stream; the layout is the buffer's own.
    PixelFormatDescription d = fromCodecParameters(stream ? stream->codecpar : nullptr);
    d.pixelFormat = pixelFormatFromCV(b.pixelFormatType());
    d.tag = tagOf(stream);
    if (d.colortrans == AVCOL_TRC_UNSPECIFIED) {
        auto transfer = stringAttachment(b, kCVImageBufferTransferFunctionKey);
        bool wide = false;
        if (transfer == kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ) {
            d.colortrans = AVCOL_TRC_SMPTE2084;
            wide = true;
        } else if (transfer == kCVImageBufferTransferFunction_ITU_R_2100_HLG) {
            d.colortrans = AVCOL_TRC_ARIB_STD_B67;
            wide = true;
        } else if (transfer == kCVImageBufferTransferFunction_SMPTE_ST_428_1) {
            d.colortrans = AVCOL_TRC_SMPTE428;
        } else if (transfer == kCVImageBufferTransferFunction_ITU_R_2020) {
            d.colortrans = AVCOL_TRC_BT2020_10;
        }
        if (wide) {
            if (d.colorspace == AVCOL_SPC_UNSPECIFIED) d.colorspace = AVCOL_SPC_BT2020_NCL;
            if (d.colorprims == AVCOL_PRI_UNSPECIFIED) d.colorprims = AVCOL_PRI_BT2020;
        }
    }
    applyReferenceLuminance(d, stream, fps);
    return d;
}

PixelFormatDescription PixelFormatDescription::fromCodecParameters(const AVCodecParameters* p) {
    PixelFormatDescription d;
    if (!p) return d;
    d.pixelFormat = p->format;
    d.width = p->width;
    d.height = p->height;
    d.colorspace = p->color_space;
    d.colortrans = p->color_trc;
    d.colorprims = p->color_primaries;
    d.colorrange = p->color_range;
    d.chromaloc = p->chroma_location;
    return d;
}

bool operator==(const PixelFormatDescription& a, const PixelFormatDescription& b) {
    return a.pixelFormat == b.pixelFormat && a.width == b.width && a.height == b.height &&
           a.colorspace == b.colorspace && a.colortrans == b.colortrans && a.colorprims == b.colorprims &&
           a.colorrange == b.colorrange && a.chromaloc == b.chromaloc && a.luminance == b.luminance && a.tag == b.tag;
}

bool PixelFormatDescription::isHDR() const {
    switch (colortrans) {
        case AVCOL_TRC_SMPTE2084:
        case AVCOL_TRC_BT2020_10:
        case AVCOL_TRC_BT2020_12:
        case AVCOL_TRC_ARIB_STD_B67: return true;
        case AVCOL_TRC_UNSPECIFIED: return tag && (*tag == "dvhe" || *tag == "dvh1");
        default: return false;
    }
}

PixelFormat PixelFormatDescription::outputPixelFormat(bool keepDeep) const {
    switch (pixelFormat) {
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_UYVY422: return isFullRange() ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_UYVY422;
        case AV_PIX_FMT_YUV420P10BE:
        case AV_PIX_FMT_YUV420P10LE:
        case AV_PIX_FMT_P010LE:
        case AV_PIX_FMT_P010BE: return keepDeep ? AV_PIX_FMT_P010LE : AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUV422P10BE:
        case AV_PIX_FMT_YUV422P10LE:
        case kPixelFormatXF0:
        case kPixelFormatPF20:
        case kPixelFormatP420: return keepDeep ? AV_PIX_FMT_P010LE : AV_PIX_FMT_UYVY422;
        default: return AV_PIX_FMT_YUV420P;
    }
}

std::optional<std::string> PixelFormatDescription::transferFunction() const {
    switch (colortrans) {
        case AVCOL_TRC_UNSPECIFIED:
        case AVCOL_TRC_RESERVED: return std::nullopt;
        case AVCOL_TRC_BT709: return kCVImageBufferTransferFunction_ITU_R_709_2;
        case AVCOL_TRC_GAMMA22:
        case AVCOL_TRC_GAMMA28: return kCVImageBufferTransferFunction_UseGamma;
        case AVCOL_TRC_SMPTE240M: return kCVImageBufferTransferFunction_SMPTE_240M_1995;
        case AVCOL_TRC_LINEAR: return kCVImageBufferTransferFunction_Linear;
        case AVCOL_TRC_IEC61966_2_1: return kCVImageBufferTransferFunction_sRGB;
        case AVCOL_TRC_BT2020_10:
        case AVCOL_TRC_BT2020_12: return kCVImageBufferTransferFunction_ITU_R_2020;
        case AVCOL_TRC_SMPTE2084: return kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ;
        case AVCOL_TRC_SMPTE428: return kCVImageBufferTransferFunction_SMPTE_ST_428_1;
        case AVCOL_TRC_ARIB_STD_B67: return kCVImageBufferTransferFunction_ITU_R_2100_HLG;
        default:
            return colorspace == AVCOL_SPC_SMPTE240M ? kCVImageBufferTransferFunction_SMPTE_240M_1995
                                                     : kCVImageBufferTransferFunction_ITU_R_709_2;
    }
}

std::optional<std::string> PixelFormatDescription::colorPrimaries() const {
    switch (colorprims) {
        case AVCOL_PRI_UNSPECIFIED:
        case AVCOL_PRI_RESERVED: return std::nullopt;
        case AVCOL_PRI_BT709: return kCVImageBufferColorPrimaries_ITU_R_709_2;
        case AVCOL_PRI_BT470BG: return kCVImageBufferColorPrimaries_EBU_3213;
        case AVCOL_PRI_SMPTE170M: return kCVImageBufferColorPrimaries_SMPTE_C;
        case AVCOL_PRI_BT2020: return kCVImageBufferColorPrimaries_ITU_R_2020;
        case AVCOL_PRI_SMPTE428:
        case AVCOL_PRI_SMPTE431: return kCVImageBufferColorPrimaries_DCI_P3;
        case AVCOL_PRI_SMPTE432: return kCVImageBufferColorPrimaries_P3_D65;
        default:
            return colorspace == AVCOL_SPC_BT709 || colorspace == AVCOL_SPC_BT470BG
                       ? kCVImageBufferColorPrimaries_ITU_R_709_2
                       : kCVImageBufferColorPrimaries_SMPTE_C;
    }
}

std::optional<std::string> PixelFormatDescription::yCbCrMatrix() const {
    switch (colorspace) {
        case AVCOL_SPC_UNSPECIFIED:
        case AVCOL_SPC_RESERVED: return std::nullopt;
        case AVCOL_SPC_BT709: return kCVImageBufferYCbCrMatrix_ITU_R_709_2;
        case AVCOL_SPC_SMPTE240M: return kCVImageBufferYCbCrMatrix_SMPTE_240M_1995;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: return kCVImageBufferYCbCrMatrix_ITU_R_2020;
        default: return kCVImageBufferYCbCrMatrix_ITU_R_601_4;
    }
}

bool PixelFormatDescription::needsColorAttachments(const CVPixelBuffer& b, const PixelFormatDescription& d) {
    if (b.attachment("DolbyVisionRPUData") || b.attachment(kCVImageBufferCGColorSpaceKey)) return false;
    if (d.transferFunction() != stringAttachment(b, kCVImageBufferTransferFunctionKey)) return true;
    if (d.colorPrimaries() != stringAttachment(b, kCVImageBufferColorPrimariesKey)) return true;
    if (d.yCbCrMatrix() != stringAttachment(b, kCVImageBufferYCbCrMatrixKey)) return true;
    return false;
}

std::string PixelFormatDescription::debugDescription() const {
    std::ostringstream out;
    const char* name = pixelFormat >= 0 ? av_get_pix_fmt_name(AVPixelFormat(pixelFormat)) : nullptr;
    out << (name ? name : std::to_string(pixelFormat)) << ' ' << width << 'x' << height << " spc:" << colorspace
        << " trc:" << colortrans << " pri:" << colorprims << " range:" << colorrange << " loc:" << chromaloc;
    if (luminance) out << " nits:" << *luminance;
    if (tag) out << " tag:" << *tag;
    return out.str();
}

PixelFormatDescription PixelFormatConvertInfo::outputDescription(const PixelFormatDescription& from, uint32_t p) {
    PixelFormatDescription to = from;
    to.pixelFormat = from.outputPixelFormat(!(p & eightBit));
    if (p & toneMap) {
        to.colorspace = AVCOL_SPC_BT709;
        to.colortrans = AVCOL_TRC_BT709;
        to.colorprims = AVCOL_PRI_BT709;
    }
    if (p & videoRange) to.colorrange = AVCOL_RANGE_MPEG;
    return to;
}

PixelFormatConvertInfo::PixelFormatConvertInfo(const PixelFormatDescription& d, uint32_t p, bool keepsSource) {
    from = d;
    if (d.pixelFormat == kPixelFormatNone || d.width <= 0 || d.height <= 0) {
        to = d;
        purpose = p & kAttachmentsMask;
        isIdentity = true;
        return;
    }
    if (!d.isHDR()) p &= ~uint32_t(toneMap);
    if (d.colorrange != AVCOL_RANGE_JPEG) p &= ~uint32_t(videoRange);
    if (bitDepth(d.pixelFormat) < 9) p &= ~uint32_t(eightBit);
    if (keepsSource && !(p & (eightBit | toneMap | videoRange)))
        to = d;
    else
        to = outputDescription(d, p);
    isIdentity = from == to;
    purpose = p;
}

}  // namespace tavren
