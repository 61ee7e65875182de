#include "platform/avfoundation/AudioGraphSink.h"

#include <gst/audio/audio.h>
#include <gst/audio/gstaudiosink.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/coreaudio/AudioToolbox.h"
#include "platform/dispatch/Clock.h"

namespace platform {
namespace {

// What the sink shares with the graph's render thread.
struct GraphSinkShared {
    std::mutex mutex;  // the queue; the render thread only tries it
    std::vector<float> queue;  // interleaved frames, a ring
    size_t capacityFrames = 0, readFrame = 0, queuedFrames = 0;
    uint32_t channels = 0;
    double sampleRate = 0;
    std::atomic<bool> paused{false};
    std::atomic<bool> interrupted{false};
    // The last render cycle: how many queued frames it took and when its first frame reaches the device.
    std::atomic<uint32_t> lastPulled{0};
    std::atomic<uint64_t> lastCycleHostTime{0};
    // The segment the last write queued, until the ring buffer counts it as done: the ring buffer's count of the
    // segments done only moves once a write returns, so without this the clock would read a whole segment early and
    // late by turns as the segments (10 ms) beat against the device's cycles.
    size_t uncountedFrames = 0;  // under mutex
    gint uncountedSegment = -1;  // the ring buffer's segments-done count when they were queued
    AUGraph graph = nullptr;
};

OSStatus renderGraphSinkInput(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp* timeStamp, uint32_t,
                              uint32_t frames, AudioBufferList* data) {
    auto* shared = static_cast<GraphSinkShared*>(refCon);
    uint32_t pulled = 0;
    const uint32_t buffers = std::min(data->mNumberBuffers, kMaxAudioChannels);
    if (!shared->paused.load() && shared->mutex.try_lock()) {
        const uint32_t channels = shared->channels;
        pulled = uint32_t(std::min<size_t>(frames, shared->queuedFrames));
        for (uint32_t f = 0; f < pulled; ++f) {
            const float* frame = &shared->queue[((shared->readFrame + f) % shared->capacityFrames) * channels];
            for (uint32_t c = 0; c < buffers; ++c)
                static_cast<float*>(data->mBuffers[c].mData)[f] = c < channels ? frame[c] : 0.0f;
        }
        shared->readFrame = (shared->readFrame + pulled) % shared->capacityFrames;
        shared->queuedFrames -= pulled;
        shared->mutex.unlock();
    }
    for (uint32_t c = 0; c < buffers; ++c)
        std::fill(static_cast<float*>(data->mBuffers[c].mData) + pulled,
                  static_cast<float*>(data->mBuffers[c].mData) + frames, 0.0f);
    shared->lastPulled.store(pulled);
    shared->lastCycleHostTime.store(timeStamp ? timeStamp->mHostTime : hostTimeNow());
    return noErr;
}

void disposeGraphSinkGraph(GraphSinkShared* shared) {
    if (!shared->graph) return;
    AUGraphStop(shared->graph);
    AUGraphUninitialize(shared->graph);
    AUGraphClose(shared->graph);
    DisposeAUGraph(shared->graph);
    shared->graph = nullptr;
}

}  // namespace
}  // namespace platform

extern "C" {

struct TavrenAudioGraphSink {
    GstAudioSink parent;
    platform::GraphSinkShared* shared;
};

struct TavrenAudioGraphSinkClass {
    GstAudioSinkClass parentClass;
};

G_DEFINE_TYPE(TavrenAudioGraphSink, tavren_audio_graph_sink, GST_TYPE_AUDIO_SINK)

}  // extern "C"

