#pragma once
// Turns one decoded pixel buffer into another of a chosen pixel format and size, tone-mapping HDR pictures to
// BT.709 SDR on the way when a tone-map method is chosen. The AirPlay transcoder makes one per media it transcodes
// and transfers every decoded picture through it before encoding.
//
// A transformer, its tone mapper and its transfer session serve one transcoder at a time (not locked).
#include <memory>
#include <optional>

#include "application/engine/video/VideoColorMetadata.h"
#include "platform/coreimage/CIImage.h"
#include "platform/corevideo/CVPixelBuffer.h"
#include "platform/graphics/Geometry.h"
#include "platform/videotoolbox/VTPixelTransferSession.h"

namespace tavren {

// Tone-maps a source buffer into a destination buffer; throws PixelBufferConversionError.
class HDRFrameToneMapper {
public:
    virtual ~HDRFrameToneMapper() = default;
    virtual void toneMap(const platform::CVPixelBufferRef& source, platform::CVPixelBuffer& destination) = 0;
};

// A pixel-transfer session set to normal scaling in real time; invalidated when the object goes.
class VTPixelTransfer {
public:
    // Throws transferSessionCreateFailed or transferPropertyFailed with the session's status.
    VTPixelTransfer();
    ~VTPixelTransfer();
    VTPixelTransfer(const VTPixelTransfer&) = delete;
    VTPixelTransfer& operator=(const VTPixelTransfer&) = delete;

    platform::VTPixelTransferSessionRef session;
};

// Tone mapping by the transfer session with a BT.709 destination.
class VTToneMapper : public HDRFrameToneMapper {
public:
    // Throws what the session throws, or transferPropertyFailed.
    VTToneMapper();
    void toneMap(const platform::CVPixelBufferRef& source, platform::CVPixelBuffer& destination) override;

    VTPixelTransfer pixelTransfer;
};

// Tone mapping by the system tone-map image filter, scaled by `scaleTransform` and rendered into `bounds`.
class CIToneMapper : public HDRFrameToneMapper {
public:
    CIToneMapper(const platform::Rect& bounds, const platform::AffineTransform& scaleTransform);
    // Throws transferFailed (with the render's status) when the picture cannot be rendered.
    void toneMap(const platform::CVPixelBufferRef& source, platform::CVPixelBuffer& destination) override;

    platform::Rect bounds;
    platform::AffineTransform scaleTransform;
    std::unique_ptr<platform::CIContext> ciContext;
};

// The version from which the transfer session tone-maps.
inline constexpr int kVideoToolboxToneMapMajorVersion = 13;

class PixelBufferTransformer {
public:
    // Throws what the chosen tone mapper's creation throws.
    PixelBufferTransformer(platform::OSType pixelFormat, ToneMapMethod toneMapMethod, int sourceWidth,
                           int sourceHeight, int outputWidth, int outputHeight);

    // The caller's destination has the output format and size. Throws PixelBufferConversionError.
    void transfer(const platform::CVPixelBufferRef& source, platform::CVPixelBuffer& destination);

    std::optional<VideoColorMetadata> outputColorMetadata;
    platform::Size outputSize;
    platform::OSType pixelFormat;
    std::unique_ptr<HDRFrameToneMapper> toneMapper;

private:
    std::optional<int> _outputWidth, _outputHeight;
    // Made on first use; a failure is remembered as none and not retried.
    bool pixelTransferTried_ = false;
    std::unique_ptr<VTPixelTransfer> _pixelTransfer;
};

}  // namespace tavren
