#pragma once
// The per-track decoder protocol the engine uses for video and audio alike, and its delegate.
#include <memory>

#include "application/engine/input/FFFrame.h"

namespace tavren {

class FFTrack;

class FFDecoder {
public:
    virtual ~FFDecoder() = default;
    virtual const std::shared_ptr<FFTrack>& track() const = 0;
    // No packet is queued or being decoded.
    virtual bool isEmpty() const = 0;
    // The decoder takes no more packets for now.
    virtual bool isFull() const = 0;
    // Drops queued packets and empties the codec.
    virtual void flush() = 0;
    // A flush or close follows: queued packets are skipped from now on.
    virtual void reserveReset() = 0;
    // Drops queued packets and closes the codec.
    virtual void close() = 0;
    // Queues one packet; `synchronously` decodes it before returning.
    virtual void decode(const FFFramePtr& frame, bool synchronously) = 0;
    // Delivers the pictures still held in the codec (end of stream).
    virtual void drain() = 0;
};

class FFDecoderDelegate {
public:
    virtual ~FFDecoderDelegate() = default;
    // Whether the output can take the picture of this packet now; false makes the decoder wait.
    virtual bool canDecode(FFDecoder& decoder, const FFFramePtr& frame) = 0;
    // An audio decoder's codec failed.
    virtual void decoderCodecDidFail(FFDecoder& decoder) {}
};

}  // namespace tavren
