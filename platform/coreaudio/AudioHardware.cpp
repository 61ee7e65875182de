/*
 * Holds the process-wide audio hardware object, the bookkeeping common to all hardware (listeners,
 * exclusive claims, stream formats) and an implementation paced by a clock instead of a sound
 * card. A clocked stream asks its source for one buffer per period, either from a virtual clock's
 * listener or from its own thread. A digital stream wraps such a stream and uses its render calls
 * to run a block that fills raw bytes. Captures keep what was rendered when the hardware was
 * created for it. Stopping waits for a running render, so code on the render thread must request a
 * stop instead.
 */
#include "platform/coreaudio/AudioHardware.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/dispatch/Clock.h"

namespace platform {

// ---- shared hardware -------------------------------------------------------------------------------------------

namespace {
std::mutex sharedMutex;
// Allocated once and not freed, so the shared pointer stays usable while other static objects are
// being destroyed.
std::shared_ptr<AudioHardware>& sharedStorage() {
    static auto* hardware = new std::shared_ptr<AudioHardware>();
    return *hardware;
}
}  // namespace

AudioHardware::~AudioHardware() = default;

// The lock is held during creation, so callers that arrive together get the same object. Setting
// TAVREN_AUDIO_OUTPUT to "null" skips the sound server, and the null device also serves when no
// sound server object can be made.
std::shared_ptr<AudioHardware> AudioHardware::shared() {
    std::lock_guard<std::mutex> lock(sharedMutex);
    auto& hardware = sharedStorage();
    if (hardware) return hardware;
    const char* choice = std::getenv("TAVREN_AUDIO_OUTPUT");
    if (!(choice && std::strcmp(choice, "null") == 0)) hardware = makePulseAudio();
    if (!hardware) {
        std::fprintf(stderr, "Audio: no sound server answered; playing to the null audio device\n");
        hardware = makeNull();
    }
    return hardware;
}

// Passing null makes the next shared() call create the hardware afresh. Clocked streams already
// open keep their former hardware alive through their own shared pointer.
void AudioHardware::setShared(std::shared_ptr<AudioHardware> hardware) {
    std::lock_guard<std::mutex> lock(sharedMutex);
    sharedStorage() = std::move(hardware);
}

std::shared_ptr<AudioHardware> AudioHardware::makeNull() {
    AudioDeviceDescription device;
    device.deviceID = 1;
    device.name = "Null Output";
    device.channelCount = 2;
    // The false turns capturing off, so playing to the null device does not accumulate audio in
    // memory.
    return std::make_shared<ClockedAudioHardware>(std::vector<AudioDeviceDescription>{device}, 1, false);
}

// A null out makes this a plain existence test. It calls devices(), which in the clocked hardware
// locks that object's mutex, so it must not be called with that mutex held.
bool AudioHardware::device(AudioDeviceID deviceID, AudioDeviceDescription* out) {
    for (auto& d : devices()) {
        if (d.deviceID == deviceID) {
            if (out) *out = d;
            return true;
        }
    }
    return false;
}

// The token is the only handle for removal. Both kinds of listener draw tokens from the same
// counter, so a token identifies one listener across the two lists.
uint64_t AudioHardware::addListener(Listener listener) {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    uint64_t token = nextToken_++;
    listeners_.emplace_back(token, std::move(listener));
    return token;
}

void AudioHardware::removeListener(uint64_t token) {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    std::erase_if(listeners_, [&](const auto& entry) { return entry.first == token; });
}

uint64_t AudioHardware::addDeviceListener(AudioDeviceID deviceID, std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    uint64_t token = nextToken_++;
    deviceListeners_.emplace_back(token, deviceID, std::move(listener));
    return token;
}

void AudioHardware::removeDeviceListener(uint64_t token) {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    std::erase_if(deviceListeners_, [&](const auto& entry) { return std::get<0>(entry) == token; });
}

// Calls the listeners on a copy with the lock released, so a listener may add or remove listeners
// without deadlocking. It follows that one removed during the calls can still be called once more.
void AudioHardware::notifyDevice(AudioDeviceID deviceID) {
    std::vector<std::function<void()>> copy;
    {
        std::lock_guard<std::mutex> lock(listenerMutex_);
        for (auto& entry : deviceListeners_)
            if (std::get<1>(entry) == deviceID) copy.push_back(std::get<2>(entry));
    }
    for (auto& listener : copy) listener();
}

// Gives a device to one claimant at a time, and repeating a take or a release succeeds. If 7 holds
// the device, a take or release by 9 returns false; once 7 releases it, 9 can take it. Releasing
// an unclaimed device returns true.
bool AudioHardware::setHogMode(AudioDeviceID deviceID, uint64_t claimant, bool take) {
    if (deviceID == 0 || claimant == 0 || !device(deviceID, nullptr)) return false;
    std::lock_guard<std::mutex> lock(stateMutex_);
    auto it = hogOwners_.find(deviceID);
    if (take) {
        if (it != hogOwners_.end() && it->second != claimant) return false;
        hogOwners_[deviceID] = claimant;
        return true;
    }
    if (it != hogOwners_.end() && it->second != claimant) return false;  // not ours to release
    if (it != hogOwners_.end()) hogOwners_.erase(it);
    return true;
}

// Gives -1 for an unclaimed device; setHogMode refuses claimant 0, so 0 does not occur as an
// owner.
int64_t AudioHardware::hogModeOwner(AudioDeviceID deviceID) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    auto it = hogOwners_.find(deviceID);
    return it == hogOwners_.end() ? -1 : static_cast<int64_t>(it->second);
}

