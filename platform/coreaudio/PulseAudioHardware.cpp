// PulseAudio backend: sinks are the devices, the server's default sink is the default device, and each output stream
// is a playback stream whose write requests (on the threaded main loop's thread) pull rendered audio.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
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
    bool waitReady() {
        for (;;) {
            pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) return true;
            if (!PA_STREAM_IS_GOOD(state)) return false;
            pa_threaded_mainloop_wait(mainloop_);
        }
    }

    // Main loop locked. Waits for the operation, or gives up when the stream fails.
    bool runOperation(pa_operation* operation) {
        if (!operation) return false;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) break;
            pa_threaded_mainloop_wait(mainloop_);
        }
        bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_unref(operation);
        return done;
    }

    // On the main loop's thread: render what the server asks for.
    void write(pa_stream* stream, size_t bytes) {
        pulseRenderingStream = this;
        const size_t frameBytes = sizeof(float) * format_.channels;
        size_t frames = bytes / frameBytes;
        pa_usec_t latency = 0;
        int negative = 0;
        if (pa_stream_get_latency(stream, &latency, &negative) != 0 || negative) latency = 0;
        uint64_t hostTime = Clock::system()->now() + latency * 1000ULL;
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

private:
    static void contextStateCallback(pa_context*, void* userdata) {
        auto* self = static_cast<PulseAudioHardware*>(userdata);
        pa_threaded_mainloop_signal(self->mainloop_, 0);
    }

    static void subscribeCallback(pa_context*, pa_subscription_event_type_t, uint32_t, void* userdata) {
        static_cast<PulseAudioHardware*>(userdata)->refreshAsync();
    }

    // Main loop locked: queries sinks and the server's default synchronously (start-up only).
    void refreshLocked() {
        pending_ = {};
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
        self->pending_.emplace_back(device, info->name ? info->name : "");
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
        {
            std::lock_guard<std::mutex> lock(mutex_);
            devicesChanged = devices != devices_;
            defaultChanged = defaultDevice != defaultDevice_;
            devices_ = std::move(devices);
            sinkNames_ = std::move(names);
            defaultDevice_ = defaultDevice;
        }
        if (!tell) return;
        if (devicesChanged) notify(AudioHardwareEvent::devicesChanged);
        if (defaultChanged) notify(AudioHardwareEvent::defaultOutputDeviceChanged);
    }

    friend class PulseOutputStream;
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;

    // Main loop thread only.
    std::vector<std::pair<AudioDeviceDescription, std::string>> pending_;
    std::string pendingDefaultName_;
    bool refreshing_ = false;

    std::mutex mutex_;
    std::vector<AudioDeviceDescription> devices_;
    std::map<AudioDeviceID, std::string> sinkNames_;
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

PulseOutputStream::~PulseOutputStream() {
    pa_threaded_mainloop_lock(mainloop_);
    running_.store(false);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    if (pa_stream_get_state(stream_) == PA_STREAM_READY) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    pa_threaded_mainloop_unlock(mainloop_);
}

std::shared_ptr<AudioHardware> AudioHardware::makePulseAudio(const std::string& server, double timeoutSeconds) {
    auto hardware = std::make_shared<PulseAudioHardware>();
    if (!hardware->connect(server, timeoutSeconds)) return nullptr;
    return hardware;
}

}  // namespace platform