namespace platform {
namespace {

GraphSinkShared* graphSinkShared(GstAudioSink* sink) { return reinterpret_cast<TavrenAudioGraphSink*>(sink)->shared; }

gboolean graphSinkOpen(GstAudioSink*) { return TRUE; }
gboolean graphSinkClose(GstAudioSink*) { return TRUE; }

gboolean graphSinkPrepare(GstAudioSink* sink, GstAudioRingBufferSpec* spec) {
    GraphSinkShared* shared = graphSinkShared(sink);
    const auto rate = GST_AUDIO_INFO_RATE(&spec->info);
    const auto channels = GST_AUDIO_INFO_CHANNELS(&spec->info);
    if (rate <= 0 || channels <= 0 || uint32_t(channels) > kMaxAudioChannels) return FALSE;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->channels = uint32_t(channels);
        shared->sampleRate = rate;
        shared->capacityFrames = std::max<size_t>(size_t(rate) / 10, 2 * kMaxFramesPerSlice);
        shared->queue.assign(shared->capacityFrames * size_t(channels), 0.0f);
        shared->readFrame = shared->queuedFrames = 0;
        shared->uncountedFrames = 0;
        shared->uncountedSegment = -1;
    }
    shared->lastPulled = 0;
    shared->interrupted = false;

    AUNode node = 0;
    AudioUnit unit = nullptr;
    const AudioComponentDescription output{kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput,
                                           kAudioUnitManufacturer_Apple, 0, 0};
    const AudioStreamBasicDescription format = makeNonInterleavedFloatFormat(rate, uint32_t(channels));
    const AURenderCallbackStruct input{renderGraphSinkInput, shared};
    bool ok = NewAUGraph(&shared->graph) == noErr;
    ok = ok && AUGraphAddNode(shared->graph, &output, &node) == noErr;
    ok = ok && AUGraphOpen(shared->graph) == noErr;
    ok = ok && AUGraphNodeInfo(shared->graph, node, nullptr, &unit) == noErr;
    ok = ok && AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format,
                                    sizeof format) == noErr;
    ok = ok && AUGraphSetNodeInputCallback(shared->graph, node, 0, &input) == noErr;
    ok = ok && AUGraphInitialize(shared->graph) == noErr;
    ok = ok && AUGraphUpdate(shared->graph, nullptr) == noErr;
    ok = ok && AUGraphStart(shared->graph) == noErr;
    if (!ok) {
        disposeGraphSinkGraph(shared);
        GST_ELEMENT_ERROR(sink, RESOURCE, OPEN_WRITE, ("The audio output could not be opened"), (nullptr));
        return FALSE;
    }
    return TRUE;
}

gboolean graphSinkUnprepare(GstAudioSink* sink) {
    disposeGraphSinkGraph(graphSinkShared(sink));
    return TRUE;
}

// Blocks until the queue has room for the whole segment and queues it at once, or a reset or pause interrupts. Writing
// means playing: the device takes from the queue again (the base class does not always resume after a pause).
gint graphSinkWrite(GstAudioSink* sink, gpointer data, guint length) {
    GraphSinkShared* shared = graphSinkShared(sink);
    shared->paused = false;
    const auto* samples = static_cast<const float*>(data);
    const size_t channels = shared->channels;
    if (channels == 0) return gint(length);
    const size_t frames = length / (sizeof(float) * channels);
    GstAudioRingBuffer* ring = GST_AUDIO_BASE_SINK(sink)->ringbuffer;
    size_t written = 0;
    // A device that takes nothing for a while (stopped, or paced by a clock that does not move) never holds the
    // streaming thread: what it would not take is dropped.
    auto lastProgress = std::chrono::steady_clock::now();
    size_t lastQueued = SIZE_MAX;
    while (written < frames) {
        if (shared->interrupted.exchange(false)) break;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (shared->queuedFrames != lastQueued) {
                lastQueued = shared->queuedFrames;
                lastProgress = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - lastProgress > std::chrono::milliseconds(250)) {
                written = frames;
                break;
            }
            const size_t room = shared->capacityFrames - shared->queuedFrames;
            // Whole segments only (one larger than the queue goes in pieces).
            const size_t wanted = std::min(frames - written, shared->capacityFrames);
            if (room >= wanted) {
                for (size_t f = 0; f < wanted; ++f) {
                    const size_t at = (shared->readFrame + shared->queuedFrames + f) % shared->capacityFrames;
                    std::memcpy(&shared->queue[at * channels], samples + (written + f) * channels,
                                channels * sizeof(float));
                }
                shared->queuedFrames += wanted;
                written += wanted;
                lastQueued = shared->queuedFrames;
                shared->uncountedFrames = written;
                shared->uncountedSegment = ring ? g_atomic_int_get(&ring->segdone) : -1;
            }
        }
        if (written < frames) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return gint(written * channels * sizeof(float));
}