// Stream id 0 means no stream. The outputs are optional and written only when the stream is found.
bool AudioHardware::findStream(AudioStreamID streamID, AudioDeviceDescription* deviceOut,
                               AudioStreamDescription* streamOut) {
    if (streamID == 0) return false;
    for (auto& d : devices()) {
        for (auto& s : d.outputStreams) {
            if (s.streamID != streamID) continue;
            if (deviceOut) *deviceOut = d;
            if (streamOut) *streamOut = s;
            return true;
        }
    }
    return false;
}

// Until a format has been set, the answer is 16-bit stereo at the device's current rate, worked
// out anew on each call.
bool AudioHardware::physicalFormat(AudioStreamID streamID, AudioStreamBasicDescription* out) {
    AudioDeviceDescription device;
    if (!findStream(streamID, &device, nullptr)) return false;
    std::lock_guard<std::mutex> lock(stateMutex_);
    auto it = physicalFormats_.find(streamID);
    if (out) *out = it != physicalFormats_.end() ? it->second : makeInteger16StereoFormat(device.sampleRate, false);
    return true;
}

// Accepts the default 16-bit stereo format or one the stream lists, compared as a whole, so a
// listed format at another rate is refused. The choice is stored for physicalFormat to return;
// open streams are not altered here.
bool AudioHardware::setPhysicalFormat(AudioStreamID streamID, const AudioStreamBasicDescription& format) {
    AudioDeviceDescription device;
    AudioStreamDescription stream;
    if (!findStream(streamID, &device, &stream)) return false;
    bool known = format == makeInteger16StereoFormat(device.sampleRate, false) ||
                 std::find(stream.availablePhysicalFormats.begin(), stream.availablePhysicalFormats.end(), format) !=
                     stream.availablePhysicalFormats.end();
    if (!known) return false;
    std::lock_guard<std::mutex> lock(stateMutex_);
    physicalFormats_[streamID] = format;
    return true;
}

// A frame is two channels of 2 bytes, hence 4 bytes per frame and, with one frame per packet, 4
// per packet.
AudioStreamBasicDescription makeInteger16StereoFormat(double sampleRate, bool nonMixable) {
    AudioStreamBasicDescription f;
    f.mSampleRate = sampleRate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked |
                     (nonMixable ? kAudioFormatFlagIsNonMixable : 0);
    f.mBytesPerPacket = 4;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4;
    f.mChannelsPerFrame = 2;
    f.mBitsPerChannel = 16;
    return f;
}

// Keeps the 4-byte frame layout of 16-bit stereo and is always non-mixable; only the format id
// differs, which is what openDigitalStream checks before comparing burst payloads.
AudioStreamBasicDescription makeIEC61937Format(double sampleRate) {
    AudioStreamBasicDescription f = makeInteger16StereoFormat(sampleRate, true);
    f.mFormatID = kAudioFormat60958AC3;
    return f;
}

