#include "application/media/VideoDecodeStatus.h"

namespace tavren {

std::string VideoDecodeStatus::description() const {
    std::string text = engine == Engine::ffmpeg ? "FFmpeg" : "VideoToolbox";
    text += " (";
    text += acceleration == Acceleration::hardware ? "hardware" : "software";
    if (processing == Processing::packetProcessor) text += " with packet processor";
    if (processing == Processing::remuxer) text += " with remux";
    text += ")";
    return text;
}

}  // namespace tavren
