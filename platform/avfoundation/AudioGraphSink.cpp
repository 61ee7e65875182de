#include "platform/avfoundation/AudioGraphSink.h"

#include <gst/audio/audio.h>
#include <gst/audio/gstaudiosink.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/coreaudio/AudioToolbox.h"
#include "platform/dispatch/Clock.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace platform {
namespace {

// The side of libswresample's own mixing matrix (its channel limit, SWR_CH_MAX).
constexpr uint32_t kLibraryMatrixSide = 64;

// What the sink shares with the graph's render thread.
struct GraphSinkShared {
    std::mutex mutex;  // the queue; the render thread only tries it
    std::vector<float> queue;  // interleaved frames, a ring
    size_t capacityFrames = 0, readFrame = 0, queuedFrames = 0;
    uint32_t channels = 0;  // the stream's
    // What the graph plays: a stream with fewer channels than the output takes is mixed up to them as the FFmpeg back
    // end mixes (its converter's matrix: mono goes to both front channels at -3 dB each), so it sounds as loud.
    uint32_t outputChannels = 0;
    std::vector<float> matrix;  // outputChannels rows of `channels` gains; empty: channels pass as they are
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
    // The graph and what it is built from, under graphMutex (the streaming thread prepares, the application's
    // threads change the device and the equaliser).
    std::mutex graphMutex;
    AUGraph graph = nullptr;
    AudioUnit eqUnit = nullptr;
    AudioDeviceID device = 0;
    uint32_t maxChannels = 2;
    std::optional<std::vector<float>> eqGains;
};

OSStatus renderGraphSinkInput(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp* timeStamp, uint32_t,
                              uint32_t frames, AudioBufferList* data) {
    auto* shared = static_cast<GraphSinkShared*>(refCon);
    uint32_t pulled = 0;
    const uint32_t buffers = std::min(data->mNumberBuffers, kMaxAudioChannels);
    if (!shared->paused.load() && shared->mutex.try_lock()) {
        const uint32_t channels = shared->channels;
        pulled = uint32_t(std::min<size_t>(frames, shared->queuedFrames));
        const float* matrix = shared->matrix.empty() ? nullptr : shared->matrix.data();
        const uint32_t mixed = matrix ? std::min(buffers, shared->outputChannels) : 0;
        for (uint32_t f = 0; f < pulled; ++f) {
            const float* frame = &shared->queue[((shared->readFrame + f) % shared->capacityFrames) * channels];
            if (matrix) {
                for (uint32_t o = 0; o < buffers; ++o) {
                    float sample = 0;
                    if (o < mixed)
                        for (uint32_t c = 0; c < channels; ++c) sample += matrix[o * channels + c] * frame[c];
                    static_cast<float*>(data->mBuffers[o].mData)[f] = sample;
                }
            } else {
                for (uint32_t c = 0; c < buffers; ++c)
                    static_cast<float*>(data->mBuffers[c].mData)[f] = c < channels ? frame[c] : 0.0f;
            }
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
    shared->eqUnit = nullptr;
}

// The channels the graph plays for a stream's: the output's, unless the stream has more (until upstream mixes it
// down).
uint32_t graphSinkOutputChannels(uint32_t streamChannels, uint32_t maxChannels) {
    return std::max(streamChannels, maxChannels);
}

// The FFmpeg back end's mixing matrix from a stream's channels to the output's (both in their usual layouts), as its
// converter builds it by default for float output: `outputChannels` rows of `streamChannels` gains; empty when they
// are the same.
std::vector<float> upmixMatrix(uint32_t streamChannels, uint32_t outputChannels) {
    if (streamChannels == outputChannels || streamChannels == 0 || outputChannels == 0) return {};
    if (streamChannels > kLibraryMatrixSide || outputChannels > kLibraryMatrixSide) return {};
    AVChannelLayout in{}, out{};
    av_channel_layout_default(&in, int(streamChannels));
    av_channel_layout_default(&out, int(outputChannels));
    // The builder scales its result in place over the whole of the converter's own square matrix (every row and
    // column up to its channel limit, at the stride given), not only over the rows and columns of these layouts: it
    // gets a matrix of that shape, as the converter gives it, or it writes past a smaller one.
    std::vector<double> gains(size_t(kLibraryMatrixSide) * kLibraryMatrixSide, 0.0);
    const int built = swr_build_matrix2(&in, &out, M_SQRT1_2, M_SQRT1_2, 0, double(INT_MAX), 1, gains.data(),
                                        kLibraryMatrixSide, AV_MATRIX_ENCODING_NONE, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    std::vector<float> matrix(size_t(outputChannels) * streamChannels, 0.0f);
    for (uint32_t o = 0; o < outputChannels; ++o)
        for (uint32_t c = 0; c < streamChannels; ++c)
            // Channel by channel, as the graph played before, when the builder refuses the layouts.
            matrix[size_t(o) * streamChannels + c] =
                built < 0 ? float(o == c) : float(gains[size_t(o) * kLibraryMatrixSide + c]);
    return matrix;
}

// The render callback → (graphic equaliser) → output on the chosen device, at the format the sink took, with as many
// channels as the output takes. Called with graphMutex held.
bool buildGraphSinkGraph(GraphSinkShared* shared) {
    disposeGraphSinkGraph(shared);
    double rate = 0;
    uint32_t channels = 0;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        rate = shared->sampleRate;
        shared->outputChannels = graphSinkOutputChannels(shared->channels, shared->maxChannels);
        shared->matrix = upmixMatrix(shared->channels, shared->outputChannels);
        channels = shared->outputChannels;
    }
    if (rate <= 0 || channels == 0) return false;
    AUNode outputNode = 0, eqNode = 0;
    AudioUnit output = nullptr;
    const AudioComponentDescription outputDescription{
        kAudioUnitType_Output, shared->device ? kAudioUnitSubType_HALOutput : kAudioUnitSubType_DefaultOutput,
        kAudioUnitManufacturer_Apple, 0, 0};
    const AudioComponentDescription eqDescription{kAudioUnitType_Effect, kAudioUnitSubType_GraphicEQ,
                                                  kAudioUnitManufacturer_Apple, 0, 0};
    const AudioStreamBasicDescription format = makeNonInterleavedFloatFormat(rate, channels);
    const AURenderCallbackStruct input{renderGraphSinkInput, shared};
    const bool withEQ = shared->eqGains.has_value();
    bool ok = NewAUGraph(&shared->graph) == noErr;
    ok = ok && AUGraphAddNode(shared->graph, &outputDescription, &outputNode) == noErr;
    ok = ok && (!withEQ || AUGraphAddNode(shared->graph, &eqDescription, &eqNode) == noErr);
    ok = ok && AUGraphOpen(shared->graph) == noErr;
    ok = ok && AUGraphNodeInfo(shared->graph, outputNode, nullptr, &output) == noErr;
    if (ok && shared->device)
        ok = AudioUnitSetProperty(output, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0,
                                  &shared->device, sizeof shared->device) == noErr;
    ok = ok && AudioUnitSetProperty(output, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format,
                                    sizeof format) == noErr;
    if (ok && withEQ) {
        ok = AUGraphNodeInfo(shared->graph, eqNode, nullptr, &shared->eqUnit) == noErr;
        ok = ok && AudioUnitSetProperty(shared->eqUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0,
                                        &format, sizeof format) == noErr;
        ok = ok && AudioUnitSetProperty(shared->eqUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0,
                                        &format, sizeof format) == noErr;
        ok = ok && AudioUnitSetParameter(shared->eqUnit, kAUGraphicEQParam_NumberOfBands, kAudioUnitScope_Global, 0,
                                         0, 0) == noErr;
        for (size_t band = 0; ok && band < shared->eqGains->size() && band < 10; ++band)
            ok = AudioUnitSetParameter(shared->eqUnit, AudioUnitParameterID(band), kAudioUnitScope_Global, 0,
                                       (*shared->eqGains)[band], 0) == noErr;
        ok = ok && AUGraphConnectNodeInput(shared->graph, eqNode, 0, outputNode, 0) == noErr;
        ok = ok && AUGraphSetNodeInputCallback(shared->graph, eqNode, 0, &input) == noErr;
    } else {
        ok = ok && AUGraphSetNodeInputCallback(shared->graph, outputNode, 0, &input) == noErr;
    }
    ok = ok && AUGraphInitialize(shared->graph) == noErr;
    ok = ok && AUGraphUpdate(shared->graph, nullptr) == noErr;
    ok = ok && AUGraphStart(shared->graph) == noErr;
    if (!ok) disposeGraphSinkGraph(shared);
    return ok;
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
        // The mix made for the last stream's channels goes with them (a graph still running plays these channel by
        // channel until the new graph's mix is made).
        shared->matrix.clear();
        shared->sampleRate = rate;
        shared->capacityFrames = std::max<size_t>(size_t(rate) / 10, 2 * kMaxFramesPerSlice);
        shared->queue.assign(shared->capacityFrames * size_t(channels), 0.0f);
        shared->readFrame = shared->queuedFrames = 0;
        shared->uncountedFrames = 0;
        shared->uncountedSegment = -1;
    }
    shared->lastPulled = 0;
    shared->interrupted = false;

    std::lock_guard<std::mutex> graphLock(shared->graphMutex);
    if (!buildGraphSinkGraph(shared)) {
        GST_ELEMENT_ERROR(sink, RESOURCE, OPEN_WRITE, ("The audio output could not be opened"), (nullptr));
        return FALSE;
    }
    return TRUE;
}

gboolean graphSinkUnprepare(GstAudioSink* sink) {
    GraphSinkShared* shared = graphSinkShared(sink);
    std::lock_guard<std::mutex> graphLock(shared->graphMutex);
    disposeGraphSinkGraph(shared);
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

// The template's formats with at most the chosen number of channels: a stream with more is mixed down upstream.
GstCaps* graphSinkGetCaps(GstBaseSink* sink, GstCaps* filter) {
    GraphSinkShared* shared = graphSinkShared(GST_AUDIO_SINK(sink));
    uint32_t maxChannels = 2;
    {
        std::lock_guard<std::mutex> lock(shared->graphMutex);
        maxChannels = shared->maxChannels;
    }
    GstCaps* caps = gst_pad_get_pad_template_caps(GST_BASE_SINK_PAD(sink));
    caps = gst_caps_make_writable(caps);
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        GstStructure* structure = gst_caps_get_structure(caps, i);
        if (maxChannels <= 1)
            gst_structure_set(structure, "channels", G_TYPE_INT, 1, nullptr);
        else
            gst_structure_set(structure, "channels", GST_TYPE_INT_RANGE, 1, gint(maxChannels), nullptr);
    }
    if (filter) {
        GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
    }
    return caps;
}

}  // namespace
}  // namespace platform