// Uses the same copy-then-call order as notifyDevice, so listeners run without the listener lock.
void AudioHardware::notify(AudioHardwareEvent event) {
    std::vector<Listener> copy;
    {
        std::lock_guard<std::mutex> lock(listenerMutex_);
        for (auto& entry : listeners_) copy.push_back(entry.second);
    }
    for (auto& listener : copy) listener(event);
}

// ---- clock-paced streams ---------------------------------------------------------------------------------------

namespace {
// The stream whose render is running on this thread, or null; isRenderThread compares against it.
thread_local const void* renderingStream = nullptr;

// Restores the previous value rather than null, so a render nested inside another stream's render
// leaves the outer one marked.
struct RenderScope {
    const void* previous;
    explicit RenderScope(const void* stream) : previous(renderingStream) { renderingStream = stream; }
    ~RenderScope() { renderingStream = previous; }
};
}  // namespace

// Renders one buffer per period of the stream's clock. With a virtual clock the renders run inside the clock's
// listener (on the thread that moved the clock); otherwise a thread of the stream sleeps until each buffer is due.
class ClockedOutputStream final : public AudioOutputStream {
public:
    // Zero frames selects the hardware's own buffer size, and either choice is capped at
    // kMaxFramesPerSlice. The buffer holds interleaved samples, so 512 frames of 2 channels take
    // 1024 floats. Without recordFloats no capture entry is opened.
    ClockedOutputStream(ClockedAudioHardware* owner, std::shared_ptr<AudioHardware> keepAlive, AudioDeviceID deviceID,
                        AudioOutputFormat format, AudioRenderSource* source, uint32_t frames = 0,
                        bool recordFloats = true)
        : owner_(owner), keepAlive_(std::move(keepAlive)), deviceID_(deviceID), format_(format), source_(source),
          frames_(std::min(frames ? frames : owner->framesPerBuffer(), kMaxFramesPerSlice)),
          buffer_(static_cast<size_t>(frames_) * format.channels), recordFloats_(recordFloats) {
        if (recordFloats_) captureIndex_ = owner_->beginCapture(deviceID, format);
    }

    // Must not run on the stream's render thread, since stop() waits for the render to finish.
    ~ClockedOutputStream() override { stop(); }

    bool start() override {
        std::lock_guard<std::mutex> control(controlMutex_);
        if (running_.load()) return true;
        // After requestStop the old thread or clock listener still exists. It has to be cleared
        // before clock_ is replaced, because the listener token belongs to the old clock.
        halt();
        clock_ = Clock::current();
        // Nanoseconds per buffer, rounded down: 512 frames at 48000 Hz give 10666666. A zero
        // period would keep the loop in renderDue from ever moving past the current time.
        period_ = static_cast<uint64_t>(1e9 * frames_ / format_.sampleRate);
        if (period_ == 0) period_ = 1;
        {
            std::lock_guard<std::mutex> render(renderMutex_);
            // Makes the first buffer due at once. sampleTime_ is not reset, so sample times
            // continue across a restart.
            nextDeadline_ = clock_->now();
        }
        // Set before the thread starts, because threadLoop parks until quit_ when it finds a due
        // buffer and running_ false.
        running_.store(true);
        if (clock_->isVirtual()) {
            link_ = std::make_shared<ListenerLink>();
            link_->stream = this;
            // The listener owns the link, not the stream, so a late call still has a valid mutex
            // to try. A call that finds the link busy gives up; the deadline does not move, so a
            // later call renders that buffer.
            listenerToken_ = clock_->addListener([link = link_] {
                std::unique_lock<std::mutex> lock(link->mutex, std::try_to_lock);
                if (lock.owns_lock() && link->stream) link->stream->renderDue(false);
            });
        } else {
            // Needs no lock, as halt() has already joined any earlier thread.
            quit_ = false;
            thread_ = std::thread([this] { threadLoop(); });
        }
        return true;
    }

    // Clearing the flag first ends the render loop after the current buffer, and halt() then waits
    // for that buffer.
    void stop() override {
        std::lock_guard<std::mutex> control(controlMutex_);
        running_.store(false);
        halt();
    }

    // Takes no lock and waits for nothing, so a source can call it from inside its own render. The
    // thread or listener stays until the next start(), stop() or destruction.
    void requestStop() override { running_.store(false); }

