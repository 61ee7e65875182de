/*
 * Converts planar YUV pictures through zimg, taking either one filter graph or, for HDR to SDR,
 * two graphs with a tone curve between them. FFmpeg's colour fields are first translated to zimg's
 * code points, and build() decides the path from the translated transfer curves. process() then
 * follows that decision for each picture. Both graphs share one scratch buffer, and the
 * tone-mapped path also reuses one linear picture, so calls on the same object must not overlap.
 */
#include "application/engine/video/ZImg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zimg.h>

#include "application/engine/input/FFUtil.h"
#include "platform/videotoolbox/ToneMapCurve.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace tavren {

struct ZImg::Formats {
    zimg_image_format src;
    zimg_image_format dst;
    zimg_image_format linear;  // the tone-mapping step's linear RGB
};

// HDR light on its way to SDR: three planes of linear RGB floats in the target's primaries, 64-byte aligned rows.
struct ZImg::Linear {
    std::vector<float> storage;
    size_t rowFloats = 0;
    int width = 0, height = 0;
    // Rounds a row up to whole 64-byte blocks: 100 pixels take 400 bytes, become 448, and give 112
    // floats per row.
    Linear(int w, int h) : rowFloats((size_t(w) * sizeof(float) + 63) / 64 * 64 / sizeof(float)), width(w), height(h) {
        // The 16 extra floats (64 bytes) are room for plane() to move the start up to a 64-byte
        // boundary without the last plane running past the end.
        storage.assign(rowFloats * size_t(h) * 3 + 16, 0.0f);
    }
    // A vector promises no 64-byte alignment, so the start is rounded up on each call. Pointers
    // stay good as long as storage is not resized.
    float* plane(int i) {
        auto base = reinterpret_cast<uintptr_t>(storage.data());
        base = (base + 63) / 64 * 64;
        return reinterpret_cast<float*>(base) + size_t(i) * rowFloats * size_t(height);
    }
    PlaneSet planes() {
        PlaneSet set;
        for (int i = 0; i < 3; ++i) {
            set.buf[i] = reinterpret_cast<uint8_t*>(plane(i));
            // PlaneSet counts in bytes while rowFloats counts in floats: 112 floats make a
            // linesize of 448.
            set.linesize[i] = int32_t(rowFloats * sizeof(float));
        }
        set.count = 3;
        return set;
    }
};

namespace {

enum class Family { none, c420, c422, c444 };

// Groups formats by chroma sampling alone; depth and range are read elsewhere. Semi-planar and
// packed layouts fall to none, which canConvert() refuses.
Family familyOf(PixelFormat f) {
    switch (f) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUV420P10BE:
        case AV_PIX_FMT_YUV420P10LE: return Family::c420;
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUV422P10BE:
        case AV_PIX_FMT_YUV422P10LE: return Family::c422;
        case AV_PIX_FMT_YUV444P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUV444P10BE:
        case AV_PIX_FMT_YUV444P10LE: return Family::c444;
        default: return Family::none;
    }
}

void makeFormat(zimg_image_format& f, const PixelFormatDescription& d) {
    zimg_image_format_default(&f, ZImg::kApiVersion);
    const int depth = bitDepth(d.pixelFormat);
    // Ten-bit samples sit in 16-bit words, while depth tells zimg how many of those bits count.
    f.pixel_type = depth > 8 ? ZIMG_PIXEL_WORD : ZIMG_PIXEL_BYTE;
    f.depth = unsigned(depth);
    f.color_family = ZIMG_COLOR_YUV;
    f.width = unsigned(d.width);
    f.height = unsigned(d.height);
    switch (familyOf(d.pixelFormat)) {
        // Subsampling is given as a power of two: 1 and 1 turn a 64x48 luma plane into 32x24
        // chroma planes.
        case Family::c420: f.subsample_w = 1, f.subsample_h = 1; break;
        case Family::c422: f.subsample_w = 1, f.subsample_h = 0; break;
        default: f.subsample_w = 0, f.subsample_h = 0; break;
    }
    f.matrix_coefficients = zimg_matrix_coefficients_e(ZImg::matrixOf(d.colorspace));
    f.transfer_characteristics = zimg_transfer_characteristics_e(ZImg::transferOf(d.colortrans));
    f.color_primaries = zimg_color_primaries_e(ZImg::primariesOf(d.colorprims));
    // An unspecified range counts as limited. The range comes from this field, even for the YUVJ
    // formats.
    f.pixel_range = d.colorrange == AVCOL_RANGE_JPEG ? ZIMG_RANGE_FULL : ZIMG_RANGE_LIMITED;
    f.chroma_location = zimg_chroma_location_e(ZImg::chromaLocationOf(d.chromaloc));
}

