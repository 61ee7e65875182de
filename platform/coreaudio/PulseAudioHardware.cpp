// PulseAudio backend: sinks are the devices, the server's default sink is the default device, and each output stream
// is a playback stream whose write requests (on the threaded main loop's thread) pull rendered audio.
#include <pulse/ext-device-restore.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include "platform/coreaudio/AudioHardware.h"
#include "platform/dispatch/Clock.h"

namespace platform {

namespace {

thread_local const void* pulseRenderingStream = nullptr;

// Channel positions matching the default layouts the decoder side produces for each channel count.
pa_channel_map channelMapFor(uint32_t channels) {
    pa_channel_map map;
    pa_channel_map_init(&map);
    static const pa_channel_position_t layouts[9][8] = {
        {},
        {PA_CHANNEL_POSITION_MONO},
        {PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT},
        {PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT, PA_CHANNEL_POSITION_LFE},
        {PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT, PA_CHANNEL_POSITION_FRONT_CENTER,
         PA_CHANNEL_POSITION_REAR_CENTER},
        {PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT, PA_CHANNEL_POSITION_FRONT_CENTER,
         PA_CHANNEL_POSITION_REAR_LEFT, PA_CHANNEL_POSITION_REAR_RIGHT},
        {PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT, PA_CHANNEL_POSITION_FRONT_CENTER,
         PA_CHANNEL_POSITION_LFE, PA_CHANNEL_POSITION_REAR_LEFT, PA_CHANNEL_POSITION_REAR_RIGHT},
        {PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT, PA_CHANNEL_POSITION_FRONT_CENTER,
         PA_CHANNEL_POSITION_LFE, PA_CHANNEL_POSITION_REAR_CENTER, PA_CHANNEL_POSITION_SIDE_LEFT,
         PA_CHANNEL_POSITION_SIDE_RIGHT},
        {PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT, PA_CHANNEL_POSITION_FRONT_CENTER,
         PA_CHANNEL_POSITION_LFE, PA_CHANNEL_POSITION_REAR_LEFT, PA_CHANNEL_POSITION_REAR_RIGHT,
         PA_CHANNEL_POSITION_SIDE_LEFT, PA_CHANNEL_POSITION_SIDE_RIGHT},
    };
    if (channels >= 1 && channels <= 8) {
        map.channels = static_cast<uint8_t>(channels);
        for (uint32_t i = 0; i < channels; ++i) map.map[i] = layouts[channels][i];
    } else {
        pa_channel_map_init_extend(&map, channels, PA_CHANNEL_MAP_WAVEEX);
    }
    return map;
}

// Main loop locked. Waits until the stream is ready; false when it fails or is closed first.
bool waitPulseStreamReady(pa_threaded_mainloop* mainloop, pa_stream* stream) {
    for (;;) {
        pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) return true;
        if (!PA_STREAM_IS_GOOD(state)) return false;
        pa_threaded_mainloop_wait(mainloop);
    }
}

// Main loop locked. Waits for the operation, or gives up when the stream fails.
bool runPulseStreamOperation(pa_threaded_mainloop* mainloop, pa_stream* stream, pa_operation* operation) {
    if (!operation) return false;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) break;
        pa_threaded_mainloop_wait(mainloop);
    }
    bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

// Stops the stream's callbacks, disconnects it and drops it (takes the main loop's lock itself).
void releasePulseStream(pa_threaded_mainloop* mainloop, pa_stream* stream, std::atomic<bool>& running) {
    pa_threaded_mainloop_lock(mainloop);
    running.store(false);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (pa_stream_get_state(stream) == PA_STREAM_READY) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    pa_threaded_mainloop_unlock(mainloop);
}

// On the main loop's thread, in a write request: the host time at which the first byte written now is heard.
uint64_t pulseStreamOutputHostTime(pa_stream* stream) {
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &latency, &negative) != 0 || negative) latency = 0;
    return Clock::system()->now() + latency * 1000ULL;
}

}  // namespace