    bool isRunning() const override { return running_.load(); }
    bool isRenderThread() const override { return renderingStream == this; }

private:
    struct ListenerLink {
        std::mutex mutex;  // held by a clock listener while it renders
        ClockedOutputStream* stream = nullptr;
    };

    // Detaches from the clock or ends the thread; returns once no render of this stream runs.
    void halt() {
        // A token of 0 means no listener is registered.
        if (listenerToken_) {
            clock_->removeListener(listenerToken_);
            listenerToken_ = 0;
        }
        if (auto link = std::move(link_)) {
            // A listener call copied before the removal may still arrive: it finds no stream.
            std::lock_guard<std::mutex> lock(link->mutex);
            link->stream = nullptr;
        }
        if (thread_.joinable()) {
            {
                // quit_ changes under the mutex the thread holds between testing it and waiting,
                // so the wake-up cannot fall in between and be lost. The block ends before the
                // join because the thread needs this mutex to leave its loop.
                std::lock_guard<std::mutex> lock(threadMutex_);
                quit_ = true;
            }
            threadCv_.notify_all();
            thread_.join();
        }
        // Nothing is done under this lock; taking it just waits until a render in progress has let
        // go.
        std::lock_guard<std::mutex> render(renderMutex_);
    }

    // Renders every buffer whose time has come. `blocking` is false on a clock listener: a stop in progress wins.
    void renderDue(bool blocking) {
        std::unique_lock<std::mutex> render(renderMutex_, std::defer_lock);
        if (blocking) {
            render.lock();
        } else if (!render.try_lock()) {
            return;
        }
        // Marks this thread as rendering for the whole loop, so isRenderThread answers true inside
        // the source.
        RenderScope scope(this);
        uint64_t now = clock_->now();
        // A stream that fell far behind (a stalled thread) skips ahead instead of rendering a burst.
        if (!clock_->isVirtual() && now > nextDeadline_ + 8 * period_) nextDeadline_ = now;
        // Catches up to the time read once above. With a period of 10, a deadline of 100 and now
        // at 125, it renders for 100, 110 and 120 and leaves 130 as the next deadline. running_ is
        // tested before each buffer, so a stop requested during a render takes effect after it.
        while (running_.load() && nextDeadline_ <= now) {
            AudioTimeStamp ts;
            // The stamp carries the time the buffer was due, not the time it is rendered, so
            // successive stamps stay exactly one period apart unless the stream skips ahead.
            ts.mHostTime = nextDeadline_;
            ts.mSampleTime = sampleTime_;
            ts.mFlags = kAudioTimeStampHostTimeValid | kAudioTimeStampSampleTimeValid;
            source_->renderOutput(ts, frames_, buffer_.data());
            // Counts rendered frames only, so skipping ahead leaves no gap in sample time.
            sampleTime_ += frames_;
            nextDeadline_ += period_;
            owner_->renderCycles_.fetch_add(1);
            if (owner_->capture_ && recordFloats_)
                owner_->record(captureIndex_, buffer_.data(), buffer_.size(), ts.mHostTime);
        }
    }

    // Holds threadMutex_ except while waiting or rendering, and goes back to the top after each
    // wake-up to test quit_ and the deadline again. That makes early or spurious wake-ups
    // harmless.
    void threadLoop() {
        std::unique_lock<std::mutex> lock(threadMutex_);
        while (!quit_) {
            uint64_t deadline;
            {
                std::lock_guard<std::mutex> render(renderMutex_);
                deadline = nextDeadline_;
            }
            uint64_t now = clock_->now();
            if (deadline > now) {
                threadCv_.wait_for(lock, std::chrono::nanoseconds(deadline - now));
                continue;
            }
            // After requestStop the deadline stands still in the past, so looping on would spin.
            // The thread sleeps here until halt() sets quit_.
            if (!running_.load()) {
                threadCv_.wait(lock, [&] { return quit_; });
                break;
            }
            // Released for the render so that halt() can set quit_ without waiting for the buffer
            // to finish.
            lock.unlock();
            renderDue(true);
            lock.lock();
        }
    }

