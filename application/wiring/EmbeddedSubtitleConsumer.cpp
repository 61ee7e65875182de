/*
 * Drops null packets and passes the rest to the loader under a lock held until the read returns.
 */
#include "application/wiring/EmbeddedSubtitleConsumer.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace tavren {

std::shared_ptr<FFSubtitlePacketConsumer> EmbeddedSubtitleConsumer::make(const std::shared_ptr<SubtitleLoader>& loader) {
    // packetTime uses the loader without a null check, so none may get past here.
    if (!loader) return nullptr;
    return std::make_shared<EmbeddedSubtitleConsumer>(loader);
}

void EmbeddedSubtitleConsumer::packetTime(FFFrame::PacketRef packet) {
    if (!packet) return;
    std::lock_guard<std::mutex> lock(mutex_);
    loader_->readPacket(*packet);
}

}  // namespace tavren
