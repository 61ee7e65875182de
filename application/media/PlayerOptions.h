#pragma once
// The settings a Player applies when a media opens; the back ends read what concerns them in `prepare`.
#include <memory>
#include <optional>

#include "application/foundation/AppEnums.h"
#include "application/media/AudioEQ.h"
#include "application/media/VideoEQ.h"
#include "application/values/MediaValues.h"

namespace tavren {

class AudioDevice;

struct PlayerOptions {
    RendererMode rendererMode = RendererMode::automatic;
    VideoDecodeMode videoDecodeMode = VideoDecodeMode::software;
    bool digitalAudioOut = false;
    DeepColorMode deepColorMode = DeepColorMode::automatic;
    std::optional<AudioEQ> audioEQ;
    std::shared_ptr<AudioDevice> audioDevice;
    std::optional<VideoEQ> videoEQ;
    HDRToneMapping hdrToneMapping = HDRToneMapping::bypass;
    std::optional<double> hdrBrightnessLevel;
    MJPEGDecodeType mjpegDecodeType = MJPEGDecodeType::libjpegturbo;
    bool thumbnails = false;
    std::optional<float> playSpeed;
};

}  // namespace tavren