extern "C" {

static void tavren_audio_graph_sink_finalize(GObject* object) {
    auto* self = reinterpret_cast<TavrenAudioGraphSink*>(object);
    {
        std::lock_guard<std::mutex> lock(self->shared->graphMutex);
        platform::disposeGraphSinkGraph(self->shared);
    }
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
                        "channels=(int)[ 1, 8 ]"));
    gst_element_class_add_static_pad_template(element, &sinkTemplate);
    GST_BASE_SINK_CLASS(cls)->get_caps = platform::graphSinkGetCaps;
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

bool isAudioGraphSink(GstElement* element) {
    return element && G_TYPE_CHECK_INSTANCE_TYPE(element, tavren_audio_graph_sink_get_type());
}

void setAudioGraphSinkOutput(GstElement* sink, AudioDeviceID device, uint32_t maxChannels) {
    if (!isAudioGraphSink(sink)) return;
    GraphSinkShared* shared = reinterpret_cast<TavrenAudioGraphSink*>(sink)->shared;
    maxChannels = std::clamp<uint32_t>(maxChannels, 1, 8);
    bool renegotiate = false;
    {
        std::lock_guard<std::mutex> lock(shared->graphMutex);
        renegotiate = maxChannels != shared->maxChannels;
        shared->maxChannels = maxChannels;
        uint32_t streamChannels = 0, outputChannels = 0;
        {
            std::lock_guard<std::mutex> queueLock(shared->mutex);
            streamChannels = shared->channels;
            outputChannels = shared->outputChannels;
        }
        // Another device, or a stream that keeps its channels while the output takes another number of them.
        const bool rebuild =
            device != shared->device || graphSinkOutputChannels(streamChannels, maxChannels) != outputChannels;
        shared->device = device;
        if (rebuild && shared->graph && !buildGraphSinkGraph(shared))
            GST_ELEMENT_WARNING(sink, RESOURCE, OPEN_WRITE, ("The audio device could not be opened"), (nullptr));
    }
    // Upstream asks again for the formats the sink takes.
    if (renegotiate)
        if (GstPad* pad = gst_element_get_static_pad(sink, "sink")) {
            gst_pad_push_event(pad, gst_event_new_reconfigure());
            gst_object_unref(pad);
        }
}

