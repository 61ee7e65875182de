#pragma once
// The hardware video codec's place in the engine: what the video decoder asks of it, its delegate, and the opener
// through which it is made. The platform has no hardware decoder, so the opener gives none unless a hardware codec
// is installed, and every decode mode falls back to FFmpeg's software decoders.
#include <functional>
#include <memory>
#include <optional>

#include "application/engine/input/FFCodec.h"
#include "application/media/model/MediaValues.h"
#include "platform/coremedia/CMFormatDescription.h"

namespace tavren {

class FFVTCodec;

class FFVTCodecDelegate {
public:
    virtual ~FFVTCodecDelegate() = default;
    virtual bool canOutput(FFVTCodec& codec, const FFFramePtr& frame) = 0;
    virtual void didDecode(FFVTCodec& codec, const FFFramePtr& frame, const platform::CVPixelBufferRef& buffer,
                           bool flag) = 0;
    // A packet of the track to test-decode while opening.
    virtual FFFramePtr probeFrame() = 0;
    // Whether to retry a failed session once more.
    virtual bool shouldRetry(FFVTCodec& codec) = 0;
};

class FFVTCodec : public FFCodec {
public:
    DeepColorMode deepColor = DeepColorMode::automatic;
    bool needsCompatablePixelFormat = false;

    virtual bool usingHardware() const = 0;
    virtual bool hasPacketProcessor() const = 0;
    virtual bool hasRemuxer() const = 0;
    // The codec type of the session ('avc1', 'hvc1', 'dvh1'...), none before one is made.
    virtual std::optional<platform::OSType> codecType() const = 0;

    using Factory = std::function<std::shared_ptr<FFVTCodec>(AVStream* stream,
                                                             std::weak_ptr<FFVTCodecDelegate> delegate)>;
    // Makes the hardware codec for a stream (not yet open); none when no hardware decoder serves its codec.
    static std::shared_ptr<FFVTCodec> make(AVStream* stream, std::weak_ptr<FFVTCodecDelegate> delegate);
    static void setFactory(Factory factory);
    static Factory installedFactory();
};

}  // namespace tavren