class PulseAudioHardware;

class PulseOutputStream final : public AudioOutputStream {
public:
    PulseOutputStream(std::shared_ptr<PulseAudioHardware> owner, pa_threaded_mainloop* mainloop, pa_stream* stream,
                      AudioOutputFormat format, AudioRenderSource* source)
        : owner_(std::move(owner)), mainloop_(mainloop), stream_(stream), format_(format), source_(source),
          scratch_(static_cast<size_t>(kMaxFramesPerSlice) * format.channels) {}

    ~PulseOutputStream() override;

    // Connects the stream (main loop locked by the caller); false when the server refuses.
    bool connect(const char* sinkName);

    bool start() override {
        pa_threaded_mainloop_lock(mainloop_);
        bool ok = waitReady();
        if (ok && pa_stream_is_corked(stream_) == 1) {
            running_.store(true);
            ok = runOperation(pa_stream_cork(stream_, 0, successCallback, this));
        } else if (ok) {
            running_.store(true);
        }
        if (!ok) running_.store(false);
        pa_threaded_mainloop_unlock(mainloop_);
        return ok;
    }

    void stop() override {
        pa_threaded_mainloop_lock(mainloop_);
        running_.store(false);
        if (pa_stream_get_state(stream_) == PA_STREAM_READY && pa_stream_is_corked(stream_) == 0) {
            runOperation(pa_stream_flush(stream_, successCallback, this));
            runOperation(pa_stream_cork(stream_, 1, successCallback, this));
        }
        pa_threaded_mainloop_unlock(mainloop_);
    }

    void requestStop() override {
        running_.store(false);
        // On the main loop's thread (inside a write request) the loop is already locked by that thread.
        if (pulseRenderingStream == this && pa_stream_get_state(stream_) == PA_STREAM_READY)
            pa_operation_unref(pa_stream_cork(stream_, 1, nullptr, nullptr));
    }

    bool isRunning() const override { return running_.load(); }
    bool isRenderThread() const override { return pulseRenderingStream == this; }

private:
    static void stateCallback(pa_stream*, void* userdata) {
        auto* self = static_cast<PulseOutputStream*>(userdata);
        pa_threaded_mainloop_signal(self->mainloop_, 0);
    }
    static void successCallback(pa_stream*, int, void* userdata) {
        auto* self = static_cast<PulseOutputStream*>(userdata);
        pa_threaded_mainloop_signal(self->mainloop_, 0);
    }
    static void writeCallback(pa_stream* stream, size_t bytes, void* userdata) {
        static_cast<PulseOutputStream*>(userdata)->write(stream, bytes);
    }

    // Main loop locked.
    bool waitReady() { return waitPulseStreamReady(mainloop_, stream_); }
    bool runOperation(pa_operation* operation) { return runPulseStreamOperation(mainloop_, stream_, operation); }

    // On the main loop's thread: render what the server asks for.
    void write(pa_stream* stream, size_t bytes) {
        pulseRenderingStream = this;
        const size_t frameBytes = sizeof(float) * format_.channels;
        size_t frames = bytes / frameBytes;
        uint64_t hostTime = pulseStreamOutputHostTime(stream);
        while (frames > 0) {
            uint32_t n = static_cast<uint32_t>(std::min<size_t>(frames, kMaxFramesPerSlice));
            float* out = scratch_.data();
            if (running_.load()) {
                AudioTimeStamp ts;
                ts.mHostTime = hostTime;
                ts.mSampleTime = sampleTime_;
                ts.mFlags = kAudioTimeStampHostTimeValid | kAudioTimeStampSampleTimeValid;
                source_->renderOutput(ts, n, out);
            } else {
                std::memset(out, 0, n * frameBytes);
            }
            if (pa_stream_write(stream, out, n * frameBytes, nullptr, 0, PA_SEEK_RELATIVE) != 0) break;
            sampleTime_ += n;
            hostTime += static_cast<uint64_t>(1e9 * n / format_.sampleRate);
            frames -= n;
        }
        pulseRenderingStream = nullptr;
    }

