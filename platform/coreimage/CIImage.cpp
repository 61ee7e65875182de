/*
 * Describes pictures as a pixel buffer with a transform and a tone mapping flag, and renders them
 * through FFmpeg filter graphs. Changing an image returns an altered copy, and no pixel is touched
 * until CIContext::render. The tone map filter hands back its input image, flagged for SDR when
 * its settings ask for it. render sums up formats, sizes, colour fields and placement in a key,
 * reuses the last graph while the key stays equal, feeds it the source as one frame and copies the
 * result into the destination.
 */
#include "platform/coreimage/CIImage.h"

#include <cmath>
#include <string>

#include "platform/coreimage/FilterGraphLibrary.h"
#include "platform/videotoolbox/PixelBufferFrames.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace platform {

// ---- images ----

CIImageRef CIImage::imageWithCVPixelBuffer(CVPixelBufferRef buffer) {
    if (!buffer) return nullptr;
    auto image = std::make_shared<CIImage>();
    image->buffer_ = std::move(buffer);
    return image;
}

CIImageRef CIImage::imageByApplyingTransform(const AffineTransform& transform) const {
    auto image = std::make_shared<CIImage>(*this);
    image->transform_ = transform_.concatenating(transform);
    return image;
}

CIImageRef CIImage::imageByToneMappingToStandardRange() const {
    auto image = std::make_shared<CIImage>(*this);
    image->toneMapped_ = true;
    return image;
}

Rect CIImage::extent() const {
    if (!buffer_) return {};
    // Just the scale and the shift of the transform count here. A negative scale puts the corner
    // on the other side: width 100 with a = −1 and tx = 100 gives w = −100, so the origin is 0 and
    // the size 100.
    const double w = buffer_->width() * transform_.a, h = buffer_->height() * transform_.d;
    Rect r;
    r.origin = {transform_.tx + std::min(0.0, w), transform_.ty + std::min(0.0, h)};
    r.size = {std::fabs(w), std::fabs(h)};
    return r;
}

// ---- filters ----

std::shared_ptr<CIImageFilter> CIImageFilter::make(std::string_view name) {
    if (name != "CISystemToneMap") return nullptr;
    return std::shared_ptr<CIImageFilter>(new CIImageFilter(std::string(name)));
}

// Unknown keys are ignored without an error, here and in the two setters below. A null image
// clears the input, after which outputImage returns null.
void CIImageFilter::setImage(std::string_view key, CIImageRef image) {
    std::lock_guard lock(mutex_);
    if (key == "inputImage") input_ = std::move(image);
}

void CIImageFilter::setNumber(std::string_view key, double value) {
    std::lock_guard lock(mutex_);
    if (key == kCIInputDisplayHeadroomKey) headroom_ = value;
}

void CIImageFilter::setString(std::string_view key, std::string value) {
    std::lock_guard lock(mutex_);
    if (key == kCIInputPreferredDynamicRangeKey) dynamicRange_ = std::move(value);
}

CIImageRef CIImageFilter::outputImage() const {
    std::lock_guard lock(mutex_);
    if (!input_) return nullptr;
    // The picture is brought to SDR: a display headroom of 1 (SDR white is the peak) or the standard range asked.
    if (headroom_ <= 1.0 || dynamicRange_ == kCIDynamicRangeStandard)
        return input_->imageByToneMappingToStandardRange();
    return input_;
}

// ---- rendering ----

namespace {

// Holds what the graph's description is made from, plus the colour fields, which travel on the
// frame. A new field must also go into operator==, or render would go on using a graph built for
// another value.
struct GraphKey {
    int srcFormat = -1, srcWidth = 0, srcHeight = 0;
    AVColourFields colour;
    int dstFormat = -1, dstWidth = 0, dstHeight = 0;
    int imageWidth = 0, imageHeight = 0, left = 0, top = 0;
    bool toneMap = false;
    bool operator==(const GraphKey& o) const {
        return srcFormat == o.srcFormat && srcWidth == o.srcWidth && srcHeight == o.srcHeight &&
               colour.primaries == o.colour.primaries && colour.transfer == o.colour.transfer &&
               colour.space == o.colour.space && colour.range == o.colour.range && dstFormat == o.dstFormat &&
               dstWidth == o.dstWidth && dstHeight == o.dstHeight && imageWidth == o.imageWidth &&
               imageHeight == o.imageHeight && left == o.left && top == o.top && toneMap == o.toneMap;
    }
};

// Called by libavutil when the last reference to the wrapped buffer goes. Deleting the heap-held
// CVPixelBufferRef drops the hold on the pixels; the data pointer is not freed, as the memory
// belongs to the pixel buffer.
void releaseBuffer(void* opaque, uint8_t*) { delete static_cast<CVPixelBufferRef*>(opaque); }

}  // namespace

