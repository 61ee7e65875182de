/*
 * Copies a picture from one pixel buffer to another, changing size, pixel format and colour on the
 * way. When the colour stays the same, or either side is RGB, one swscale pass does it all.
 * Otherwise swscale unpacks the source to planar 4:4:4, a zimg graph (or the HDR tone-map pair)
 * converts colour and size, and swscale packs the result into the destination's format. The
 * session caches the contexts, graphs and scratch frames between calls and rebuilds them when
 * geometry, format or colour changes. One mutex guards that state, and invalidation ends the
 * session for good.
 */
#include "platform/videotoolbox/VTPixelTransferSession.h"

#include <zimg.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/videotoolbox/PixelBufferFrames.h"
#include "platform/videotoolbox/ToneMapCurve.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace platform {

namespace {

// zimg packs its API version as major * 256 + minor, so 2.4 is 516. The value goes into the
// defaults calls and the buffer version fields, which tell the library which struct layout it is
// given.
constexpr unsigned kZimgApi = 2 * 256 + 4;

// Frees its context on destruction. The implicit copy would share the pointer and free it twice,
// so an owner has to stay in place inside the session.
struct SwsOwner {
    SwsContext* context = nullptr;
    ~SwsOwner() { sws_freeContext(context); }
};

struct FrameOwner {
    AVFrame* frame = nullptr;
    ~FrameOwner() { av_frame_free(&frame); }
    // A frame of this geometry, reallocated when it changes; false when memory runs out.
    bool ensure(int width, int height, AVPixelFormat format) {
        // A matching frame is reused with its old contents, so the caller must overwrite the whole
        // picture.
        if (frame && frame->width == width && frame->height == height && frame->format == format) return true;
        av_frame_free(&frame);
        frame = av_frame_alloc();
        if (!frame) return false;
        frame->width = width;
        frame->height = height;
        frame->format = format;
        // The 64-byte alignment serves zimg's vector code, which reads and writes these planes
        // directly.
        if (av_frame_get_buffer(frame, 64) < 0) {
            // av_frame_free also nulls the pointer, so after a failure the next call starts with a
            // fresh allocation instead of matching a frame that has no planes.
            av_frame_free(&frame);
            return false;
        }
        return true;
    }
};

// One zimg graph for a colour conversion with resizing between planar 4:4:4 pictures (10 bits in, 8 bits out);
// without subsampling any picture size is taken.
struct ZimgGraph {
    zimg_filter_graph* graph = nullptr;
    // Scratch memory zimg needs while it processes. It belongs to this graph and is overwritten on
    // each run, so two runs must not overlap; the session mutex sees to that.
    void* tmp = nullptr;
    int srcWidth = 0, srcHeight = 0, dstWidth = 0, dstHeight = 0;
    AVColourFields from, to;
    ~ZimgGraph() { reset(); }
    void reset() {
        if (graph) zimg_filter_graph_free(graph);
        std::free(tmp);
        graph = nullptr;
        tmp = nullptr;
    }
    // Range counts as well: a graph built for limited-range input would misread full-range
    // samples.
    static bool same(const AVColourFields& a, const AVColourFields& b) {
        return a.primaries == b.primaries && a.transfer == b.transfer && a.space == b.space && a.range == b.range;
    }
    static void format(zimg_image_format& f, int width, int height, unsigned depth, const AVColourFields& c) {
        zimg_image_format_default(&f, kZimgApi);
        f.width = unsigned(width);
        f.height = unsigned(height);
        // A depth of 10 selects 16-bit words and 8 selects bytes, matching the YUV444P10LE and
        // YUV444P frames that process() is handed.
        f.pixel_type = depth > 8 ? ZIMG_PIXEL_WORD : ZIMG_PIXEL_BYTE;
        f.depth = depth;
        f.subsample_w = 0;
        f.subsample_h = 0;
        f.color_family = ZIMG_COLOR_YUV;
        // The colour fields hold the standard code points that FFmpeg and zimg both number alike
        // (1 is BT.709 in each), so plain casts are enough.
        f.matrix_coefficients = zimg_matrix_coefficients_e(c.space);
        f.transfer_characteristics = zimg_transfer_characteristics_e(c.transfer);
        f.color_primaries = zimg_color_primaries_e(c.primaries);
        f.pixel_range = c.range == 2 ? ZIMG_RANGE_FULL : ZIMG_RANGE_LIMITED;
        f.chroma_location = ZIMG_CHROMA_LEFT;
    }
    bool ensure(int sw, int sh, int dw, int dh, const AVColourFields& f, const AVColourFields& t) {
        // The whole key must match for the graph to be kept. It is stored only after a successful
        // build, and a failed build leaves the graph null, so stale key values cannot produce a
        // match.
        if (graph && sw == srcWidth && sh == srcHeight && dw == dstWidth && dh == dstHeight && same(f, from) &&
            same(t, to))
            return true;
        reset();
        zimg_image_format src, dst;
        format(src, sw, sh, 10, f);
        format(dst, dw, dh, 8, t);
        zimg_graph_builder_params params;
        zimg_graph_builder_params_default(&params, kZimgApi);
        params.resample_filter = ZIMG_RESIZE_BICUBIC;
        params.resample_filter_uv = ZIMG_RESIZE_BILINEAR;
        // Ordered dithering hides the banding that going from 10 to 8 bits would otherwise show in
        // smooth gradients.
        params.dither_type = ZIMG_DITHER_ORDERED;
        params.allow_approximate_gamma = 1;
        graph = zimg_filter_graph_build(&src, &dst, &params);
        if (!graph) return false;
        size_t size = 0;
        if (zimg_filter_graph_get_tmp_size(graph, &size) != ZIMG_ERROR_SUCCESS ||
            posix_memalign(&tmp, 64, std::max<size_t>(size, 64)) != 0) {
            // posix_memalign need not leave a usable pointer when it fails, so it is cleared
            // before reset() passes it to free().
            tmp = nullptr;
            reset();
            return false;
        }
        srcWidth = sw, srcHeight = sh, dstWidth = dw, dstHeight = dh, from = f, to = t;
        return true;
    }
    // Requires a successful ensure() for the same sizes, since zimg takes the picture dimensions
    // from the graph and not from the frames.
    bool process(const AVFrame* source, AVFrame* destination) {
        zimg_image_buffer_const src;
        zimg_image_buffer dst;
        std::memset(&src, 0, sizeof src);
        std::memset(&dst, 0, sizeof dst);
        src.version = dst.version = kZimgApi;
        for (int i = 0; i < 3; ++i) {
            src.plane[i].data = source->data[i];
            src.plane[i].stride = source->linesize[i];
            // ZIMG_BUFFER_MAX says that the plane is held in full, not as a ring buffer of a few
            // lines.
            src.plane[i].mask = ZIMG_BUFFER_MAX;
            dst.plane[i].data = destination->data[i];
            dst.plane[i].stride = destination->linesize[i];
            dst.plane[i].mask = ZIMG_BUFFER_MAX;
        }
        return zimg_filter_graph_process(graph, &src, &dst, tmp, nullptr, nullptr, nullptr, nullptr) ==
               ZIMG_ERROR_SUCCESS;
    }
};

// HDR (PQ, HLG) to SDR: zimg to linear RGB in the destination's primaries at the destination size (1.0 is SDR
// white, 100 cd/m²), the tone-map curve, then zimg to the destination's YUV.
struct ToneMapGraph {
    zimg_filter_graph* toLinear = nullptr;
    zimg_filter_graph* fromLinear = nullptr;
    void* tmp = nullptr;
    // Three float planes, R, G and B, at the destination size. The first graph writes them, the
    // tone-map curve changes them in place and the second graph reads them.
    std::vector<float> linear;
    size_t stride = 0;  // bytes per row of a linear plane
    int srcWidth = 0, srcHeight = 0, dstWidth = 0, dstHeight = 0;
    AVColourFields from, to;
    ~ToneMapGraph() { reset(); }
    void reset() {
        if (toLinear) zimg_filter_graph_free(toLinear);
        if (fromLinear) zimg_filter_graph_free(fromLinear);
        std::free(tmp);
        toLinear = fromLinear = nullptr;
        tmp = nullptr;
    }
    static void rgbFormat(zimg_image_format& f, int width, int height, int primaries) {
        zimg_image_format_default(&f, kZimgApi);
        f.width = unsigned(width);
        f.height = unsigned(height);
        f.pixel_type = ZIMG_PIXEL_FLOAT;
        f.depth = 32;
        f.color_family = ZIMG_COLOR_RGB;
        f.matrix_coefficients = ZIMG_MATRIX_RGB;
        f.transfer_characteristics = ZIMG_TRANSFER_LINEAR;
        f.color_primaries = zimg_color_primaries_e(primaries);
        f.pixel_range = ZIMG_RANGE_FULL;
    }
    bool ensure(int sw, int sh, int dw, int dh, const AVColourFields& f, const AVColourFields& t) {
        // Testing toLinear covers both graphs, because a failure in building either one resets the
        // pair.
        if (toLinear && sw == srcWidth && sh == srcHeight && dw == dstWidth && dh == dstHeight &&
            ZimgGraph::same(f, from) && ZimgGraph::same(t, to))
            return true;
        reset();
        zimg_image_format src, mid, dst;
        ZimgGraph::format(src, sw, sh, 10, f);
        // Resizing happens in the first graph, so the curve and the second graph handle
        // destination-sized pictures only.
        rgbFormat(mid, dw, dh, t.primaries);
        ZimgGraph::format(dst, dw, dh, 8, t);
        zimg_graph_builder_params params;
        zimg_graph_builder_params_default(&params, kZimgApi);
        params.resample_filter = ZIMG_RESIZE_BICUBIC;
        params.resample_filter_uv = ZIMG_RESIZE_BILINEAR;
        params.dither_type = ZIMG_DITHER_ORDERED;
        // Sets linear 1.0 to 100 cd/m², so a PQ highlight of 1000 cd/m² arrives at the curve as
        // 10.0. The curve relies on this scale.
        params.nominal_peak_luminance = 100;
        params.allow_approximate_gamma = 1;
        toLinear = zimg_filter_graph_build(&src, &mid, &params);
        fromLinear = toLinear ? zimg_filter_graph_build(&mid, &dst, &params) : nullptr;
        // The graphs run one after the other, so a single scratch buffer of the larger size serves
        // both.
        size_t a = 0, b = 0;
        if (!toLinear || !fromLinear || zimg_filter_graph_get_tmp_size(toLinear, &a) != ZIMG_ERROR_SUCCESS ||
            zimg_filter_graph_get_tmp_size(fromLinear, &b) != ZIMG_ERROR_SUCCESS ||
            posix_memalign(&tmp, 64, std::max<size_t>({a, b, 64})) != 0) {
            tmp = nullptr;
            reset();
            return false;
        }
        // Rows are rounded up to 64 bytes: a width of 1918 needs 7672 bytes and gets 7680, or 1920
        // floats.
        stride = (size_t(dw) * sizeof(float) + 63) / 64 * 64;
        // The 16 extra floats are 64 bytes of slack, which plane() uses up when it moves the start
        // to an aligned address.
        linear.assign(stride / sizeof(float) * size_t(dh) * 3 + 16, 0.0f);
        srcWidth = sw, srcHeight = sh, dstWidth = dw, dstHeight = dh, from = f, to = t;
        return true;
    }
    float* plane(int i) {
        // 64-byte aligned start inside the vector.
        auto base = reinterpret_cast<uintptr_t>(linear.data());
        base = (base + 63) / 64 * 64;
        // The stride is a multiple of 64 bytes, so an aligned first plane makes the other two
        // aligned as well. The pointers hold only until ensure() resizes the vector.
        return reinterpret_cast<float*>(base) + size_t(i) * (stride / sizeof(float)) * size_t(dstHeight);
    }
    bool process(const AVFrame* source, AVFrame* destination) {
        zimg_image_buffer_const src;
        zimg_image_buffer mid;
        zimg_image_buffer_const midIn;
        zimg_image_buffer dst;
        std::memset(&src, 0, sizeof src);
        std::memset(&mid, 0, sizeof mid);
        std::memset(&midIn, 0, sizeof midIn);
        std::memset(&dst, 0, sizeof dst);
        src.version = mid.version = midIn.version = dst.version = kZimgApi;
        for (int i = 0; i < 3; ++i) {
            src.plane[i] = {source->data[i], source->linesize[i], ZIMG_BUFFER_MAX};
            mid.plane[i] = {plane(i), ptrdiff_t(stride), ZIMG_BUFFER_MAX};
            // The same memory as mid, seen as const input for the second graph.
            midIn.plane[i] = {plane(i), ptrdiff_t(stride), ZIMG_BUFFER_MAX};
            dst.plane[i] = {destination->data[i], destination->linesize[i], ZIMG_BUFFER_MAX};
        }
        if (zimg_filter_graph_process(toLinear, &src, &mid, tmp, nullptr, nullptr, nullptr, nullptr) !=
            ZIMG_ERROR_SUCCESS)
            return false;
        // The curve takes its stride in floats, whereas zimg takes bytes.
        toneMapLinearRGB(plane(0), plane(1), plane(2), dstWidth, dstHeight, stride / sizeof(float));
        return zimg_filter_graph_process(fromLinear, &midIn, &dst, tmp, nullptr, nullptr, nullptr, nullptr) ==
               ZIMG_ERROR_SUCCESS;
    }
};

// Empty for a value of another type, which lets callers tell a wrong type from an empty string.
std::optional<std::string> textOf(const CFValue& value) {
    if (auto* s = value.get<std::string>()) return *s;
    return std::nullopt;
}

}  // namespace