    std::shared_ptr<PulseAudioHardware> owner_;
    pa_threaded_mainloop* mainloop_;
    pa_stream* stream_;
    AudioOutputFormat format_;
    AudioRenderSource* source_;
    std::vector<float> scratch_;
    double sampleTime_ = 0;  // main loop thread only
    std::atomic<bool> running_{false};
};

// A passthrough stream (IEC 61937 bursts) or the 16-bit PCM form on an IEC 958 sink. Its write requests, on the
// main loop's thread (the I/O thread), are served in whole cycles of `cycle` bytes, each stamped with the host time
// its first byte reaches the sink.
class PulseDigitalStream final : public AudioDigitalStream {
public:
    PulseDigitalStream(std::shared_ptr<PulseAudioHardware> owner, pa_threaded_mainloop* mainloop, pa_stream* stream,
                       double sampleRate, AudioDeviceIOBlock block, uint32_t cycle)
        : owner_(std::move(owner)), mainloop_(mainloop), stream_(stream), sampleRate_(sampleRate),
          block_(std::move(block)), cycle_(cycle), scratch_(cycle) {}

    ~PulseDigitalStream() override { releasePulseStream(mainloop_, stream_, running_); }

    // Main loop locked by the caller. False when the server refuses the stream (a sink that does not take the
    // encoding, or one busy with another passthrough stream).
    bool connect(const char* sinkName) {
        pa_stream_set_state_callback(stream_, stateCallback, this);
        pa_stream_set_write_callback(stream_, writeCallback, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = cycle_ * 4;
        attr.prebuf = 0;
        attr.minreq = cycle_;
        attr.fragsize = static_cast<uint32_t>(-1);
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                    PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
        if (pa_stream_connect_playback(stream_, sinkName, &attr, flags, nullptr, nullptr) < 0) return false;
        return waitReady();
    }

    bool start() override {
        if (pa_threaded_mainloop_in_thread(mainloop_)) return false;
        pa_threaded_mainloop_lock(mainloop_);
        bool ok = waitReady();
        if (ok) {
            running_.store(true);
            if (pa_stream_is_corked(stream_) == 1) ok = runOperation(pa_stream_cork(stream_, 0, successCallback, this));
        }
        if (!ok) running_.store(false);
        pa_threaded_mainloop_unlock(mainloop_);
        return ok;
    }

    void stop() override {
        running_.store(false);
        // On the I/O thread itself the cycle in progress is ours: the next one writes zeros.
        if (pa_threaded_mainloop_in_thread(mainloop_)) return;
        // Cycles run with the loop locked: once we hold it, none runs.
        pa_threaded_mainloop_lock(mainloop_);
        if (pa_stream_get_state(stream_) == PA_STREAM_READY && pa_stream_is_corked(stream_) == 0)
            runOperation(pa_stream_cork(stream_, 1, successCallback, this));
        pa_threaded_mainloop_unlock(mainloop_);
    }

    bool isRunning() const override { return running_.load(); }

private:
    static void stateCallback(pa_stream*, void* userdata) {
        pa_threaded_mainloop_signal(static_cast<PulseDigitalStream*>(userdata)->mainloop_, 0);
    }
    static void successCallback(pa_stream*, int, void* userdata) {
        pa_threaded_mainloop_signal(static_cast<PulseDigitalStream*>(userdata)->mainloop_, 0);
    }
    static void writeCallback(pa_stream* stream, size_t bytes, void* userdata) {
        static_cast<PulseDigitalStream*>(userdata)->write(stream, bytes);
    }

    bool waitReady() { return waitPulseStreamReady(mainloop_, stream_); }
    bool runOperation(pa_operation* operation) { return runPulseStreamOperation(mainloop_, stream_, operation); }

    void write(pa_stream* stream, size_t bytes) {
        uint64_t hostTime = pulseStreamOutputHostTime(stream);
        const uint64_t cycleNanos = static_cast<uint64_t>(1e9 * (cycle_ / 4) / sampleRate_);
        size_t cycles = std::max<size_t>(1, (bytes + cycle_ - 1) / cycle_);
        for (size_t i = 0; i < cycles; ++i) {
            std::memset(scratch_.data(), 0, cycle_);
            if (running_.load()) {
                AudioTimeStamp ts;
                ts.mHostTime = hostTime;
                ts.mSampleTime = sampleTime_;
                ts.mFlags = kAudioTimeStampHostTimeValid | kAudioTimeStampSampleTimeValid;
                AudioBufferList list;
                list.mNumberBuffers = 1;
                list.mBuffers[0].mNumberChannels = 2;
                list.mBuffers[0].mDataByteSize = cycle_;
                list.mBuffers[0].mData = scratch_.data();
                block_(ts, list);
            }
            if (pa_stream_write(stream, scratch_.data(), cycle_, nullptr, 0, PA_SEEK_RELATIVE) != 0) break;
            sampleTime_ += cycle_ / 4;
            hostTime += cycleNanos;
        }
    }

    std::shared_ptr<PulseAudioHardware> owner_;
    pa_threaded_mainloop* mainloop_;
    pa_stream* stream_;
    double sampleRate_;
    AudioDeviceIOBlock block_;
    uint32_t cycle_;
    std::vector<uint8_t> scratch_;
    double sampleTime_ = 0;
    std::atomic<bool> running_{false};
};

class PulseAudioHardware final : public AudioHardware {
public:
    PulseAudioHardware() = default;
    ~PulseAudioHardware() override {
        if (mainloop_) pa_threaded_mainloop_stop(mainloop_);
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (mainloop_) pa_threaded_mainloop_free(mainloop_);
    }