struct CIContext::Graph {
    GraphKey key;
    AVFilterGraph* graph = nullptr;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    const FilterGraphCalls* calls = nullptr;  // the library's calls the graph was built with
    // build sets calls before graph, so a graph that is set can be freed even when build stopped
    // halfway. source and sink belong to the graph and go with it.
    ~Graph() {
        if (graph) calls->graphFree(&graph);
    }

    // The filter chain between the source and the sink.
    static std::string chain(const GraphKey& k) {
        std::string c;
        const std::string size = std::to_string(k.imageWidth) + ":" + std::to_string(k.imageHeight);
        if (k.toneMap) {
            // Scaled last, in the SDR signal: scaling the PQ signal or linear light first is cheaper but visibly
            // changes edges.
            c = "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
                "zscale=t=bt709:m=bt709:r=tv:w=" +
                std::to_string(k.imageWidth) + ":h=" + std::to_string(k.imageHeight);
        } else {
            c = "scale=" + size;
        }
        c += ",format=" + std::string(av_get_pix_fmt_name(AVPixelFormat(k.dstFormat)));
        // Place the image in the bounds: pad where the bounds reach past it, crop what lies outside them.
        const int left = std::max(0, k.left), top = std::max(0, k.top);
        // Columns, and below rows, that the image leaves uncovered. For an image of 1920×800 at
        // top 140 in 1920×1080, bottom is 1080 − 940 = 140, the padded height is 1080 and no crop
        // follows.
        const int right = std::max(0, k.dstWidth - (k.left + k.imageWidth));
        const int bottom = std::max(0, k.dstHeight - (k.top + k.imageHeight));
        const int paddedWidth = k.imageWidth + left + right, paddedHeight = k.imageHeight + top + bottom;
        if (left || top || right || bottom)
            c += ",pad=" + std::to_string(paddedWidth) + ":" + std::to_string(paddedHeight) + ":" +
                 std::to_string(left) + ":" + std::to_string(top) + ":black";
        // Padding comes first, so the crop sees a picture at least as large as the destination. An
        // image 2000 wide at left −40 in a width of 1920 gets no padding at the sides and is
        // cropped from column 40.
        if (paddedWidth != k.dstWidth || paddedHeight != k.dstHeight)
            c += ",crop=" + std::to_string(k.dstWidth) + ":" + std::to_string(k.dstHeight) + ":" +
                 std::to_string(std::max(0, -k.left)) + ":" + std::to_string(std::max(0, -k.top));
        return c;
    }

    bool build(const GraphKey& k) {
        key = k;
        const FilterGraphCalls& avf = filterGraphCalls();
        if (!avf.usable()) return false;
        calls = &avf;
        graph = avf.graphAlloc();
        if (!graph) return false;
        // 0 lets libavfilter choose the number of threads; it has to be set before filters are
        // added.
        graph->nb_threads = 0;
        const std::string args = "video_size=" + std::to_string(k.srcWidth) + "x" + std::to_string(k.srcHeight) +
                                 ":pix_fmt=" + std::string(av_get_pix_fmt_name(AVPixelFormat(k.srcFormat))) +
                                 ":time_base=1/90000:pixel_aspect=1/1";
        if (avf.createFilter(&source, avf.filterNamed("buffer"), "in", args.c_str(), nullptr, graph) <
            0)
            return false;
        if (avf.createFilter(&sink, avf.filterNamed("buffersink"), "out", nullptr, nullptr, graph) < 0)
            return false;
        // Named from the side of the existing filters: the open output is the source's, which
        // feeds the start of the chain, and the open input is the sink's, which takes its end.
        AVFilterInOut* outputs = avf.inOutAlloc();
        AVFilterInOut* inputs = avf.inOutAlloc();
        if (!outputs || !inputs) {
            avf.inOutFree(&outputs);
            avf.inOutFree(&inputs);
            return false;
        }
        outputs->name = av_strdup("in");
        outputs->filter_ctx = source;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink;
        const std::string description = chain(k);
        int status = avf.graphParse(graph, description.c_str(), &inputs, &outputs, nullptr);
        avf.inOutFree(&outputs);
        avf.inOutFree(&inputs);
        if (status < 0) return false;
        return avf.graphConfig(graph, nullptr) >= 0;
    }
};

