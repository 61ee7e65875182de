#pragma once
// How a video track is being decoded: the engine, whether in hardware, and what processing the packets get.
#include <string>

namespace tavren {

struct VideoDecodeStatus {
    enum class Engine { videoToolbox, ffmpeg };
    enum class Acceleration { hardware, software };
    enum class Processing { none, packetProcessor, remuxer };

    Engine engine = Engine::ffmpeg;
    Acceleration acceleration = Acceleration::software;
    Processing processing = Processing::none;

    bool operator==(const VideoDecodeStatus&) const = default;
    // "FFmpeg (software)", "VideoToolbox (hardware with packet processor)".
    std::string description() const;
};

}  // namespace tavren