    ClockedAudioHardware* owner_;
    // Shares ownership of the hardware so that the plain owner_ pointer stays valid for the life
    // of the stream.
    std::shared_ptr<AudioHardware> keepAlive_;
    AudioDeviceID deviceID_;
    AudioOutputFormat format_;
    // Not owned; it has to outlive the stream or at least the last render, which stop() waits for.
    AudioRenderSource* source_;
    // Declared before buffer_ because members are initialized in declaration order and the
    // buffer's size is computed from this value.
    uint32_t frames_;
    std::vector<float> buffer_;
    bool recordFloats_;
    size_t captureIndex_ = 0;

    // Serializes start() and stop(). Renders do not take it, so stop() can wait for a render while
    // holding it.
    std::mutex controlMutex_;
    std::mutex renderMutex_;  // held while rendering; guards nextDeadline_ and sampleTime_
    std::shared_ptr<Clock> clock_;
    uint64_t period_ = 1;
    uint64_t nextDeadline_ = 0;
    double sampleTime_ = 0;
    // Atomic because renders read it while requestStop and isRunning touch it without a lock.
    std::atomic<bool> running_{false};
    uint64_t listenerToken_ = 0;
    std::shared_ptr<ListenerLink> link_;

    std::mutex threadMutex_;
    std::condition_variable threadCv_;
    bool quit_ = false;
    std::thread thread_;
};

// A digital stream of the clocked devices: one cycle of bytes per period, rendered by a clocked stream whose float
// output stays silent; the capture device keeps the bytes.
class ClockedDigitalStream final : public AudioDigitalStream, public AudioRenderSource {
public:
    // A frame is 4 bytes, so a cycle of 4096 bytes becomes 1024 frames per period. The final false
    // keeps the silent float output out of the captures; the bytes get a digital capture entry of
    // their own.
    ClockedDigitalStream(ClockedAudioHardware* owner, std::shared_ptr<AudioHardware> keepAlive, AudioDeviceID deviceID,
                         const AudioStreamBasicDescription& format, std::optional<AudioBurstPayload> payload,
                         AudioDeviceIOBlock block, uint32_t cycleBytes)
        : owner_(owner), block_(std::move(block)), bytes_(cycleBytes) {
        captureIndex_ = owner_->beginDigitalCapture(deviceID, format, payload);
        stream_ = std::make_unique<ClockedOutputStream>(owner, std::move(keepAlive), deviceID,
                                                        AudioOutputFormat{format.mSampleRate, 2}, this,
                                                        cycleBytes / 4, false);
    }
    // Destroying the inner stream first waits for its render, so the block and the byte buffer are
    // not in use when they go.
    ~ClockedDigitalStream() override { stream_.reset(); }

    bool start() override { return stream_->start(); }
    // A block may stop its own stream. From there a full stop would wait for the render it is
    // called from, so only a request is made.
    void stop() override {
        if (stream_->isRenderThread()) stream_->requestStop();
        else stream_->stop();
    }
    bool isRunning() const override { return stream_->isRunning(); }

private:
    // Silences the float output, then lets the block fill the bytes through a single two-channel
    // buffer. The buffer is reused without clearing, so bytes the block does not write keep their
    // values from the previous cycle.
    void renderOutput(const AudioTimeStamp& ts, uint32_t frames, float* interleaved) override {
        std::memset(interleaved, 0, sizeof(float) * 2 * frames);
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = 2;
        list.mBuffers[0].mDataByteSize = static_cast<uint32_t>(bytes_.size());
        list.mBuffers[0].mData = bytes_.data();
        block_(ts, list);
        // Runs after the block so that the bytes kept are those of this cycle, stamped with its
        // due time.
        if (owner_->capture_) owner_->recordDigital(captureIndex_, bytes_.data(), bytes_.size(), ts.mHostTime);
    }

    ClockedAudioHardware* owner_;
    AudioDeviceIOBlock block_;
    std::vector<uint8_t> bytes_;
    size_t captureIndex_ = 0;
    std::unique_ptr<ClockedOutputStream> stream_;
};

ClockedAudioHardware::ClockedAudioHardware(std::vector<AudioDeviceDescription> devices, AudioDeviceID defaultDevice,
                                           bool capture, uint32_t framesPerBuffer)
    : devices_(std::move(devices)), defaultDevice_(defaultDevice), capture_(capture),
      framesPerBuffer_(std::clamp<uint32_t>(framesPerBuffer, 16, kMaxFramesPerSlice)) {}

