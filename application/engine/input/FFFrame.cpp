#include "application/engine/input/FFFrame.h"

#include <charconv>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tavren {

FFFrame::FFFrame(const AVPacket* packet, AVStream* stream) : stream(stream), packet_(av_packet_alloc()) {
    if (!packet_) throw std::bad_alloc();
    if (packet) {
        if (av_packet_ref(packet_, packet) < 0) {
            av_packet_free(&packet_);
            throw std::bad_alloc();
        }
        pts = packet_->pts;
    }
}

FFFrame::~FFFrame() { av_packet_free(&packet_); }

const std::shared_ptr<FFFrame>& FFFrame::flushFrame() {
    static const std::shared_ptr<FFFrame> frame = std::make_shared<FFFrame>(nullptr, nullptr);
    return frame;
}

bool FFFrame::isSubtitle() const {
    return stream && stream->codecpar && stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
}

std::optional<int64_t> FFFrame::fileOffset() const { return packet_->pos; }

std::optional<int32_t> FFFrame::streamIndex() const { return packet_->stream_index; }

bool FFFrame::isKeyFrame() const { return (packet_->flags & AV_PKT_FLAG_KEY) != 0; }

bool FFFrame::hasData() const { return packet_->data != nullptr && packet_->size > 0; }

FFFrame::PacketRef FFFrame::makePacketReference() const {
    PacketRef ref(nullptr, [](AVPacket* p) { av_packet_free(&p); });
    if (!hasData()) return ref;
    AVPacket* copy = av_packet_alloc();
    if (!copy) return ref;
    if (av_packet_ref(copy, packet_) < 0) {
        av_packet_free(&copy);
        return ref;
    }
    ref.reset(copy);
    return ref;
}

std::string FFFrame::debugText() const {
    if (!stream) return "[flush frame]";
    std::string text = "[" + std::to_string(packet_->stream_index) + ":";
    text += (stream->codecpar && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ? "a" : "v";
    text += "] ";
    if (ptsToTime) {
        char buffer[64];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, ptsToTime->getTimeWithPts(pts));
        text.append(buffer, result.ptr);
    } else {
        text += "-";
    }
    text += " flag:" + std::to_string(packet_->flags) + " dts:" + std::to_string(packet_->dts) +
            " pts:" + std::to_string(packet_->pts) + " pos:" + std::to_string(packet_->pos);
    return text;
}

}  // namespace tavren
