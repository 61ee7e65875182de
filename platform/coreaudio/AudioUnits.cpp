// The unit base class and four of the five unit kinds: output, varispeed, graphic equaliser, dynamics processor.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/coreaudio/AudioUnitInternal.h"
#include "platform/coreaudio/TimePitchUnit.h"

namespace platform {

// ---- base ------------------------------------------------------------------------------------------------------

OpaqueAudioUnit::OpaqueAudioUnit(const AudioComponentDescription& description, OpaqueAUGraph* graph,
                                 RenderGuard* guard)
    : description_(description), graph_(graph), guard_(guard),
      inputFormat_(makeNonInterleavedFloatFormat(44100, 2)), outputFormat_(inputFormat_) {}

OpaqueAudioUnit::~OpaqueAudioUnit() = default;

// The base has no parameters, so it refuses every id. A unit kind with controls overrides this
// pair.
OSStatus OpaqueAudioUnit::setParameter(AudioUnitParameterID, AudioUnitScope, AudioUnitElement, float) {
    return kAudioUnitErr_InvalidParameter;
}

OSStatus OpaqueAudioUnit::getParameter(AudioUnitParameterID, AudioUnitScope, AudioUnitElement, float*) {
    return kAudioUnitErr_InvalidParameter;
}

// Handles the properties common to all unit kinds. The data pointer is untyped, so values are
// copied out with memcpy after the size check. An override that adds properties forwards the
// remaining ids here, as the output unit does.
OSStatus OpaqueAudioUnit::setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                      const void* data, uint32_t size) {
    switch (id) {
    case kAudioUnitProperty_StreamFormat: {
        if (size != sizeof(AudioStreamBasicDescription)) return kAudioUnitErr_InvalidPropertyValue;
        if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output) return kAudioUnitErr_InvalidScope;
        if (element != 0) return kAudioUnitErr_InvalidElement;
        AudioStreamBasicDescription format;
        std::memcpy(&format, data, sizeof format);
        if (!isNonInterleavedFloat(format)) return kAudioUnitErr_FormatNotSupported;
        auto& target = scope == kAudioUnitScope_Input ? inputFormat_ : outputFormat_;
        // Setting the same format again returns before prepare() runs, so buffers and filter
        // history survive a redundant call.
        if (target == format) return noErr;
        // Holds the guard that renderOutput tries to enter while the format and the buffers sized
        // from it are replaced. The format is stored before prepare() because prepare() sizes its
        // buffers for the new layout. A unit that is not initialized yet just keeps the format
        // until initialize().
        ChangeScope change(*guard_);
        target = format;
        return initialized_ ? prepare() : noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: {
        if (size != sizeof(uint32_t)) return kAudioUnitErr_InvalidPropertyValue;
        uint32_t frames;
        std::memcpy(&frames, data, sizeof frames);
        // The value is checked but not stored: buffers are sized for kMaxFramesPerSlice whatever
        // the caller asks, and getProperty reports that constant. A request for 512 succeeds, and
        // reading the property back gives 4096.
        return frames <= kMaxFramesPerSlice ? noErr : kAudioUnitErr_InvalidPropertyValue;
    }
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

OSStatus OpaqueAudioUnit::getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                      void* data, uint32_t* size) {
    switch (id) {
    case kAudioUnitProperty_StreamFormat:
        // Reading accepts a buffer larger than needed and writes the real size back through size,
        // whereas setProperty wants an exact match.
        if (*size < sizeof(AudioStreamBasicDescription)) return kAudioUnitErr_InvalidPropertyValue;
        if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output) return kAudioUnitErr_InvalidScope;
        if (element != 0) return kAudioUnitErr_InvalidElement;
        std::memcpy(data, scope == kAudioUnitScope_Input ? &inputFormat_ : &outputFormat_,
                    sizeof(AudioStreamBasicDescription));
        *size = sizeof(AudioStreamBasicDescription);
        return noErr;
    case kAudioUnitProperty_MaximumFramesPerSlice: {
        if (*size < sizeof(uint32_t)) return kAudioUnitErr_InvalidPropertyValue;
        uint32_t frames = kMaxFramesPerSlice;
        std::memcpy(data, &frames, sizeof frames);
        *size = sizeof frames;
        return noErr;
    }
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

OSStatus OpaqueAudioUnit::initialize() {
    // A repeated call is a no-op. The flag is set after prepare() succeeds, so a failed attempt
    // leaves the unit uninitialized and a later call tries again.
    if (initialized_) return noErr;
    ChangeScope change(*guard_);
    OSStatus status = prepare();
    if (status == noErr) initialized_ = true;
    return status;
}

// Formats, input and buffers stay as they are; the next initialize() runs prepare() again.
void OpaqueAudioUnit::uninitialize() { initialized_ = false; }

void OpaqueAudioUnit::setInput(const Input& input) {
    // Reconnecting the same input keeps the signal history. A different input resets it, so the
    // tail of the old source does not leak into the new one.
    if (input == input_) return;
    input_ = input;
    if (initialized_) reset();
}

// Clears frames samples from offset on in each buffer. Both counts are in samples of one channel,
// which relies on one float channel per buffer; mDataByteSize is not consulted, and buffers
// without memory are skipped.
void OpaqueAudioUnit::zero(AudioBufferList& io, uint32_t frames, uint32_t offset) {
    for (uint32_t b = 0; b < io.mNumberBuffers; ++b)
        if (io.mBuffers[b].mData)
            std::memset(static_cast<float*>(io.mBuffers[b].mData) + offset, 0, sizeof(float) * frames);
}

// Fills io from the upstream unit or, when there is none, from the callback, always as bus 0. If
// both are set the upstream unit wins. With neither, or on any error, io is cleared before the
// status is returned, so a caller may process or play the buffer without checking the status
// first.
OSStatus OpaqueAudioUnit::pullInput(AudioUnitRenderActionFlags* flags, const AudioTimeStamp& timeStamp,
                                    uint32_t frames, AudioBufferList& io) {
    OSStatus status = kAudioUnitErr_NoConnection;
    if (input_.upstream) {
        status = input_.upstream->render(flags, timeStamp, frames, io);
    } else if (input_.callback.inputProc) {
        status = input_.callback.inputProc(input_.callback.inputProcRefCon, flags, &timeStamp, 0, frames, &io);
    }
    if (status != noErr) zero(io, frames);
    return status;
}

// ---- output ----------------------------------------------------------------------------------------------------

class OutputAudioUnit final : public OpaqueAudioUnit, public AudioRenderSource {
public:
    using OpaqueAudioUnit::OpaqueAudioUnit;
    // The stream was opened with this object as its render source, so it is stopped and released
    // while the members that renderOutput uses still exist.
    ~OutputAudioUnit() override { closeStream(); }

    OSStatus setParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                          float value) override {
        if (id != kHALOutputParam_Volume) return kAudioUnitErr_InvalidParameter;
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        if (element != 0) return kAudioUnitErr_InvalidElement;
        if (!std::isfinite(value)) return kAudio_ParamError;
        // Linear gain, limited to 0 to 4. The render thread picks it up at its next buffer.
        volume_.store(std::clamp(value, 0.0f, 4.0f));
        return noErr;
    }

    OSStatus getParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                          float* out) override {
        if (id != kHALOutputParam_Volume) return kAudioUnitErr_InvalidParameter;
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        if (element != 0) return kAudioUnitErr_InvalidElement;
        *out = volume_.load();
        return noErr;
    }

    OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                         uint32_t size) override {
        if (id == kAudioOutputUnitProperty_CurrentDevice) {
            if (description().componentSubType != kAudioUnitSubType_HALOutput) return kAudioUnitErr_InvalidProperty;
            if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
            if (size != sizeof(AudioDeviceID)) return kAudioUnitErr_InvalidPropertyValue;
            AudioDeviceID device;
            std::memcpy(&device, data, sizeof device);
            // Id 0 stands for no explicit device and cannot be selected here; any other id must be
            // known to AudioHardware.
            if (device == 0 || !AudioHardware::shared()->device(device, nullptr)) return kAudioHardwareBadDeviceError;
            if (device == device_) return noErr;
            // A stream is bound to the device it was opened on, so switching means closing it. The
            // running state is read first because closeStream() loses it. If the unit was stopped,
            // the new device is opened by the next start().
            bool wasRunning = isRunning();
            closeStream();
            device_ = device;
            return wasRunning ? start() : noErr;
        }
        AudioStreamBasicDescription before = inputFormat();
        OSStatus status = OpaqueAudioUnit::setProperty(id, scope, element, data, size);
        // Replaces the stream when the input format really changed. The base call succeeds for a
        // repeated format too, hence the comparison with the earlier copy. A stopped stream is
        // closed and left closed; a running one is reopened with the new format.
        if (status == noErr && !(inputFormat() == before) && stream_) {
            bool wasRunning = isRunning();
            closeStream();
            if (wasRunning) return start();
        }
        return status;
    }

    OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                         uint32_t* size) override {
        if (id == kAudioOutputUnitProperty_CurrentDevice) {
            if (*size < sizeof(AudioDeviceID)) return kAudioUnitErr_InvalidPropertyValue;
            AudioDeviceID device = device_;
            std::memcpy(data, &device, sizeof device);
            *size = sizeof device;
            return noErr;
        }
        return OpaqueAudioUnit::getProperty(id, scope, element, data, size);
    }

    // Opens a stream if needed, then starts it. An existing stream is reused while its rate and
    // channel count still match; one opened for 44100 Hz stereo is closed and reopened once the
    // unit has moved to 48000 Hz.
    OSStatus start() {
        AudioOutputFormat format{sampleRate(), channels()};
        if (stream_ && !(format == streamFormat_)) closeStream();
        if (!stream_) {
            // A HAL unit needs a device chosen through CurrentDevice first. For the default
            // output, 0 is passed on to openOutputStream.
            if (description().componentSubType == kAudioUnitSubType_HALOutput && device_ == 0)
                return kAudioHardwareBadDeviceError;
            stream_ = AudioHardware::shared()->openOutputStream(device_, format, this);
            if (!stream_) return kAudioHardwareNotRunningError;
            // Recorded before the stream starts, because renderOutput lays out the interleaved
            // buffer by this channel count and not by the unit's current format.
            streamFormat_ = format;
        }
        return stream_->start() ? noErr : kAudioHardwareNotRunningError;
    }

    // On the stream's own render thread, for example from an input callback, the stop is only
    // requested. The stream object is kept in both cases, so a later start() can reuse it.
    void stop() {
        if (!stream_) return;
        if (stream_->isRenderThread()) stream_->requestStop();
        else stream_->stop();
    }

    bool isRunning() const { return stream_ && stream_->isRunning(); }

    OSStatus render(AudioUnitRenderActionFlags*, const AudioTimeStamp&, uint32_t frames, AudioBufferList& io) override {
        zero(io, frames);
        return kAudioUnitErr_NoConnection;  // an output feeds its device, not another node
    }

    // The device's render thread.
    void renderOutput(const AudioTimeStamp& timeStamp, uint32_t frames, float* interleaved) override {
        const uint32_t n = streamFormat_.channels;
        // The frame check comes first, so an oversized request never enters the guard and has
        // nothing to leave. When the guard refuses entry because a change is under way, the device
        // gets silence for this buffer instead of waiting.
        if (frames > kMaxFramesPerSlice || !guard().tryEnterRender()) {
            std::memset(interleaved, 0, sizeof(float) * frames * n);
            return;
        }
        // The unit's format can change before setProperty closes the old stream. In that gap the
        // stream's channel count and planes_ may disagree, and rendering would index outside the
        // planes.
        if (n != channels() || planes_.size() < static_cast<size_t>(n) * kMaxFramesPerSlice) {
            guard().leaveRender();  // the stream is being replaced
            std::memset(interleaved, 0, sizeof(float) * frames * n);
            return;
        }
        auto& context = renderingContext();
        // The previous context is saved and put back after the pull, so this thread's value is
        // unchanged once the call returns.
        RenderingContext saved = context;
        context = {graph(), this};
        AudioBufferList io;
        io.mNumberBuffers = n;
        // Points each buffer at its own plane. Planes are a fixed 4096 samples apart whatever the
        // frame count, so channel 1 starts at index 4096 even for a 512-frame buffer.
        for (uint32_t c = 0; c < n; ++c) {
            io.mBuffers[c].mNumberChannels = 1;
            io.mBuffers[c].mDataByteSize = frames * sizeof(float);
            io.mBuffers[c].mData = planes_.data() + static_cast<size_t>(c) * kMaxFramesPerSlice;
        }
        AudioUnitRenderActionFlags flags = 0;
        // The status can be ignored: on failure pullInput has cleared the planes, and the code
        // below turns them into silence.
        pullInput(&flags, timeStamp, frames, io);
        // Volume changes ramp over one buffer so they do not click.
        float target = volume_.load(std::memory_order_relaxed);
        // Ramps from the gain the last buffer ended on. From 1 to 0 over 512 frames the step is
        // -1/512; using i + 1 makes the last frame land on the target, and the next buffer
        // continues from there without a jump.
        float start = gain_;
        float step = frames ? (target - start) / static_cast<float>(frames) : 0;
        for (uint32_t i = 0; i < frames; ++i) {
            float g = start + step * static_cast<float>(i + 1);
            // Interleaves the planes: in stereo, frame 3 of channel 1 is read from planes_[4096 +
            // 3] and written to index 7.
            for (uint32_t c = 0; c < n; ++c)
                interleaved[static_cast<size_t>(i) * n + c] =
                    planes_[static_cast<size_t>(c) * kMaxFramesPerSlice + i] * g;
        }
        gain_ = target;
        context = saved;
        guard().leaveRender();
    }