    bool connect(const std::string& server, double timeoutSeconds) {
        mainloop_ = pa_threaded_mainloop_new();
        if (!mainloop_) return false;
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Tavren");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.tavren.Tavren");
        context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_), "Tavren", props);
        pa_proplist_free(props);
        if (!context_) return false;
        pa_context_set_state_callback(context_, contextStateCallback, this);
        if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        pa_threaded_mainloop_lock(mainloop_);
        if (pa_threaded_mainloop_start(mainloop_) < 0) {
            pa_threaded_mainloop_unlock(mainloop_);
            return false;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
        bool ready = false;
        for (;;) {
            pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || std::chrono::steady_clock::now() >= deadline) break;
            pa_threaded_mainloop_unlock(mainloop_);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            pa_threaded_mainloop_lock(mainloop_);
        }
        if (ready) {
            pa_context_set_subscribe_callback(context_, subscribeCallback, this);
            pa_operation* op = pa_context_subscribe(
                context_, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
                nullptr, nullptr);
            if (op) pa_operation_unref(op);
            // A sink's formats change without a sink event; the device-restore extension (where loaded) tells.
            pa_ext_device_restore_set_subscribe_cb(context_, deviceRestoreCallback, this);
            op = pa_ext_device_restore_subscribe(context_, 1, nullptr, nullptr);
            if (op) pa_operation_unref(op);
            refreshLocked();
        }
        pa_threaded_mainloop_unlock(mainloop_);
        return ready;
    }

    std::string backendName() const override { return "pulseaudio"; }

    std::vector<AudioDeviceDescription> devices() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return devices_;
    }

    AudioDeviceID defaultOutputDevice() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return defaultDevice_;
    }

    std::unique_ptr<AudioOutputStream> openOutputStream(AudioDeviceID deviceID, const AudioOutputFormat& format,
                                                        AudioRenderSource* source) override {
        if (!source || format.channels == 0 || format.channels > kMaxAudioChannels || !(format.sampleRate >= 1000) ||
            !(format.sampleRate <= 768000))
            return nullptr;
        std::string sinkName;
        if (deviceID != 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = sinkNames_.find(deviceID);
            if (it == sinkNames_.end()) return nullptr;
            sinkName = it->second;
        }
        pa_sample_spec spec;
        spec.format = PA_SAMPLE_FLOAT32NE;
        spec.rate = static_cast<uint32_t>(format.sampleRate);
        spec.channels = static_cast<uint8_t>(format.channels);
        pa_channel_map map = channelMapFor(format.channels);
        pa_threaded_mainloop_lock(mainloop_);
        pa_stream* stream = pa_stream_new(context_, "Playback", &spec, &map);
        if (!stream) {
            pa_threaded_mainloop_unlock(mainloop_);
            return nullptr;
        }
        auto self = std::static_pointer_cast<PulseAudioHardware>(shared_from_this());
        auto result = std::make_unique<PulseOutputStream>(self, mainloop_, stream, format, source);
        bool ok = result->connect(sinkName.empty() ? nullptr : sinkName.c_str());
        pa_threaded_mainloop_unlock(mainloop_);
        if (!ok) return nullptr;
        return result;
    }

    std::unique_ptr<AudioDigitalStream> openDigitalStream(AudioDeviceID deviceID,
                                                          const AudioStreamBasicDescription& format,
                                                          std::optional<AudioBurstPayload> payload,
                                                          AudioDeviceIOBlock block) override {
        if (!block || !(format.mSampleRate >= 1000) || !(format.mSampleRate <= 768000)) return nullptr;
        AudioDeviceDescription device;
        if (!this->device(deviceID, &device)) return nullptr;
        std::string sinkName;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = sinkNames_.find(deviceID);
            if (it == sinkNames_.end()) return nullptr;
            sinkName = it->second;
        }
        pa_format_info* info = pa_format_info_new();
        if (format.mFormatID == kAudioFormat60958AC3) {
            if (!payload) {
                pa_format_info_free(info);
                return nullptr;
            }
            switch (*payload) {
                case AudioBurstPayload::ac3: info->encoding = PA_ENCODING_AC3_IEC61937; break;
                case AudioBurstPayload::eac3: info->encoding = PA_ENCODING_EAC3_IEC61937; break;
                case AudioBurstPayload::dts: info->encoding = PA_ENCODING_DTS_IEC61937; break;
                case AudioBurstPayload::truehd: info->encoding = PA_ENCODING_TRUEHD_IEC61937; break;
                case AudioBurstPayload::dtshd: info->encoding = PA_ENCODING_DTSHD_IEC61937; break;
            }
        } else {
            // The PCM form: 16-bit stereo that the link carries as written.
            info->encoding = PA_ENCODING_PCM;
            pa_format_info_set_sample_format(info, PA_SAMPLE_S16LE);
            pa_channel_map map = channelMapFor(2);
            pa_format_info_set_channel_map(info, &map);
        }
        pa_format_info_set_rate(info, static_cast<int>(format.mSampleRate));
        pa_format_info_set_channels(info, 2);
        pa_threaded_mainloop_lock(mainloop_);
        pa_stream* stream = pa_stream_new_extended(context_, "Pass-through", &info, 1, nullptr);
        pa_format_info_free(info);
        if (!stream) {
            pa_threaded_mainloop_unlock(mainloop_);
            return nullptr;
        }
        auto self = std::static_pointer_cast<PulseAudioHardware>(shared_from_this());
        auto result = std::make_unique<PulseDigitalStream>(self, mainloop_, stream, format.mSampleRate,
                                                           std::move(block), digitalCycleBytes());
        bool ok = result->connect(sinkName.c_str());
        pa_threaded_mainloop_unlock(mainloop_);
        if (!ok) return nullptr;
        return result;
    }

    bool hasSystemVolume(AudioDeviceID deviceID) override { return device(deviceID, nullptr); }
    bool hasMute(AudioDeviceID deviceID) override { return device(deviceID, nullptr); }

    float systemVolume(AudioDeviceID deviceID) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = volumes_.find(deviceID);
        return it == volumes_.end() ? 0.0f : it->second.volume;
    }

    bool isMuted(AudioDeviceID deviceID) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = volumes_.find(deviceID);
        return it != volumes_.end() && it->second.muted;
    }

    bool setSystemVolume(AudioDeviceID deviceID, float volume) override {
        if (!(volume >= 0 && volume <= 1) || pa_threaded_mainloop_in_thread(mainloop_)) return false;
        uint8_t channels;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = volumes_.find(deviceID);
            if (it == volumes_.end()) return false;
            channels = it->second.channels;
        }
        pa_cvolume cv;
        pa_cvolume_set(&cv, channels ? channels : 2,
                       static_cast<pa_volume_t>(std::lround(static_cast<double>(volume) * PA_VOLUME_NORM)));
        pa_threaded_mainloop_lock(mainloop_);
        bool ok = waitFor(pa_context_set_sink_volume_by_index(context_, deviceID - 1, &cv, successCallback, this));
        pa_threaded_mainloop_unlock(mainloop_);
        if (ok) {
            std::lock_guard<std::mutex> lock(mutex_);
            volumes_[deviceID].volume = volume;
        }
        return ok;
    }

    bool setMuted(AudioDeviceID deviceID, bool muted) override {
        if (pa_threaded_mainloop_in_thread(mainloop_) || !device(deviceID, nullptr)) return false;
        pa_threaded_mainloop_lock(mainloop_);
        bool ok = waitFor(pa_context_set_sink_mute_by_index(context_, deviceID - 1, muted ? 1 : 0, successCallback, this));
        pa_threaded_mainloop_unlock(mainloop_);
        if (ok) {
            std::lock_guard<std::mutex> lock(mutex_);
            volumes_[deviceID].muted = muted;
        }
        return ok;
    }