class VTPixelTransferSession {
public:
    std::mutex mutex;
    bool valid = true;
    // Destination colour as set by the caller; an unset one means the source's value is kept.
    std::optional<std::string> primaries, transfer, matrix;
    // One context per step. With a shared one, the differing sizes and formats of the two planar
    // steps would force a rebuild twice per picture.
    SwsOwner direct, toPlanar, fromPlanar;
    FrameOwner planarSource, planarDestination;
    ZimgGraph zimg;
    ToneMapGraph toneMap;
};

OSStatus VTPixelTransferSessionCreate(VTPixelTransferSessionRef* out) {
    if (!out) return kVTParameterErr;
    *out = std::make_shared<VTPixelTransferSession>();
    return 0;
}

OSStatus VTSessionSetProperty(const VTPixelTransferSessionRef& session, const std::string& key, const CFValue& value) {
    if (!session) return kVTParameterErr;
    std::lock_guard lock(session->mutex);
    if (!session->valid) return kVTInvalidSessionErr;
    if (key == kVTPixelTransferPropertyKey_ScalingMode) {
        auto mode = textOf(value);
        return mode && (*mode == kVTScalingMode_Normal || *mode == kVTScalingMode_CropSourceToCleanAperture)
                   ? 0
                   : kVTParameterErr;
    }
    if (key == kVTPixelTransferPropertyKey_RealTime) return value.is<bool>() ? 0 : kVTParameterErr;
    // The three colour properties share the handling below. A change takes effect at the next
    // transfer, which works out the colour afresh and compares it with the cached graph's key.
    std::optional<std::string>* slot = nullptr;
    if (key == kVTPixelTransferPropertyKey_DestinationColorPrimaries)
        slot = &session->primaries;
    else if (key == kVTPixelTransferPropertyKey_DestinationTransferFunction)
        slot = &session->transfer;
    else if (key == kVTPixelTransferPropertyKey_DestinationYCbCrMatrix)
        slot = &session->matrix;
    else
        return kVTPropertyNotSupportedErr;
    // Null withdraws the setting, so the source's value applies again.
    if (value.isNull()) {
        slot->reset();
        return 0;
    }
    auto text = textOf(value);
    if (!text) return kVTParameterErr;
    *slot = *text;
    return 0;
}