// zimg's two buffer records differ in whether the data pointer is const, so the pointer type is a
// parameter.
template <typename Buffer, typename Pointer>
void fill(Buffer& buffer, const PlaneSet& planes) {
    std::memset(&buffer, 0, sizeof buffer);
    buffer.version = ZImg::kApiVersion;
    for (int i = 0; i < 3; ++i) {
        buffer.plane[i].data = static_cast<Pointer>(planes.buf[i]);
        buffer.plane[i].stride = planes.linesize[i];
        // This mask marks the plane as fully in memory, so rows are addressed directly instead of
        // wrapping round as in a line buffer.
        buffer.plane[i].mask = ZIMG_BUFFER_MAX;
    }
}

bool isHDRTransfer(int transfer) {
    return transfer == ZIMG_TRANSFER_ST2084 || transfer == ZIMG_TRANSFER_ARIB_B67;
}

PlaneSet planesOf(const AVFrame* frame) {
    PlaneSet set;
    for (int i = 0; i < 3; ++i) {
        // The const is dropped because PlaneSet also serves destinations; run() hands source
        // planes to zimg as const again.
        set.buf[i] = const_cast<uint8_t*>(FFUtil::frameData(frame, i));
        set.linesize[i] = FFUtil::frameLineSize(frame, i);
        if (set.buf[i]) set.count = i + 1;
    }
    return set;
}

}  // namespace

void fillImageBuffer(zimg_image_buffer_const& buffer, const PlaneSet& planes) { fill<zimg_image_buffer_const, const void*>(buffer, planes); }
void fillImageBuffer(zimg_image_buffer& buffer, const PlaneSet& planes) { fill<zimg_image_buffer, void*>(buffer, planes); }

int ZImg::matrixOf(int v) {
    if (v >= 0 && v <= 14 && v != 3 && v != 11) return v;
    return ZIMG_MATRIX_UNSPECIFIED;
}

int ZImg::transferOf(int v) {
    if (v >= 1 && v <= 18 && v != 3 && v != 12) return v;
    return ZIMG_TRANSFER_UNSPECIFIED;
}

int ZImg::primariesOf(int v) {
    if (v >= 1 && v <= 12 && v != 3) return v;
    if (v == 22) return 22;
    return ZIMG_PRIMARIES_UNSPECIFIED;
}

int ZImg::chromaLocationOf(int v) {
    // FFmpeg numbers these one higher than zimg, as its 0 means unspecified: centre is 2 there and
    // 1 here. Left and unspecified both end as zimg's left.
    if (v >= AVCHROMA_LOC_CENTER && v <= AVCHROMA_LOC_BOTTOM) return v - 1;
    return ZIMG_CHROMA_LEFT;
}

bool ZImg::canConvert(PixelFormat from, PixelFormat to) {
    const Family a = familyOf(from), b = familyOf(to);
    return a != Family::none && a == b;
}

ZImg::ZImg(const PixelFormatConvertInfo& info) : info_(info), formats_(std::make_unique<Formats>()) {}

// Must stay in this file, where Formats and Linear are complete types. It also cleans up after a
// build() that stopped halfway, when some pointers are still null.
ZImg::~ZImg() {
    if (graph_) zimg_filter_graph_free(graph_);
    if (fromLinear_) zimg_filter_graph_free(fromLinear_);
    std::free(tmp_);
}

std::unique_ptr<ZImg> ZImg::make(const PixelFormatConvertInfo& info) {
    if (!canConvert(info.from.pixelFormat, info.to.pixelFormat)) return nullptr;
    if (info.from.width <= 0 || info.from.height <= 0 || info.to.width <= 0 || info.to.height <= 0) return nullptr;
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<ZImg> zimg(new ZImg(info));
    if (!zimg->build()) return nullptr;
    return zimg;
}

const zimg_image_format& ZImg::sourceFormat() const { return formats_->src; }
const zimg_image_format& ZImg::destinationFormat() const { return formats_->dst; }

// zimg keeps its last error per thread, so call this on the thread that failed, before another
// zimg call.
void ZImg::reportError() {
    char message[1024] = {0};
    const int code = zimg_get_last_error(message, sizeof message);
    std::printf("code %d: %s\n", code, message);
    std::fflush(stdout);
}

