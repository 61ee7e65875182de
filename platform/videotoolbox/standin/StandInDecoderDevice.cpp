/*
 * Gives a decoder device scripted answers: the setters store a creation status and picture
 * outcomes, which willCreateSession() and outcome() later read. One mutex guards both sides, so a
 * test may change the script while sessions decode on other threads.
 */
#include "platform/videotoolbox/standin/StandInDecoderDevice.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace platform {

void StandInDecoderDevice::failCreate(OSStatus status, bool onlyWhenRequired) {
    std::lock_guard<std::mutex> guard(mutex_);
    createStatus_ = status;
    onlyWhenRequired_ = onlyWhenRequired;
}

void StandInDecoderDevice::setOutcome(int64_t index, Outcome outcome) {
    std::lock_guard<std::mutex> guard(mutex_);
    outcomes_[index] = outcome;
}

void StandInDecoderDevice::setOutcomeFrom(int64_t index, Outcome outcome) {
    std::lock_guard<std::mutex> guard(mutex_);
    fromIndex_ = index;
    fromOutcome_ = outcome;
}

int StandInDecoderDevice::sessionsCreated() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return created_;
}

int StandInDecoderDevice::sessionsRefused() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return refused_;
}

OSStatus StandInDecoderDevice::willCreateSession(CMVideoCodecType codecType, bool hardwareRequired) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The codecs a hardware device serves; ProRes and the rest have none.
    const bool served = codecType == kCMVideoCodecType_H264 || codecType == kCMVideoCodecType_HEVC ||
                        codecType == kCMVideoCodecType_DolbyVisionHEVC || codecType == kCMVideoCodecType_VP9 ||
                        codecType == kCMVideoCodecType_AV1;
    OSStatus status = served ? 0 : kVTCouldNotFindVideoDecoderErr;
    // An unserved codec keeps its own refusal; the injected status replaces an acceptance alone.
    if (status == 0 && createStatus_ != 0 && (!onlyWhenRequired_ || hardwareRequired)) status = createStatus_;
    // Counts calls rather than live sessions, so an availability query put to this device is
    // counted too.
    ++(status == 0 ? created_ : refused_);
    return status;
}

bool StandInDecoderDevice::attach(AVCodecContext* context, const AVCodec*) {
    context->thread_count = 1;
    return true;
}

VTDecoderDevice::Outcome StandInDecoderDevice::outcome(int64_t) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The argument is ignored in favour of the device's own count: when two sessions take turns,
    // the second one's first picture has index 1.
    const int64_t index = pictures_++;
    // An outcome set for one picture wins over the open-ended range.
    if (auto it = outcomes_.find(index); it != outcomes_.end()) return it->second;
    if (fromIndex_ >= 0 && index >= fromIndex_) return fromOutcome_;
    return {};
}

}  // namespace platform