void setAudioGraphSinkEQ(GstElement* sink, std::optional<std::vector<float>> bandGains) {
    if (!isAudioGraphSink(sink)) return;
    GraphSinkShared* shared = reinterpret_cast<TavrenAudioGraphSink*>(sink)->shared;
    if (bandGains) {
        bandGains->resize(10, 0.0f);
        for (float& gain : *bandGains)
            if (!std::isfinite(gain)) gain = 0;
    }
    std::lock_guard<std::mutex> lock(shared->graphMutex);
    const bool rebuild = bandGains.has_value() != shared->eqGains.has_value();
    shared->eqGains = std::move(bandGains);
    if (!shared->graph) return;
    if (rebuild) {
        buildGraphSinkGraph(shared);
    } else if (shared->eqUnit && shared->eqGains) {
        for (size_t band = 0; band < 10; ++band)
            AudioUnitSetParameter(shared->eqUnit, AudioUnitParameterID(band), kAudioUnitScope_Global, 0,
                                  (*shared->eqGains)[band], 0);
    }
}

AudioGraphSinkState audioGraphSinkState(GstElement* sink) {
    AudioGraphSinkState state;
    if (!isAudioGraphSink(sink)) return state;
    GraphSinkShared* shared = reinterpret_cast<TavrenAudioGraphSink*>(sink)->shared;
    std::lock_guard<std::mutex> lock(shared->graphMutex);
    state.device = shared->device;
    if (!shared->graph) return state;
    {
        std::lock_guard<std::mutex> queueLock(shared->mutex);
        state.channels = shared->outputChannels;
    }
    if (shared->eqUnit) {
        std::vector<float> gains(10, 0.0f);
        for (size_t band = 0; band < 10; ++band)
            AudioUnitGetParameter(shared->eqUnit, AudioUnitParameterID(band), kAudioUnitScope_Global, 0, &gains[band]);
        state.equaliserGains = std::move(gains);
    }
    return state;
}

}  // namespace platform