bool ZImg::build() {
    makeFormat(formats_->src, info_.from);
    makeFormat(formats_->dst, info_.to);
    zimg_graph_builder_params params;
    zimg_graph_builder_params_default(&params, kApiVersion);
    params.resample_filter = ZIMG_RESIZE_POINT;
    params.resample_filter_uv = ZIMG_RESIZE_POINT;
    params.dither_type = ZIMG_DITHER_NONE;
    params.allow_approximate_gamma = 1;
    if (info_.from.luminance) params.nominal_peak_luminance = *info_.from.luminance;
    // Read back after the optional override, so without a source luminance it holds zimg's own
    // default, which is NaN.
    nominalPeakLuminance_ = params.nominal_peak_luminance;
    // HDR turning into SDR is tone-mapped on the way: zimg alone would clip every light above SDR white.
    const bool toneMaps = isHDRTransfer(formats_->src.transfer_characteristics) &&
                          !isHDRTransfer(formats_->dst.transfer_characteristics);
    // HDR to HDR, such as PQ to HLG, takes the single graph below.
    if (toneMaps) {
        zimg_image_format& mid = formats_->linear;
        zimg_image_format_default(&mid, kApiVersion);
        mid.width = formats_->dst.width;
        mid.height = formats_->dst.height;
        mid.pixel_type = ZIMG_PIXEL_FLOAT;
        mid.depth = 32;
        mid.color_family = ZIMG_COLOR_RGB;
        mid.matrix_coefficients = ZIMG_MATRIX_RGB;
        mid.transfer_characteristics = ZIMG_TRANSFER_LINEAR;
        // The first graph already converts the gamut, so the tone curve works on the target's
        // primaries.
        mid.color_primaries = formats_->dst.color_primaries;
        mid.pixel_range = ZIMG_RANGE_FULL;
        graph_ = zimg_filter_graph_build(&formats_->src, &mid, &params);
        // With 4:2:0 pictures the first graph brings chroma up to full size for RGB and this one
        // halves it again, both with the point filter set above.
        fromLinear_ = graph_ ? zimg_filter_graph_build(&mid, &formats_->dst, &params) : nullptr;
    } else {
        graph_ = zimg_filter_graph_build(&formats_->src, &formats_->dst, &params);
    }
    // A null fromLinear_ is normal on the direct path and counts as a failure just when tone
    // mapping.
    if (!graph_ || (toneMaps && !fromLinear_)) {
        reportError();
        return false;
    }
    size_t size = 0, second = 0;
    if (zimg_filter_graph_get_tmp_size(graph_, &size) != ZIMG_ERROR_SUCCESS ||
        (fromLinear_ && zimg_filter_graph_get_tmp_size(fromLinear_, &second) != ZIMG_ERROR_SUCCESS)) {
        reportError();
        return false;
    }
    // The graphs run one after the other, so one block of the larger size serves both. The floor
    // of 64 keeps the request above zero.
    if (posix_memalign(&tmp_, 64, std::max<size_t>({size, second, 64})) != 0) {
        // A failed call may leave the pointer undefined, and the destructor passes it to free().
        tmp_ = nullptr;
        return false;
    }
    // Its presence is what sends process() down the tone-mapped path.
    if (toneMaps) linear_ = std::make_unique<Linear>(int(formats_->dst.width), int(formats_->dst.height));
    return true;
}

bool ZImg::run(zimg_filter_graph* graph, const PlaneSet& source, const PlaneSet& destination) {
    zimg_image_buffer_const src;
    zimg_image_buffer dst;
    fillImageBuffer(src, source);
    fillImageBuffer(dst, destination);
    // The four nulls are the optional row callbacks and their user data; whole pictures are in
    // memory, so none are needed.
    if (zimg_filter_graph_process(graph, &src, &dst, tmp_, nullptr, nullptr, nullptr, nullptr) !=
        ZIMG_ERROR_SUCCESS) {
        reportError();
        return false;
    }
    return true;
}

bool ZImg::process(const PlaneSet& source, const PlaneSet& destination) {
    if (!graph_) return false;
    if (!linear_) return run(graph_, source, destination);
    const PlaneSet light = linear_->planes();
    if (!run(graph_, source, light)) return false;
    // The curve gets the row length in floats, padding included, not in bytes as in PlaneSet.
    platform::toneMapLinearRGB(linear_->plane(0), linear_->plane(1), linear_->plane(2), linear_->width,
                               linear_->height, linear_->rowFloats);
    // light still points at the same storage, so this graph reads what the curve left there.
    return run(fromLinear_, light, destination);
}

bool ZImg::process(const AVFrame* source, AVFrame* destination) {
    if (!source || !destination) return false;
    return process(planesOf(source), planesOf(destination));
}

}  // namespace tavren
