// The time-pitch unit: changes tempo and keeps pitch with Rubber Band's real-time stretcher (the "faster" engine,
// mixed transient handling). In real-time mode the stretcher neither allocates nor locks once made, and its ratio is
// changed on the render thread itself, between calls, as its interface requires. The stretcher holds several
// megabytes of buffers, so it exists only while the unit is wired into a chain: a graph that keeps the unit aside at
// normal speed holds nothing for it.
#include "platform/coreaudio/TimePitchUnit.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

class TimePitchUnit final : public OpaqueAudioUnit {
public:
    using OpaqueAudioUnit::OpaqueAudioUnit;

    OSStatus setParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement, float value) override {
        return rate_.set(id, scope, value);
    }
    OSStatus getParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement, float* out) override {
        return rate_.get(id, scope, out);
    }

    OSStatus render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp& timeStamp, uint32_t frames,
                    AudioBufferList& io) override {
        const uint32_t n = channels();
        if (!stretcher_ || io.mNumberBuffers != n) {
            zero(io, frames);
            return kAudioUnitErr_FormatNotSupported;
        }
        float rate = rate_.load(std::memory_order_relaxed);
        if (rate != appliedRate_) {
            stretcher_->setTimeRatio(1.0 / rate);
            appliedRate_ = rate;
        }
        OSStatus status = noErr;
        uint32_t produced = 0;
        float* outputs[kMaxAudioChannels];
        const float* inputs[kMaxAudioChannels];
        // Each pass either takes output or feeds a chunk; a stretcher that takes no input is given up on.
        for (int pass = 0; produced < frames && pass < 512; ++pass) {
            int available = stretcher_->available();
            if (available > 0) {
                auto want = static_cast<size_t>(std::min<uint32_t>(static_cast<uint32_t>(available), frames - produced));
                for (uint32_t c = 0; c < n; ++c) outputs[c] = static_cast<float*>(io.mBuffers[c].mData) + produced;
                produced += static_cast<uint32_t>(stretcher_->retrieve(outputs, want));
                continue;
            }
            size_t required = stretcher_->getSamplesRequired();
            auto chunk = static_cast<uint32_t>(std::clamp<size_t>(required, kMinChunk, kChunk));
            AudioBufferList in;
            in.mNumberBuffers = n;
            for (uint32_t c = 0; c < n; ++c) {
                in.mBuffers[c].mNumberChannels = 1;
                in.mBuffers[c].mDataByteSize = chunk * sizeof(float);
                in.mBuffers[c].mData = inputPlanes_.data() + static_cast<size_t>(c) * kChunk;
                inputs[c] = static_cast<const float*>(in.mBuffers[c].mData);
            }
            status = pullInput(flags, timeStamp, chunk, in);
            stretcher_->process(inputs, chunk, false);
        }
        if (produced < frames) zero(io, frames - produced, produced);
        return status;
    }

protected:
    OSStatus prepare() override {
        stretcher_.reset();
        follow();
        return noErr;
    }
    // The input changed (under the render guard).
    void reset() override {
        if (stretcher_ && hasInput()) stretcher_->reset();
        else follow();
    }

private:
    bool hasInput() const { return input().upstream || input().callback.inputProc; }

    // The stretcher is made when the unit joins a chain and let go when it leaves it.
    void follow() {
        if (!hasInput() || channels() == 0) {
            stretcher_.reset();
            std::vector<float>().swap(inputPlanes_);
            return;
        }
        if (stretcher_) return;
        using RB = RubberBand::RubberBandStretcher;
        RB::Options options = RB::OptionProcessRealTime | RB::OptionEngineFaster | RB::OptionTransientsMixed |
                              RB::OptionThreadingNever;
        appliedRate_ = rate_.load();
        stretcher_ = std::make_unique<RB>(static_cast<size_t>(sampleRate()), channels(), options,
                                          1.0 / appliedRate_, 1.0);
        stretcher_->setMaxProcessSize(kChunk);
        inputPlanes_.assign(static_cast<size_t>(channels()) * kChunk, 0.0f);
    }

    static constexpr uint32_t kChunk = 1024;
    static constexpr uint32_t kMinChunk = 256;

    // Every speed the player offers (up to 8) fits inside the range.
    PlaybackRateParameter rate_{kTimePitchParam_Rate, 1.0f / 32, 32.0f};
    float appliedRate_ = 1.0f;  // render thread (and prepare, under the render guard)
    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher_;
    std::vector<float> inputPlanes_;
};

}  // namespace

std::unique_ptr<OpaqueAudioUnit> makeTimePitchUnit(const AudioComponentDescription& description,
                                                   OpaqueAUGraph* graph, RenderGuard* guard) {
    return std::make_unique<TimePitchUnit>(description, graph, guard);
}

}  // namespace platform
