#include "application/engine/input/FFVTCodec.h"

#include <mutex>

#include "platform/videotoolbox/VideoToolbox.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tavren {

namespace {
std::mutex codecFactoryMutex;
FFVTCodec::Factory& codecFactoryStorage() {
    static FFVTCodec::Factory factory;
    return factory;
}

platform::OSType codecTypeOf(const AVStream* stream) {
    if (!stream || !stream->codecpar) return 0;
    switch (stream->codecpar->codec_id) {
        case AV_CODEC_ID_H264: return platform::kCMVideoCodecType_H264;
        case AV_CODEC_ID_HEVC: return platform::kCMVideoCodecType_HEVC;
        case AV_CODEC_ID_VP9: return platform::kCMVideoCodecType_VP9;
        case AV_CODEC_ID_AV1: return platform::kCMVideoCodecType_AV1;
        case AV_CODEC_ID_MPEG2VIDEO: return platform::kCMVideoCodecType_MPEG2Video;
        case AV_CODEC_ID_MPEG4: return platform::kCMVideoCodecType_MPEG4Video;
        default: return 0;
    }
}
}  // namespace

std::shared_ptr<FFVTCodec> FFVTCodec::make(AVStream* stream, std::weak_ptr<FFVTCodecDelegate> delegate) {
    Factory factory;
    {
        std::lock_guard<std::mutex> guard(codecFactoryMutex);
        factory = codecFactoryStorage();
    }
    if (factory) return factory(stream, std::move(delegate));
    const platform::OSType type = codecTypeOf(stream);
    if (type == 0 || !platform::VTIsHardwareDecodeSupported(type)) return nullptr;
    return nullptr;  // a hardware decoder would be made here; the platform has none
}

FFVTCodec::Factory FFVTCodec::installedFactory() {
    std::lock_guard<std::mutex> guard(codecFactoryMutex);
    return codecFactoryStorage();
}

void FFVTCodec::setFactory(Factory factory) {
    std::lock_guard<std::mutex> guard(codecFactoryMutex);
    codecFactoryStorage() = std::move(factory);
}

}  // namespace tavren