private:
    struct Volume {
        float volume = 0;
        bool muted = false;
        uint8_t channels = 2;
    };

    static void successCallback(pa_context*, int success, void* userdata) {
        auto* self = static_cast<PulseAudioHardware*>(userdata);
        self->lastSuccess_ = success != 0;
        pa_threaded_mainloop_signal(self->mainloop_, 0);
    }

    // Main loop locked: waits for a context operation; true when the server did it.
    bool waitFor(pa_operation* operation) {
        if (!operation) return false;
        lastSuccess_ = false;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) break;
            pa_threaded_mainloop_wait(mainloop_);
        }
        bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE && lastSuccess_;
        pa_operation_unref(operation);
        return done;
    }

    static void contextStateCallback(pa_context*, void* userdata) {
        auto* self = static_cast<PulseAudioHardware*>(userdata);
        pa_threaded_mainloop_signal(self->mainloop_, 0);
    }

    static void subscribeCallback(pa_context*, pa_subscription_event_type_t, uint32_t, void* userdata) {
        static_cast<PulseAudioHardware*>(userdata)->refreshAsync();
    }
    static void deviceRestoreCallback(pa_context*, pa_device_type_t, uint32_t, void* userdata) {
        static_cast<PulseAudioHardware*>(userdata)->refreshAsync();
    }

    // Main loop locked: queries sinks and the server's default synchronously (start-up only).
    void refreshLocked() {
        pending_ = {};
        pendingVolumes_.clear();
        pendingDefaultName_.clear();
        pa_operation* sinks = pa_context_get_sink_info_list(context_, sinkInfoCallback, this);
        pa_operation* server = pa_context_get_server_info(context_, serverInfoCallback, this);
        for (pa_operation* op : {sinks, server}) {
            if (!op) continue;
            while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(mainloop_);
            pa_operation_unref(op);
        }
        publish(false);
    }

    // On the main loop's thread, after a server event: queries again and tells the listeners when done.
    void refreshAsync() {
        if (refreshing_) return;
        refreshing_ = true;
        pending_ = {};
        pendingVolumes_.clear();
        pendingDefaultName_.clear();
        pa_operation* sinks = pa_context_get_sink_info_list(context_, sinkInfoCallback, this);
        if (sinks) pa_operation_unref(sinks);
        pa_operation* server = pa_context_get_server_info(context_, serverInfoAndPublishCallback, this);
        if (server) pa_operation_unref(server);
        else refreshing_ = false;
    }

    static void sinkInfoCallback(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        auto* self = static_cast<PulseAudioHardware*>(userdata);
        if (eol || !info) {
            pa_threaded_mainloop_signal(self->mainloop_, 0);
            return;
        }
        AudioDeviceDescription device;
        device.deviceID = info->index + 1;  // 0 means "no device" to callers
        device.name = info->description ? info->description : (info->name ? info->name : "");
        const char* vendor = info->proplist ? pa_proplist_gets(info->proplist, "device.vendor.name") : nullptr;
        device.manufacturer = vendor ? vendor : "";
        device.channelCount = info->channel_map.channels;
        device.sampleRate = info->sample_spec.rate;
        device.outputStreams = digitalStreams(info, device.deviceID);
        Volume volume;
        volume.volume = static_cast<float>(static_cast<double>(pa_cvolume_avg(&info->volume)) / PA_VOLUME_NORM);
        volume.muted = info->mute != 0;
        volume.channels = info->volume.channels;
        self->pendingVolumes_[device.deviceID] = volume;
        self->pending_.emplace_back(device, info->name ? info->name : "");
    }

    // The sink's one output stream with its digital formats: IEC 61937 formats for the encodings it takes (at their
    // rates, or the usual ones when the sink names none), and the PCM form on an iec958-* profile. None: no stream.
    static std::vector<AudioStreamDescription> digitalStreams(const pa_sink_info* info, AudioDeviceID deviceID) {
        AudioStreamDescription stream;
        stream.streamID = deviceID << 8 | 1;  // the IEC 61937 stream; the PCM form alone is another (below)
        std::vector<double> rates;
        for (uint32_t i = 0; i < info->n_formats; ++i) {
            const pa_format_info* f = info->formats[i];
            if (!f) continue;
            std::optional<AudioBurstPayload> payload;
            switch (f->encoding) {
                case PA_ENCODING_AC3_IEC61937: payload = AudioBurstPayload::ac3; break;
                case PA_ENCODING_EAC3_IEC61937: payload = AudioBurstPayload::eac3; break;
                case PA_ENCODING_DTS_IEC61937: payload = AudioBurstPayload::dts; break;
                case PA_ENCODING_TRUEHD_IEC61937: payload = AudioBurstPayload::truehd; break;
                case PA_ENCODING_DTSHD_IEC61937: payload = AudioBurstPayload::dtshd; break;
                default: break;
            }
            if (!payload) continue;
            stream.burstPayloads.push_back(*payload);
            int* values = nullptr;
            int count = 0;
            int single = 0;
            if (pa_format_info_get_prop_int_array(f, PA_PROP_FORMAT_RATE, &values, &count) == 0 && values) {
                for (int k = 0; k < count; ++k) rates.push_back(values[k]);
                pa_xfree(values);
            } else if (pa_format_info_get_prop_int(f, PA_PROP_FORMAT_RATE, &single) == 0) {
                rates.push_back(single);
            } else {
                rates.insert(rates.end(), {32000, 44100, 48000});
            }
        }
        std::sort(rates.begin(), rates.end());
        rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
        if (!stream.burstPayloads.empty())
            for (double rate : rates)
                if (rate >= 1000 && rate <= 768000) stream.availablePhysicalFormats.push_back(makeIEC61937Format(rate));
        const char* profile = info->proplist ? pa_proplist_gets(info->proplist, "device.profile.name") : nullptr;
        if (profile && std::strncmp(profile, "iec958", 6) == 0)
            stream.availablePhysicalFormats.push_back(makeInteger16StereoFormat(info->sample_spec.rate, true));
        if (stream.availablePhysicalFormats.empty()) return {};
        if (stream.burstPayloads.empty()) stream.streamID = deviceID << 8 | 2;
        return {stream};
    }

    static void serverInfoCallback(pa_context*, const pa_server_info* info, void* userdata) {
        auto* self = static_cast<PulseAudioHardware*>(userdata);
        if (info && info->default_sink_name) self->pendingDefaultName_ = info->default_sink_name;
        pa_threaded_mainloop_signal(self->mainloop_, 0);
    }

    static void serverInfoAndPublishCallback(pa_context* context, const pa_server_info* info, void* userdata) {
        auto* self = static_cast<PulseAudioHardware*>(userdata);
        serverInfoCallback(context, info, userdata);
        // The sink list was asked first, so its answers have all arrived.
        self->refreshing_ = false;
        self->publish(true);
    }

    void publish(bool tell) {
        std::vector<AudioDeviceDescription> devices;
        std::map<AudioDeviceID, std::string> names;
        AudioDeviceID defaultDevice = 0;
        for (auto& [device, name] : pending_) {
            devices.push_back(device);
            names[device.deviceID] = name;
            if (name == pendingDefaultName_) defaultDevice = device.deviceID;
        }
        bool devicesChanged, defaultChanged;
        std::vector<AudioDeviceID> changedInPlace;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            devicesChanged = devices != devices_;
            for (auto& device : devices)
                for (auto& old : devices_)
                    if (old.deviceID == device.deviceID && old.outputStreams != device.outputStreams)
                        changedInPlace.push_back(device.deviceID);
            volumes_ = pendingVolumes_;
            defaultChanged = defaultDevice != defaultDevice_;
            devices_ = std::move(devices);
            sinkNames_ = std::move(names);
            defaultDevice_ = defaultDevice;
        }
        if (!tell) return;
        for (AudioDeviceID id : changedInPlace) notifyDevice(id);
        if (devicesChanged) notify(AudioHardwareEvent::devicesChanged);
        if (defaultChanged) notify(AudioHardwareEvent::defaultOutputDeviceChanged);
    }

    friend class PulseOutputStream;
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;

    // Main loop thread only.
    std::vector<std::pair<AudioDeviceDescription, std::string>> pending_;
    std::string pendingDefaultName_;
    std::map<AudioDeviceID, Volume> pendingVolumes_;
    bool refreshing_ = false;
    bool lastSuccess_ = false;

    std::mutex mutex_;
    std::vector<AudioDeviceDescription> devices_;
    std::map<AudioDeviceID, std::string> sinkNames_;
    std::map<AudioDeviceID, Volume> volumes_;
    AudioDeviceID defaultDevice_ = 0;
};

bool PulseOutputStream::connect(const char* sinkName) {
    pa_stream_set_state_callback(stream_, stateCallback, this);
    pa_stream_set_write_callback(stream_, writeCallback, this);
    // About 80 ms queued in the server, asked for in pieces of about 20 ms.
    uint32_t frameBytes = static_cast<uint32_t>(sizeof(float) * format_.channels);
    uint32_t rate = static_cast<uint32_t>(format_.sampleRate);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = frameBytes * (rate * 80 / 1000);
    attr.prebuf = 0;  // never wait for a fill level: the device keeps its pace, underruns play silence
    attr.minreq = frameBytes * (rate * 20 / 1000);
    attr.fragsize = static_cast<uint32_t>(-1);
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_playback(stream_, sinkName, &attr, flags, nullptr, nullptr) < 0) return false;
    return waitReady();
}

PulseOutputStream::~PulseOutputStream() { releasePulseStream(mainloop_, stream_, running_); }

std::shared_ptr<AudioHardware> AudioHardware::makePulseAudio(const std::string& server, double timeoutSeconds) {
    auto hardware = std::make_shared<PulseAudioHardware>();
    if (!hardware->connect(server, timeoutSeconds)) return nullptr;
    return hardware;
}

}  // namespace platform
