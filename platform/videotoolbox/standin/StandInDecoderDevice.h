#pragma once
// A decoder device for tests: libavcodec's software decoders standing in for a hardware device behind the same
// decompression sessions (the same strict input checks apply), accepted where hardware is required but honest about
// it (sessions on it report no hardware). Failures can be injected: session creation refused with a status (always,
// or only when hardware is required), and the outcome of chosen pictures replaced by a status or by no image.
#include <map>
#include <mutex>

#include "platform/videotoolbox/VTDecompressionSession.h"

namespace platform {

class StandInDecoderDevice final : public VTDecoderDevice {
public:
    // Session creation answers `status` (0 clears it); with `onlyWhenRequired`, only sessions that require hardware.
    void failCreate(OSStatus status, bool onlyWhenRequired);
    // The `index`th picture decoded on the device (counted from 0 over all its sessions) gets the outcome.
    void setOutcome(int64_t index, Outcome outcome);
    // Every picture from `index` on gets the outcome.
    void setOutcomeFrom(int64_t index, Outcome outcome);
    int sessionsCreated() const;
    int sessionsRefused() const;

    bool isHardware() const override { return false; }
    OSStatus willCreateSession(CMVideoCodecType codecType, bool hardwareRequired) override;
    bool attach(AVCodecContext* context, const AVCodec* decoder) override;
    Outcome outcome(int64_t index) override;

private:
    mutable std::mutex mutex_;
    OSStatus createStatus_ = 0;
    bool onlyWhenRequired_ = false;
    std::map<int64_t, Outcome> outcomes_;
    int64_t fromIndex_ = -1;
    Outcome fromOutcome_;
    int created_ = 0, refused_ = 0;
    int64_t pictures_ = 0;
};

}  // namespace platform