protected:
    OSStatus prepare() override {
        // Reserves a full slice per channel up front, 8192 floats for stereo, so that renderOutput
        // does not allocate.
        planes_.assign(static_cast<size_t>(channels()) * kMaxFramesPerSlice, 0.0f);
        return noErr;
    }

private:
    // Stops the stream before destroying it. Does nothing when no stream is open, so callers need
    // not check.
    void closeStream() {
        if (!stream_) return;
        stream_->stop();
        stream_.reset();
    }

    std::atomic<float> volume_{1.0f};
    // Gain reached at the end of the last buffer, the starting point of the next ramp.
    float gain_ = 1.0f;  // render thread
    std::vector<float> planes_;
    AudioDeviceID device_ = 0;
    std::unique_ptr<AudioOutputStream> stream_;
    AudioOutputFormat streamFormat_;
};

// Yields null for any other unit kind, which lets callers test whether a unit is an output.
OutputAudioUnit* asOutputUnit(OpaqueAudioUnit* unit) { return dynamic_cast<OutputAudioUnit*>(unit); }
OSStatus outputUnitStart(OutputAudioUnit* unit) {
    // planes_ gets its size in prepare(), so a unit that has not been initialized could only play
    // silence.
    if (!unit->isInitialized()) return kAudioUnitErr_Uninitialized;
    return unit->start();
}
void outputUnitStop(OutputAudioUnit* unit) { unit->stop(); }
bool outputUnitIsRunning(OutputAudioUnit* unit) { return unit->isRunning(); }

