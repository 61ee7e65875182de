#include "application/engine/input/FFPacketInspector.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tavren {

bool streamReordersFrames(const AVStream* stream) {
    if (!stream || !stream->codecpar) return false;
    // This FFmpeg keeps the decoder's B-frame delay in the parameters' video delay.
    return stream->codecpar->video_delay > 0;
}

bool FFPacketFragmentInspector::inspect(const FFFrame& frame) {
    if (hasProblem_) return false;
    if (checkCount_ > CHECK_SAMPLE_SIZE - 1) return true;
    const AVPacket* packet = frame.packet();
    if (packet->pts == AV_NOPTS_VALUE) {
        if (stream_ && stream_->codecpar && streamReordersFrames(stream_)) {
            hasProblem_ = true;
            return false;
        }
        if (packet->dts == AV_NOPTS_VALUE) {
            hasProblem_ = true;
            return false;
        }
    }
    ++checkCount_;
    return true;
}

void FFMissOrderInspector::reset() {
    checkCount_ = 0;
    pts_ = AV_NOPTS_VALUE;
}

bool FFMissOrderInspector::inspect(const FFFrame& frame) {
    if (hasProblem_) return false;
    if (foundBFrame_) return true;
    if (!stream_ || !stream_->codecpar || !streamReordersFrames(stream_)) return true;
    const int64_t pts = frame.packet()->pts;
    if (pts < pts_) {
        foundBFrame_ = true;
        return true;
    }
    pts_ = pts;
    if (frame.isKeyFrame()) return true;
    if (++checkCount_ >= CHECK_SAMPLE_SIZE) {
        hasProblem_ = true;
        return false;
    }
    return true;
}

FFDiscordInspector::FFDiscordInspector(AVStream* stream) {
    units_.push_back(std::make_unique<FFPacketFragmentInspector>(stream));
    units_.push_back(std::make_unique<FFMissOrderInspector>(stream));
}

void FFDiscordInspector::inspect(const FFFrame& frame) {
    bool problem = false;
    for (auto& unit : units_) {
        unit->inspect(frame);
        problem = problem || unit->hasProblem();
    }
    if (problem)
        if (auto owner = delegate.lock()) owner->inspectorDidFindDiscord(*this);
}

void FFDiscordInspector::reset() {
    for (auto& unit : units_) unit->reset();
}

}  // namespace tavren