ClockedAudioHardware::~ClockedAudioHardware() = default;

std::vector<AudioDeviceDescription> ClockedAudioHardware::devices() {
    std::lock_guard<std::mutex> lock(mutex_);
    return devices_;
}

AudioDeviceID ClockedAudioHardware::defaultOutputDevice() {
    std::lock_guard<std::mutex> lock(mutex_);
    return defaultDevice_;
}

std::unique_ptr<AudioOutputStream> ClockedAudioHardware::openOutputStream(AudioDeviceID deviceID,
                                                                          const AudioOutputFormat& format,
                                                                          AudioRenderSource* source) {
    // The rate tests are written as negated comparisons so that NaN is refused too.
    if (!source || format.channels == 0 || format.channels > kMaxAudioChannels || !(format.sampleRate >= 1000) ||
        !(format.sampleRate <= 768000))
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Device 0 stands for the current default, resolved once here: a later change of default
        // does not move the open stream.
        if (deviceID == 0) deviceID = defaultDevice_;
        bool found = std::any_of(devices_.begin(), devices_.end(), [&](auto& d) { return d.deviceID == deviceID; });
        if (!found) return nullptr;
    }
    // Must run after the lock above is released, since the stream's constructor calls
    // beginCapture, which locks mutex_ again. shared_from_this needs the hardware to be owned by a
    // shared_ptr.
    return std::make_unique<ClockedOutputStream>(this, shared_from_this(), deviceID, format, source);
}

std::unique_ptr<AudioDigitalStream> ClockedAudioHardware::openDigitalStream(AudioDeviceID deviceID,
                                                                            const AudioStreamBasicDescription& format,
                                                                            std::optional<AudioBurstPayload> payload,
                                                                            AudioDeviceIOBlock block) {
    // digitalOpenFails_ makes every open fail while it is set. NaN rates are refused by the
    // negated comparisons, as in openOutputStream.
    if (!block || digitalOpenFails_.load() || !(format.mSampleRate >= 1000) || !(format.mSampleRate <= 768000))
        return nullptr;
    AudioDeviceDescription device;
    // Here the id is looked up as given; 0 is not replaced by the default device.
    if (!this->device(deviceID, &device)) return nullptr;
    // The format must be one the device's digital stream offers, and a burst payload one it carries.
    bool offered = false;
    for (auto& stream : device.outputStreams) {
        for (auto& f : stream.availablePhysicalFormats) offered = offered || f == format;
        if (payload && format.mFormatID == kAudioFormat60958AC3 &&
            std::find(stream.burstPayloads.begin(), stream.burstPayloads.end(), *payload) == stream.burstPayloads.end())
            offered = false;
    }
    if (!offered) return nullptr;
    uint32_t bytes = digitalCycleBytes_.load();
    // Rounds down to whole 4-byte frames and then limits the size: 1023 becomes 1020, while 30
    // becomes 28 and is raised to 64.
    bytes = std::clamp<uint32_t>(bytes - bytes % 4, 64, 4 * kMaxFramesPerSlice);
    return std::make_unique<ClockedDigitalStream>(this, shared_from_this(), deviceID, format, payload,
                                                  std::move(block), bytes);
}

bool ClockedAudioHardware::hasSystemVolume(AudioDeviceID deviceID) { return device(deviceID, nullptr); }

// A device whose volume or mute state was never set reports full volume, and so does an unknown
// id.
float ClockedAudioHardware::systemVolume(AudioDeviceID deviceID) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = volumes_.find(deviceID);
    return it == volumes_.end() ? 1.0f : it->second.first;
}

bool ClockedAudioHardware::setSystemVolume(AudioDeviceID deviceID, float volume) {
    // The device check locks mutex_ inside devices(), so it has to come before the lock below. A
    // NaN volume fails the negated range test.
    if (!device(deviceID, nullptr) || !(volume >= 0 && volume <= 1)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // Inserts full volume and unmuted only if the device has no entry, so changing the volume
    // leaves an existing mute state alone.
    auto [it, made] = volumes_.try_emplace(deviceID, 1.0f, false);
    it->second.first = volume;
    return true;
}

bool ClockedAudioHardware::isMuted(AudioDeviceID deviceID) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = volumes_.find(deviceID);
    return it != volumes_.end() && it->second.second;
}