namespace {

// Scales and converts between two pictures with swscale; false when swscale refuses the formats.
bool scale(SwsOwner& owner, const uint8_t* const srcData[4], const int srcLinesize[4], int sw, int sh, AVPixelFormat sf,
           bool srcFull, uint8_t* const dstData[4], const int dstLinesize[4], int dw, int dh, AVPixelFormat df,
           bool dstFull, int space) {
    // Returns the old context if sizes and formats match, otherwise frees it and makes a new one.
    // The result must therefore replace the owner's pointer even when it is null.
    owner.context = sws_getCachedContext(owner.context, sw, sh, sf, dw, dh, df, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!owner.context) return false;
    // 2 means unspecified, for which swscale's default matrix is used. Both sides get the same
    // matrix, so YUV to YUV changes only the range here, never the matrix.
    const int* coefficients = sws_getCoefficients(space == 2 ? SWS_CS_DEFAULT : space);
    // Range and matrix are not among the arguments the cached context is matched on, so they are
    // set on every call. The last three values are neutral: brightness 0, contrast and saturation
    // 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(owner.context, coefficients, srcFull ? 1 : 0, coefficients, dstFull ? 1 : 0, 0, 1 << 16,
                             1 << 16);
    return sws_scale(owner.context, srcData, srcLinesize, 0, sh, dstData, dstLinesize) == dh;
}

}  // namespace