// ---- varispeed -------------------------------------------------------------------------------------------------

// Resamples by the playback rate with a windowed-sinc interpolator (16 taps, 256 phases, band-limited to the lower of
// the two rates), so tempo and pitch change together.
class VarispeedUnit final : public OpaqueAudioUnit {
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
        // An empty fifo_ means prepare() has not run. The channel count must match because fifo_
        // is laid out by channel.
        if (io.mNumberBuffers != n || frames > kMaxFramesPerSlice || fifo_.empty()) {
            zero(io, frames);
            return kAudioUnitErr_FormatNotSupported;
        }
        const double rate = rate_.load(std::memory_order_relaxed);
        // Above rate 1 the input is thinned out, so the filter must cut at the output's lower
        // Nyquist limit: rate 2 gives 0.475 of the input's. All rates up to 1 share 0.95, so
        // moving among them does not rebuild the table.
        double cutoff = std::min(1.0, 1.0 / rate) * 0.95;
        if (cutoff != tableCutoff_) buildTable(cutoff);
        // Input needed to reach the last output frame, plus the taps after it.
        size_t needed = static_cast<size_t>(position_ + (frames - 1) * rate) + kTaps / 2 + 1;
        // At the start position_ is 8; for 512 frames at rate 1, needed is 8 + 511 + 8 + 1 = 528.
        // The last output sits at 519 and reads samples 512 to 527.
        if (needed > kFifoFrames) {
            zero(io, frames);
            return kAudioUnitErr_FormatNotSupported;
        }
        OSStatus status = noErr;
        while (fifoFrames_ < needed) {
            // One pull may not exceed a slice, and high rates need several. For 4096 frames at
            // rate 4 from the initial state, 16389 new samples are fetched as four pulls of 4096
            // and one of 5.
            uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(needed - fifoFrames_, kMaxFramesPerSlice));
            AudioBufferList in;
            in.mNumberBuffers = n;
            for (uint32_t c = 0; c < n; ++c) {
                in.mBuffers[c].mNumberChannels = 1;
                in.mBuffers[c].mDataByteSize = chunk * sizeof(float);
                in.mBuffers[c].mData = channelData(c) + fifoFrames_;
            }
            status = pullInput(flags, timeStamp, chunk, in);
            // The chunk counts even when the pull failed, since pullInput filled it with silence.
            // That keeps the loop finite and the position moving.
            fifoFrames_ += chunk;
        }
        for (uint32_t i = 0; i < frames; ++i) {
            // Computed from the start of the buffer rather than summed step by step, so rounding
            // errors do not pile up within it.
            double pos = position_ + i * rate;
            auto base = static_cast<size_t>(pos);
            // Splits the position into a table row and a blend to the next one. At 8.3, base is 8
            // and the phase 76.8, so rows 76 and 77 are mixed with weight 0.8 on the second. The
            // clamp keeps p + 1 within the closing row.
            double phase = (pos - static_cast<double>(base)) * kPhases;
            auto p = static_cast<size_t>(phase);
            if (p >= kPhases) p = kPhases - 1;
            float mix = static_cast<float>(phase - static_cast<double>(p));
            const float* h0 = &table_[p * kTaps];
            const float* h1 = &table_[(p + 1) * kTaps];
            // The taps run from 7 samples before base to 8 after it, so position_ must stay at 7
            // or more.
            size_t first = base + 1 - kTaps / 2;
            for (uint32_t c = 0; c < n; ++c) {
                const float* x = channelData(c) + first;
                float acc = 0;
                for (size_t k = 0; k < kTaps; ++k) acc += x[k] * (h0[k] + (h1[k] - h0[k]) * mix);
                static_cast<float*>(io.mBuffers[c].mData)[i] = acc;
            }
        }
        position_ += frames * rate;
        // Keep only the history the next buffer needs.
        auto keepFrom = static_cast<long>(position_) + 1 - static_cast<long>(kTaps / 2);
        auto drop = static_cast<size_t>(std::max(0L, keepFrom));
        // Continuing the 528-sample example, position_ is now 520 and 513 samples are dropped. 15
        // remain and position_ becomes 7, so the next buffer's first tap is sample 0. The ranges
        // overlap, hence memmove, and the count and position must shrink by the same amount.
        if (drop > 0 && drop <= fifoFrames_) {
            for (uint32_t c = 0; c < n; ++c)
                std::memmove(channelData(c), channelData(c) + drop, sizeof(float) * (fifoFrames_ - drop));
            fifoFrames_ -= drop;
            position_ -= static_cast<double>(drop);
        }
        return status;
    }