// Mute is kept beside the volume, not applied to it, so unmuting brings back the volume set
// before.
bool ClockedAudioHardware::setMuted(AudioDeviceID deviceID, bool muted) {
    if (!device(deviceID, nullptr)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto [it, made] = volumes_.try_emplace(deviceID, 1.0f, false);
    it->second.second = muted;
    return true;
}

// The index returned stays valid for the life of the hardware because entries are only appended.
// The 0 returned without capturing is not used, as the streams check capture_ before recording.
size_t ClockedAudioHardware::beginDigitalCapture(AudioDeviceID deviceID, const AudioStreamBasicDescription& format,
                                                 std::optional<AudioBurstPayload> payload) {
    if (!capture_) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    DigitalCapture capture;
    capture.deviceID = deviceID;
    capture.format = format;
    capture.payload = payload;
    digitalCaptures_.push_back(std::move(capture));
    return digitalCaptures_.size() - 1;
}

// Test device only: keeping the bytes allocates on the I/O thread.
void ClockedAudioHardware::recordDigital(size_t captureIndex, const uint8_t* data, size_t count, uint64_t hostTime) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (captureIndex >= digitalCaptures_.size()) return;
    auto& capture = digitalCaptures_[captureIndex];
    capture.bytes.insert(capture.bytes.end(), data, data + count);
    capture.cycleHostTimes.push_back(hostTime);
}

// Returns a copy, so the caller can read it while streams go on recording.
std::vector<ClockedAudioHardware::DigitalCapture> ClockedAudioHardware::digitalCaptures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return digitalCaptures_;
}

void ClockedAudioHardware::setDevices(std::vector<AudioDeviceDescription> devices) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        devices_ = std::move(devices);
    }
    // Sent with mutex_ released, because a listener may well call devices() or open a stream, and
    // both lock it.
    notify(AudioHardwareEvent::devicesChanged);
}

// The id is not checked against the device list. If it is not there, opening a stream on device 0
// returns null.
void ClockedAudioHardware::setDefaultOutputDevice(AudioDeviceID deviceID) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        defaultDevice_ = deviceID;
    }
    notify(AudioHardwareEvent::defaultOutputDeviceChanged);
}

size_t ClockedAudioHardware::beginCapture(AudioDeviceID deviceID, const AudioOutputFormat& format) {
    if (!capture_) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    Capture capture;
    capture.format = format;
    capture.deviceID = deviceID;
    captures_.push_back(std::move(capture));
    return captures_.size() - 1;
}

// Test device only: keeping the rendered audio allocates on the render thread.
void ClockedAudioHardware::record(size_t captureIndex, const float* data, size_t count, uint64_t hostTime) {
    // Needed because streams may record from different threads while captures are being read or
    // cleared.
    std::lock_guard<std::mutex> lock(mutex_);
    if (captureIndex >= captures_.size()) return;
    auto& capture = captures_[captureIndex];
    capture.samples.insert(capture.samples.end(), data, data + count);
    capture.cycleHostTimes.push_back(hostTime);
}

std::vector<ClockedAudioHardware::Capture> ClockedAudioHardware::captures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return captures_;
}

// Reads the capture opened last and picks one channel out of the interleaved samples: channel 1 of
// 2 takes samples 1, 3, 5 and so on. With no capture, or a channel beyond the format's count, the
// result is empty.
std::vector<float> ClockedAudioHardware::capturedChannel(uint32_t channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<float> out;
    if (captures_.empty()) return out;
    auto& capture = captures_.back();
    uint32_t n = capture.format.channels;
    if (channel >= n) return out;
    out.reserve(capture.samples.size() / n);
    for (size_t i = channel; i < capture.samples.size(); i += n) out.push_back(capture.samples[i]);
    return out;
}

// Empties the entries but does not remove them, because open streams still hold indexes into both
// lists and go on recording there.
void ClockedAudioHardware::clearCaptures() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& capture : digitalCaptures_) {
        capture.bytes.clear();
        capture.cycleHostTimes.clear();
    }
    for (auto& capture : captures_) {
        capture.samples.clear();
        capture.cycleHostTimes.clear();
    }
}

}  // namespace platform