OSStatus VTPixelTransferSessionTransferImage(const VTPixelTransferSessionRef& session, const CVPixelBuffer& source,
                                             CVPixelBuffer& destination) {
    if (!session) return kVTParameterErr;
    // Held for the whole transfer, because the contexts, scratch frames and graphs are all written
    // to along the way.
    std::lock_guard lock(session->mutex);
    if (!session->valid) return kVTInvalidSessionErr;
    const auto sf = AVPixelFormat(avPixelFormatOfCV(source.pixelFormatType()));
    const auto df = AVPixelFormat(avPixelFormatOfCV(destination.pixelFormatType()));
    if (sf == AV_PIX_FMT_NONE || df == AV_PIX_FMT_NONE) return kVTPixelTransferNotSupportedErr;
    const int sw = source.width(), sh = source.height(), dw = destination.width(), dh = destination.height();
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return kVTParameterErr;
    uint8_t* srcData[4];
    int srcLinesize[4];
    uint8_t* dstData[4];
    int dstLinesize[4];
    planesOf(source, srcData, srcLinesize);
    planesOf(destination, dstData, dstLinesize);
    const bool srcFull = isFullRangeCV(source.pixelFormatType());
    const bool dstFull = isFullRangeCV(destination.pixelFormatType());
    const AVColourFields from = colourFieldsOf(source);

    // The destination colour the session was told, the source's for what it was not told.
    AVColourFields to = colourFieldsOfAttachments(session->primaries, session->transfer, session->matrix, dstFull);
    // Each field falls back on its own: with a 9/16/9 source (primaries/transfer/matrix) and only
    // a transfer of 1 set, the target is 9/1/9.
    if (!session->primaries) to.primaries = from.primaries;
    if (!session->transfer) to.transfer = from.transfer;
    if (!session->matrix) to.space = from.space;
    // A difference in range alone does not count, since swscale converts range on the direct path.
    const bool convertsColour =
        to.primaries != from.primaries || to.transfer != from.transfer || to.space != from.space;
    const auto* srcDescription = av_pix_fmt_desc_get(sf);
    const auto* dstDescription = av_pix_fmt_desc_get(df);
    const bool yuv = srcDescription && dstDescription && !(srcDescription->flags & AV_PIX_FMT_FLAG_RGB) &&
                     !(dstDescription->flags & AV_PIX_FMT_FLAG_RGB);
    if (!convertsColour || !yuv) {
        return scale(session->direct, srcData, srcLinesize, sw, sh, sf, srcFull, dstData, dstLinesize, dw, dh, df,
                     dstFull, from.space)
                   ? 0
                   : kVTPixelTransferNotSupportedErr;
    }

    // Colour conversion: planar 4:4:4 10-bit at the source size, zimg to planar 4:4:4 8-bit at the destination
    // size, then the destination's format.
    // zimg needs known values on both sides; an untagged source is taken as BT.709.
    AVColourFields zfrom = from;
    if (zfrom.primaries == 2) zfrom.primaries = 1;
    if (zfrom.transfer == 2) zfrom.transfer = 1;
    if (zfrom.space == 2) zfrom.space = 1;
    // Must follow the defaults above. An untagged 2/2/2 source with only transfer 16 set has
    // become 1/1/1, and the target goes from 2/16/2 to 1/16/1, so just the transfer is converted.
    if (to.primaries == 2) to.primaries = zfrom.primaries;
    if (to.transfer == 2) to.transfer = zfrom.transfer;
    if (to.space == 2) to.space = zfrom.space;
    if (!session->planarSource.ensure(sw, sh, AV_PIX_FMT_YUV444P10LE) ||
        !session->planarDestination.ensure(dw, dh, AV_PIX_FMT_YUV444P))
        return kVTAllocationFailedErr;
    AVFrame* ps = session->planarSource.frame;
    AVFrame* pd = session->planarDestination.frame;
    // Size, range and matrix stay as they are; only chroma sampling and bit depth change, leaving
    // the colour work to zimg.
    if (!scale(session->toPlanar, srcData, srcLinesize, sw, sh, sf, srcFull, ps->data, ps->linesize, sw, sh,
               AV_PIX_FMT_YUV444P10LE, srcFull, from.space))
        return kVTPixelTransferNotSupportedErr;
    // 16 is PQ and 18 is HLG. From 16 to 1 is tone-mapped, while 16 to 18 stays HDR and takes the
    // plain graph, as does SDR to HDR.
    const bool hdrToSdr = (zfrom.transfer == 16 || zfrom.transfer == 18) && to.transfer != 16 && to.transfer != 18;
    if (hdrToSdr) {
        if (!session->toneMap.ensure(sw, sh, dw, dh, zfrom, to)) return kVTPixelTransferNotSupportedErr;
        if (!session->toneMap.process(ps, pd)) return kVTPixelTransferNotSupportedErr;
    } else {
        if (!session->zimg.ensure(sw, sh, dw, dh, zfrom, to)) return kVTPixelTransferNotSupportedErr;
        if (!session->zimg.process(ps, pd)) return kVTPixelTransferNotSupportedErr;
    }
    // The only step on this path that writes to the destination, so a failure in an earlier step
    // leaves its pixels untouched.
    return scale(session->fromPlanar, pd->data, pd->linesize, dw, dh, AV_PIX_FMT_YUV444P, dstFull, dstData, dstLinesize,
                 dw, dh, df, dstFull, to.space)
               ? 0
               : kVTPixelTransferNotSupportedErr;
}

void VTPixelTransferSessionInvalidate(const VTPixelTransferSessionRef& session) {
    if (!session) return;
    // Waits for a transfer in progress, so nothing is freed while in use.
    std::lock_guard lock(session->mutex);
    session->valid = false;
    sws_freeContext(session->direct.context);
    sws_freeContext(session->toPlanar.context);
    sws_freeContext(session->fromPlanar.context);
    // Without this the owners' destructors would free the contexts a second time. It also makes
    // repeated invalidation harmless.
    session->direct.context = session->toPlanar.context = session->fromPlanar.context = nullptr;
    // The graphs go now, while the scratch frames and the linear planes stay until the session
    // itself is destroyed.
    session->zimg.reset();
    session->toneMap.reset();
}

}  // namespace platform