protected:
    OSStatus prepare() override {
        fifo_.assign(static_cast<size_t>(channels()) * kFifoFrames, 0.0f);
        reset();
        return noErr;
    }
    // Eight silent samples stand in for the past, and position_ 8 is the first real input sample,
    // so the first output is centred on it while its earlier taps read silence.
    void reset() override {
        std::fill(fifo_.begin(), fifo_.end(), 0.0f);
        fifoFrames_ = kTaps / 2;  // silence before the first sample
        position_ = kTaps / 2;
    }

private:
    static constexpr size_t kTaps = 16;
    static constexpr size_t kPhases = 256;
    // Room per channel for the largest request: 4096 frames at rate 4 need 16397 samples from the
    // initial state, against a capacity of 20544.
    static constexpr size_t kFifoFrames = 5 * kMaxFramesPerSlice + 4 * kTaps;

    float* channelData(uint32_t c) { return fifo_.data() + static_cast<size_t>(c) * kFifoFrames; }

    // Blackman-windowed sinc, one row per phase (plus the closing row), each row summing to 1.
    void buildTable(double cutoff) {
        tableCutoff_ = cutoff;
        const double half = kTaps / 2.0;
        // The extra row at p = kPhases is row 0 shifted by one tap. It gives the last phase
        // something to blend towards and makes the filter continuous as the position passes to the
        // next whole sample.
        for (size_t p = 0; p <= kPhases; ++p) {
            double frac = static_cast<double>(p) / kPhases;
            double sum = 0;
            for (size_t k = 0; k < kTaps; ++k) {
                double t = static_cast<double>(k) - (half - 1) - frac;  // distance from the output point
                double x = M_PI * cutoff * t;
                // At the output point itself sin(x)/x would be 0/0, so its limit 1 is used.
                double sinc = std::abs(t) < 1e-12 ? 1.0 : std::sin(x) / x;
                double w = (t + half) / kTaps;  // 0 ... 1 across the taps
                double window = 0.42 - 0.5 * std::cos(2 * M_PI * w) + 0.08 * std::cos(4 * M_PI * w);
                double v = sinc * window;
                table_[p * kTaps + k] = static_cast<float>(v);
                sum += v;
            }
            // Dividing by the sum gives each row unit gain for a constant signal; otherwise the
            // level would ripple with the phase.
            for (size_t k = 0; k < kTaps; ++k) table_[p * kTaps + k] = static_cast<float>(table_[p * kTaps + k] / sum);
        }
    }

    PlaybackRateParameter rate_{kVarispeedParam_PlaybackRate, 0.25f, 4.0f};
    std::vector<float> fifo_;
    size_t fifoFrames_ = 0;
    double position_ = 0;
    // No real cutoff is negative, so the first render builds the table.
    double tableCutoff_ = -1;
    float table_[(kPhases + 1) * kTaps] = {};
};

