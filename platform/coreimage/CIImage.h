#pragma once
// Pictures as recipes and the context that renders them into pixel buffers. An image is a pixel buffer with the
// steps applied to it so far (a tone map to SDR, a scale); rendering runs them as one libavfilter graph (zscale and
// the hable tone-map operator) and copies the result into the destination. Image filters by name make the tone-map
// step: "CISystemToneMap" is the one this platform has.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/corevideo/CVPixelBuffer.h"
#include "platform/graphics/Geometry.h"

namespace platform {

inline constexpr const char* kCIInputDisplayHeadroomKey = "inputDisplayHeadroom";
inline constexpr const char* kCIInputPreferredDynamicRangeKey = "inputPreferredDynamicRange";
inline const std::string kCIDynamicRangeStandard = "standard";
inline const std::string kCIDynamicRangeHigh = "high";

class CIImage {
public:
    using Ref = std::shared_ptr<const CIImage>;
    static Ref imageWithCVPixelBuffer(CVPixelBufferRef buffer);
    // The image with `transform` applied (scales and translations; other parts are ignored).
    Ref imageByApplyingTransform(const AffineTransform& transform) const;

    // The picture's extent after its steps: origin and size in pixels.
    Rect extent() const;
    const CVPixelBufferRef& buffer() const { return buffer_; }
    // Whether the steps tone-map the picture to SDR.
    bool toneMapped() const { return toneMapped_; }
    const AffineTransform& transform() const { return transform_; }

    // The image tone-mapped to SDR (used by the tone-map filter).
    Ref imageByToneMappingToStandardRange() const;

private:
    CVPixelBufferRef buffer_;
    bool toneMapped_ = false;
    AffineTransform transform_;
};
using CIImageRef = CIImage::Ref;

// A filter that takes an image and gives one. Only names this platform implements are made.
class CIImageFilter {
public:
    // "CISystemToneMap", or nullptr for any other name.
    static std::shared_ptr<CIImageFilter> make(std::string_view name);
    const std::string& name() const { return name_; }
    void setImage(std::string_view key, CIImageRef image);
    void setNumber(std::string_view key, double value);
    void setString(std::string_view key, std::string value);
    // The filtered image; none without an input image or when the inputs ask for what the filter cannot do.
    CIImageRef outputImage() const;

private:
    explicit CIImageFilter(std::string name) : name_(std::move(name)) {}
    std::string name_;
    mutable std::mutex mutex_;
    CIImageRef input_;
    double headroom_ = 1.0;
    std::string dynamicRange_ = kCIDynamicRangeStandard;
};

// Renders images into pixel buffers. Keeps the last graph it built and reuses it while the geometry, formats and
// colours stay the same. Used by one thread at a time; calls are serialised.
class CIContext {
public:
    CIContext();
    ~CIContext();
    CIContext(const CIContext&) = delete;
    CIContext& operator=(const CIContext&) = delete;

    // Renders the part of `image` inside `bounds` (y up, from the image's origin) into `destination`; parts of the
    // bounds outside the image come out black. `colorSpace` is the destination's colour space name (BT.709 or
    // device RGB here). Returns kCVReturnSuccess, or a failure status when a format, the graph or a picture fails;
    // the destination is then not written.
    CVReturn render(const CIImage& image, CVPixelBuffer& destination, const Rect& bounds,
                    const std::optional<std::string>& colorSpace);

private:
    struct Graph;
    std::mutex mutex_;
    std::unique_ptr<Graph> graph_;
    int64_t pts_ = 0;
};

}  // namespace platform