CIContext::CIContext() = default;
CIContext::~CIContext() = default;

CVReturn CIContext::render(const CIImage& image, CVPixelBuffer& destination, const Rect& bounds,
                           const std::optional<std::string>&) {
    // Held for the whole render, as graph_ and pts_ are shared: calls on one context run one after
    // another.
    std::lock_guard lock(mutex_);
    const CVPixelBufferRef& source = image.buffer();
    if (!source) return kCVReturnInvalidArgument;
    GraphKey key;
    key.srcFormat = avPixelFormatOfCV(source->pixelFormatType());
    key.dstFormat = avPixelFormatOfCV(destination.pixelFormatType());
    if (key.srcFormat < 0 || key.dstFormat < 0) return kCVReturnInvalidPixelFormat;
    key.srcWidth = source->width();
    key.srcHeight = source->height();
    key.colour = colourFieldsOf(*source);
    key.dstWidth = destination.width();
    key.dstHeight = destination.height();
    const Rect extent = image.extent();
    key.imageWidth = int(std::lround(extent.size.width));
    key.imageHeight = int(std::lround(extent.size.height));
    if (key.srcWidth <= 0 || key.srcHeight <= 0 || key.imageWidth <= 0 || key.imageHeight <= 0 || key.dstWidth <= 0 ||
        key.dstHeight <= 0)
        return kCVReturnInvalidSize;
    // The bounds are y up; the buffers' rows run down from the top edge.
    key.left = int(std::lround(extent.origin.x - bounds.origin.x));
    // The distance from the top edge of the bounds down to the top edge of the image: bounds from
    // 0 to 1080 and an image from 100 to 900 give 180.
    key.top = int(std::lround((bounds.origin.y + bounds.size.height) - (extent.origin.y + extent.size.height)));
    key.toneMap = image.toneMapped();

    if (!graph_ || !(graph_->key == key)) {
        // The old graph goes first, and graph_ is set only after build succeeds, so a failure
        // leaves it null and the next call tries again.
        graph_.reset();
        auto graph = std::make_unique<Graph>();
        if (!graph->build(key)) return kCVReturnError;
        graph_ = std::move(graph);
    }

    AVFrame* frame = av_frame_alloc();
    if (!frame) return kCVReturnAllocationFailed;
    frame->width = key.srcWidth;
    frame->height = key.srcHeight;
    frame->format = key.srcFormat;
    frame->color_primaries = AVColorPrimaries(key.colour.primaries);
    frame->color_trc = AVColorTransferCharacteristic(key.colour.transfer);
    frame->colorspace = AVColorSpace(key.colour.space);
    frame->color_range = AVColorRange(key.colour.range);
    // The count goes on across renders, so a reused graph sees rising timestamps.
    frame->pts = pts_++;
    planesOf(*source, frame->data, frame->linesize);
    // The graph reads the buffer in place and holds it until it is done; it may not write to it.
    frame->buf[0] = av_buffer_create(source->baseAddressOfPlane(0), source->dataSize(), releaseBuffer,
                                     new CVPixelBufferRef(source), AV_BUFFER_FLAG_READONLY);
    if (!frame->buf[0]) {
        av_frame_free(&frame);
        return kCVReturnAllocationFailed;
    }
    // The flag makes the graph take its own reference, so the frame here still has to be freed,
    // whether the call succeeded or not.
    int status = graph_->calls->addFrameWithFlags(graph_->source, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
    av_frame_free(&frame);
    AVFrame* out = status >= 0 ? av_frame_alloc() : nullptr;
    if (out) status = graph_->calls->getFrame(graph_->sink, out);
    // av_image_copy below takes its size and format from the key, so a frame that differs in
    // either must not reach it.
    if (!out || status < 0 || out->width != key.dstWidth || out->height != key.dstHeight ||
        out->format != key.dstFormat) {
        av_frame_free(&out);
        graph_.reset();  // a graph that failed once is built again next time
        return kCVReturnError;
    }
    uint8_t* data[4];
    int linesize[4];
    planesOf(destination, data, linesize);
    av_image_copy(data, linesize, const_cast<const uint8_t**>(out->data), out->linesize, AVPixelFormat(key.dstFormat),
                  key.dstWidth, key.dstHeight);
    av_frame_free(&out);
    return kCVReturnSuccess;
}

}  // namespace platform