// ---- graphic equaliser -----------------------------------------------------------------------------------------

// Ten peaking filters (one octave wide) in series. Gains reach the render thread through atomics; the coefficients
// are recomputed there when a gain changed. Bands at 0 dB and bands too close to the Nyquist frequency are skipped.
class GraphicEQUnit final : public OpaqueAudioUnit {
public:
    static constexpr int kBands = 10;
    static constexpr double kFrequencies[kBands] = {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

    using OpaqueAudioUnit::OpaqueAudioUnit;

    OSStatus setParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement, float value) override {
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        if (!std::isfinite(value)) return kAudio_ParamError;
        if (id == kAUGraphicEQParam_NumberOfBands) return value == 0 ? noErr : kAudio_ParamError;
        // Below kBands, the parameter id is itself the band index.
        if (id >= kBands) return kAudioUnitErr_InvalidParameter;
        gains_[id].store(std::clamp(value, -96.0f, 24.0f));
        // Raised after the gain is stored. The release here pairs with the acquire in render, so a
        // render that sees the new number also sees the gain.
        generation_.fetch_add(1, std::memory_order_release);
        return noErr;
    }
    OSStatus getParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement, float* out) override {
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        if (id == kAUGraphicEQParam_NumberOfBands) {
            *out = 0;
            return noErr;
        }
        if (id >= kBands) return kAudioUnitErr_InvalidParameter;
        *out = gains_[id].load();
        return noErr;
    }

    OSStatus render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp& timeStamp, uint32_t frames,
                    AudioBufferList& io) override {
        OSStatus status = pullInput(flags, timeStamp, frames, io);
        // Checked before state_ and the buffers are indexed by channel. The input has already been
        // pulled by then, so the source still advances.
        if (io.mNumberBuffers != channels()) return kAudioUnitErr_FormatNotSupported;
        uint32_t generation = generation_.load(std::memory_order_acquire);
        if (generation != appliedGeneration_) updateCoefficients(generation);
        // Each active band runs over the whole buffer in place, and its output is the next band's
        // input. State is kept per channel and band, in local copies during the inner loop.
        for (int b = 0; b < kBands; ++b) {
            const Biquad& q = coefficients_[b];
            if (!q.active) continue;
            for (uint32_t c = 0; c < io.mNumberBuffers; ++c) {
                auto* x = static_cast<float*>(io.mBuffers[c].mData);
                double z1 = state_[c][b][0], z2 = state_[c][b][1];
                for (uint32_t i = 0; i < frames; ++i) {
                    double in = x[i];
                    double out = q.b0 * in + z1;
                    z1 = q.b1 * in - q.a1 * out + z2;
                    z2 = q.b2 * in - q.a2 * out;
                    x[i] = static_cast<float>(out);
                }
                state_[c][b][0] = z1;
                state_[c][b][1] = z2;
            }
        }
        return status;
    }