// Frames counted as done by the ring buffer but not yet played: those queued (less the segment just queued while the
// ring buffer has not counted it yet), and those of the current device cycle still ahead.
guint graphSinkDelay(GstAudioSink* sink) {
    GraphSinkShared* shared = graphSinkShared(sink);
    GstAudioRingBuffer* ring = GST_AUDIO_BASE_SINK(sink)->ringbuffer;
    size_t queued = 0;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        queued = shared->queuedFrames;
        if (ring && shared->uncountedSegment == g_atomic_int_get(&ring->segdone))
            queued -= std::min(queued, shared->uncountedFrames);
    }
    const double pulled = shared->lastPulled.load();
    const double cycleStart = double(shared->lastCycleHostTime.load());
    const double elapsed = (double(Clock::current()->now()) - cycleStart) / 1e9;
    const double ahead = std::clamp(pulled - elapsed * shared->sampleRate, 0.0, pulled);
    return guint(queued + size_t(ahead));
}

void graphSinkReset(GstAudioSink* sink) {
    GraphSinkShared* shared = graphSinkShared(sink);
    shared->interrupted = true;
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->readFrame = shared->queuedFrames = 0;
    shared->uncountedFrames = 0;
    shared->uncountedSegment = -1;
    shared->lastPulled = 0;
}

// The device keeps what is queued while paused; the blocked write returns at once.
void graphSinkPause(GstAudioSink* sink) {
    graphSinkShared(sink)->paused = true;
    graphSinkShared(sink)->interrupted = true;
}
void graphSinkResume(GstAudioSink* sink) { graphSinkShared(sink)->paused = false; }

}  // namespace
}  // namespace platform

extern "C" {

static void tavren_audio_graph_sink_finalize(GObject* object) {
    auto* self = reinterpret_cast<TavrenAudioGraphSink*>(object);
    platform::disposeGraphSinkGraph(self->shared);
    delete self->shared;
    self->shared = nullptr;
    G_OBJECT_CLASS(tavren_audio_graph_sink_parent_class)->finalize(object);
}

static void tavren_audio_graph_sink_class_init(TavrenAudioGraphSinkClass* cls) {
    G_OBJECT_CLASS(cls)->finalize = tavren_audio_graph_sink_finalize;
    auto* element = GST_ELEMENT_CLASS(cls);
    gst_element_class_set_static_metadata(element, "Audio graph sink", "Sink/Audio",
                                          "Plays through the player's audio output graph", "Tavren");
    static GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE(
        "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
        GST_STATIC_CAPS("audio/x-raw, format=(string)F32LE, layout=(string)interleaved, rate=(int)[ 8000, 192000 ], "
                        "channels=(int)[ 1, 2 ]"));
    gst_element_class_add_static_pad_template(element, &sinkTemplate);
    auto* audio = GST_AUDIO_SINK_CLASS(cls);
    audio->open = platform::graphSinkOpen;
    audio->prepare = platform::graphSinkPrepare;
    audio->unprepare = platform::graphSinkUnprepare;
    audio->close = platform::graphSinkClose;
    audio->write = platform::graphSinkWrite;
    audio->delay = platform::graphSinkDelay;
    audio->reset = platform::graphSinkReset;
    audio->pause = platform::graphSinkPause;
    audio->resume = platform::graphSinkResume;
}

static void tavren_audio_graph_sink_init(TavrenAudioGraphSink* self) { self->shared = new platform::GraphSinkShared; }

}  // extern "C"

namespace platform {

GstElement* makeAudioGraphSink() {
    return GST_ELEMENT(g_object_new(tavren_audio_graph_sink_get_type(), nullptr));
}

}  // namespace platform
