#pragma once
// One zimg filter graph that converts planar YUV pictures between bit depths (8, 10), ranges, chroma sitings and
// colour spaces, HDR (PQ, HLG) to BT.709 included (tone-mapped on the way, through linear light); sizes never
// change. A converter unit builds one for its conversion when zimg takes both formats, and runs it on every picture.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "application/engine/video/PixelFormatDescription.h"

struct AVFrame;
struct zimg_filter_graph;
struct zimg_image_buffer;
struct zimg_image_buffer_const;
struct zimg_image_format;

namespace tavren {

// The planes of one picture for one conversion: up to three plane pointers and row sizes in bytes (a fourth, empty
// entry keeps the arrays the size swscale reads).
struct PlaneSet {
    uint8_t* buf[4] = {nullptr, nullptr, nullptr, nullptr};
    int32_t linesize[4] = {0, 0, 0, 0};
    int count = 0;
};

// Fill zimg's buffer records: version 2.4, planes 0-2 from the set with the whole picture present, plane 3 empty.
void fillImageBuffer(zimg_image_buffer_const& buffer, const PlaneSet& planes);
void fillImageBuffer(zimg_image_buffer& buffer, const PlaneSet& planes);

class ZImg {
public:
    static constexpr unsigned kApiVersion = 2 * 256 + 4;

    // Both formats are planar YUV of depth 8 or 10 that zimg takes, in the same chroma family.
    static bool canConvert(PixelFormat from, PixelFormat to);
    // None when the graph cannot be built (the reason is printed).
    static std::unique_ptr<ZImg> make(const PixelFormatConvertInfo& info);
    ~ZImg();
    ZImg(const ZImg&) = delete;
    ZImg& operator=(const ZImg&) = delete;

    // Runs the graph from one set of planes into another; false (the reason printed) when zimg fails.
    bool process(const PlaneSet& source, const PlaneSet& destination);
    // The same for two frames.
    bool process(const AVFrame* source, AVFrame* destination);

    const PixelFormatConvertInfo& info() const { return info_; }
    // What the graph was built with (tests).
    double nominalPeakLuminance() const { return nominalPeakLuminance_; }
    const zimg_image_format& sourceFormat() const;
    const zimg_image_format& destinationFormat() const;

    // zimg's code points of the colour fields, and its chroma location (tests).
    static int matrixOf(int colorspace);
    static int transferOf(int colortrans);
    static int primariesOf(int colorprims);
    static int chromaLocationOf(int chromaloc);

private:
    explicit ZImg(const PixelFormatConvertInfo& info);
    bool build();
    static void reportError();
    bool run(zimg_filter_graph* graph, const PlaneSet& source, const PlaneSet& destination);

    PixelFormatConvertInfo info_;
    struct Formats;
    std::unique_ptr<Formats> formats_;
    void* tmp_ = nullptr;
    zimg_filter_graph* graph_ = nullptr;  // to the target, or to linear light when the picture is tone-mapped
    zimg_filter_graph* fromLinear_ = nullptr;  // linear light to the target
    struct Linear;
    std::unique_ptr<Linear> linear_;
    double nominalPeakLuminance_ = 0;
};

}  // namespace tavren