protected:
    OSStatus prepare() override {
        // Any number other than the current one makes the next render recompute. The coefficients
        // depend on the sample rate, which can change without any gain changing.
        appliedGeneration_ = generation_.load() - 1;  // recompute for the new rate
        reset();
        return noErr;
    }
    void reset() override { std::memset(state_, 0, sizeof state_); }

private:
    struct Biquad {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        bool active = false;
    };

    void updateCoefficients(uint32_t generation) {
        // Takes the number read before the gains. If a gain changes during the loop, generation_
        // moves on and the next render recomputes.
        appliedGeneration_ = generation;
        const double fs = sampleRate();
        const double q = std::sqrt(2.0);  // one octave
        for (int b = 0; b < kBands; ++b) {
            double gain = gains_[b].load(std::memory_order_relaxed);
            Biquad& c = coefficients_[b];
            bool wasActive = c.active;
            // At 44100 Hz the limit is 19845 Hz and all ten bands can run; at 32000 Hz it is 14400
            // Hz and the 16 kHz band drops out.
            c.active = gain != 0 && kFrequencies[b] < 0.45 * fs;
            if (!c.active) continue;
            // Square root of the linear gain, as the peak of the filter is a squared: +12 dB gives
            // a of about 2 and a peak of about 4. Negative gains give a below 1 and turn the peak
            // into a dip.
            double a = std::pow(10.0, gain / 40.0);
            double w0 = 2 * M_PI * kFrequencies[b] / fs;
            double alpha = std::sin(w0) / (2 * q);
            double cosw = std::cos(w0);
            double a0 = 1 + alpha / a;
            c.b0 = (1 + alpha * a) / a0;
            c.b1 = -2 * cosw / a0;
            c.b2 = (1 - alpha * a) / a0;
            c.a1 = -2 * cosw / a0;
            c.a2 = (1 - alpha / a) / a0;
            // A band that was off holds state from whenever it last ran, which would be heard as a
            // click. A band that stays active keeps its state, so moving a gain does not interrupt
            // the sound.
            if (!wasActive)
                for (auto& channel : state_) channel[b][0] = channel[b][1] = 0;
        }
    }

    std::atomic<float> gains_[kBands] = {};
    std::atomic<uint32_t> generation_{1};
    uint32_t appliedGeneration_ = 0;  // render thread
    Biquad coefficients_[kBands];
    double state_[kMaxAudioChannels][kBands][2] = {};
};

// ---- dynamics processor ----------------------------------------------------------------------------------------

// A feed-forward compressor with a linked peak detector: above the threshold the level grows by a quarter.
class DynamicsProcessorUnit final : public OpaqueAudioUnit {
public:
    using OpaqueAudioUnit::OpaqueAudioUnit;

    OSStatus setParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement, float value) override {
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        if (!std::isfinite(value)) return kAudio_ParamError;
        switch (id) {
        // Values outside a range are clamped, not refused. The lower limits on the two times also
        // keep the divisions in render away from zero.
        case kDynamicsProcessorParam_Threshold: threshold_.store(std::clamp(value, -40.0f, 20.0f)); return noErr;
        case kDynamicsProcessorParam_AttackTime: attack_.store(std::clamp(value, 0.0001f, 0.2f)); return noErr;
        case kDynamicsProcessorParam_ReleaseTime: release_.store(std::clamp(value, 0.01f, 3.0f)); return noErr;
        case kDynamicsProcessorParam_OverallGain: gain_.store(std::clamp(value, -40.0f, 40.0f)); return noErr;
        default: return kAudioUnitErr_InvalidParameter;
        }
    }
    OSStatus getParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement, float* out) override {
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        switch (id) {
        case kDynamicsProcessorParam_Threshold: *out = threshold_.load(); return noErr;
        case kDynamicsProcessorParam_AttackTime: *out = attack_.load(); return noErr;
        case kDynamicsProcessorParam_ReleaseTime: *out = release_.load(); return noErr;
        case kDynamicsProcessorParam_OverallGain: *out = gain_.load(); return noErr;
        default: return kAudioUnitErr_InvalidParameter;
        }
    }

    OSStatus render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp& timeStamp, uint32_t frames,
                    AudioBufferList& io) override {
        OSStatus status = pullInput(flags, timeStamp, frames, io);
        if (io.mNumberBuffers != channels()) return kAudioUnitErr_FormatNotSupported;
        const double fs = sampleRate();
        // Per-sample smoothing factors: after the set time, the distance to the target has shrunk
        // to about 37%. With 0.001 s at 44100 Hz the factor is exp(-1/44.1), about 0.978.
        const double attack = std::exp(-1.0 / (attack_.load(std::memory_order_relaxed) * fs));
        const double release = std::exp(-1.0 / (release_.load(std::memory_order_relaxed) * fs));
        const double threshold = threshold_.load(std::memory_order_relaxed);
        const double makeUp = std::pow(10.0, gain_.load(std::memory_order_relaxed) / 20.0);
        constexpr double ratio = 4.0;
        for (uint32_t i = 0; i < frames; ++i) {
            // The loudest channel drives one gain for all of them, so compression does not shift
            // the stereo image.
            double peak = 0;
            for (uint32_t c = 0; c < io.mNumberBuffers; ++c)
                peak = std::max(peak, std::abs(static_cast<double>(static_cast<float*>(io.mBuffers[c].mData)[i])));
            // A rising peak uses the attack factor and a falling one the release factor. The
            // envelope carries over from buffer to buffer.
            double coefficient = peak > envelope_ ? attack : release;
            envelope_ = peak + coefficient * (envelope_ - peak);
            // The floor of 1e-9, or -180 dB, keeps log10 away from zero during silence.
            double level = 20 * std::log10(std::max(envelope_, 1e-9));
            double over = level - threshold;
            // With the threshold at -20 dB and a level of -8 dB, over is 12 and the reduction -9
            // dB, leaving -17 dB: 3 dB above the threshold instead of 12. The overall gain is then
            // applied at every level, also below the threshold.
            double reduction = over > 0 ? -over * (1 - 1 / ratio) : 0;
            double g = std::pow(10.0, reduction / 20.0) * makeUp;
            for (uint32_t c = 0; c < io.mNumberBuffers; ++c) {
                auto* x = static_cast<float*>(io.mBuffers[c].mData);
                x[i] = static_cast<float>(x[i] * g);
            }
        }
        return status;
    }

protected:
    void reset() override { envelope_ = 0; }

private:
    std::atomic<float> threshold_{-20.0f};
    std::atomic<float> attack_{0.001f};
    std::atomic<float> release_{0.05f};
    std::atomic<float> gain_{0.0f};
    double envelope_ = 0;  // render thread
};

// ---- factory ---------------------------------------------------------------------------------------------------

std::unique_ptr<OpaqueAudioUnit> makeAudioUnit(const AudioComponentDescription& d, OpaqueAUGraph* graph,
                                               RenderGuard* guard) {
    // A description that matches no known kind yields null, so callers must check the result.
    // Flags and mask are ignored. Both output subtypes share one class, which looks at the subtype
    // again when a device is chosen or a stream opened.
    if (d.componentManufacturer != kAudioUnitManufacturer_Apple) return nullptr;
    if (d.componentType == kAudioUnitType_Output &&
        (d.componentSubType == kAudioUnitSubType_DefaultOutput || d.componentSubType == kAudioUnitSubType_HALOutput))
        return std::make_unique<OutputAudioUnit>(d, graph, guard);
    if (d.componentType == kAudioUnitType_FormatConverter && d.componentSubType == kAudioUnitSubType_TimePitch)
        return makeTimePitchUnit(d, graph, guard);
    if (d.componentType == kAudioUnitType_FormatConverter && d.componentSubType == kAudioUnitSubType_Varispeed)
        return std::make_unique<VarispeedUnit>(d, graph, guard);
    if (d.componentType == kAudioUnitType_Effect && d.componentSubType == kAudioUnitSubType_GraphicEQ)
        return std::make_unique<GraphicEQUnit>(d, graph, guard);
    if (d.componentType == kAudioUnitType_Effect && d.componentSubType == kAudioUnitSubType_DynamicsProcessor)
        return std::make_unique<DynamicsProcessorUnit>(d, graph, guard);
    return nullptr;
}

}  // namespace platform
