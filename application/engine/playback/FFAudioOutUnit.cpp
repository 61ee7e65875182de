/*
 * Converts decoded frames to planar float, queues them and plays them through an AUGraph.
 * addAudioFrame resamples to the graph's format and fills the queue; the graph's callback ends in
 * nextAudio, which asks the syncer whether to play and takes the samples out. AUConnnections_
 * lists the units now in the chain, and rate, equaliser and compressor work by adding or removing
 * slots and rewiring. Methods that change the graph hold the recursive mutex_, while the render
 * thread takes no lock and reads mode, queue, syncer and flags through atomics. After cleanup()
 * new frames and mode changes are ignored.
 */
#include "application/engine/playback/FFAudioOutUnit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "application/engine/playback/EngineLog.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace tavren {

using namespace platform;

// A failing graph call is logged; -10863 (cannot do in the current context) counts as done, anything else ends the
// method with false.
#define AU_REQUIRE(call)                                                                      \
    do {                                                                                      \
        OSStatus status_ = (call);                                                            \
        if (status_ != noErr) {                                                               \
            logAudioStatus(__func__, __LINE__, status_);                                      \
            if (status_ != kAudioUnitErr_CannotDoInCurrentContext) return false;              \
        }                                                                                     \
    } while (0)

// A failing call that is only logged.
#define AU_LOG(call)                                                                          \
    do {                                                                                      \
        OSStatus status_ = (call);                                                            \
        if (status_ != noErr) logAudioStatus(__func__, __LINE__, status_);                    \
    } while (0)

namespace {
void sleepSeconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }
}  // namespace

FFAudioOutUnit::FFAudioOutUnit(AVStream* stream, AudioDevicePtr device)
    : stream_(stream), streamIndex_(stream ? stream->index : -1), audioDevice_(std::move(device)) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    rate_ = 1;
    slowMotionRate_ = 1;
    av_channel_layout_uninit(&channelLayout_);
    target_ = audioDevice_ ? audioDevice_ : AudioDeviceManager::sharedManager()->systemDefaultDevice();
    // A unit made while a device is chosen plays on it from the start, with that device's channels.
    channels_ = channelsFor(target_);
    // channels_ has to be known by now: the queue and the graph's stream format are both laid out
    // for it.
    initAudioBuffer();
    // initAudioUnit builds the graph with a default output node; a chosen device needs
    // updateAudioOut to put a node bound to that device in its place.
    if (initAudioUnit() && audioDevice_) updateAudioOut();
}

FFAudioOutUnit::~FFAudioOutUnit() {
    cleanup();
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (audioGraph_) DisposeAUGraph(audioGraph_);  // a graph that could not be disposed before
}

int32_t FFAudioOutUnit::channelsFor(const AudioDevicePtr& device) const {
    // No device, or a count of 0, 1 or 2, gives 2, so a mono device is fed stereo. A count of 6
    // stays 6, and anything above kMaxAudioChannels is cut to it, because the plane arrays have
    // that many entries.
    int32_t count = device ? device->channelCount() : 2;
    if (count < 3) return 2;
    return std::min<int32_t>(count, static_cast<int32_t>(kMaxAudioChannels));
}

// ---- buffer and converter --------------------------------------------------------------------------------------

bool FFAudioOutUnit::initAudioBuffer() {
    auto queue = std::make_unique<FFAudioQueue>(kQueueCapacity);
    int sampleRate = stream_ ? stream_->codecpar->sample_rate : 0;
    // The 4 is the size in bytes of one float sample of one channel.
    queue->setWithFrameSize(4, sampleRate, channels_);
    // queues_ owns the queue, and audioQueue_ publishes a bare pointer that the render thread can
    // load without a lock. It is stored after the setup above, so a render never meets a queue
    // that is half prepared.
    audioQueue_.store(queue.get());
    queues_.push_back(std::move(queue));
    return true;
}

void FFAudioOutUnit::cleanupAudioBuffer() {
    bool stopped = false;
    // Once cleanupAudioUnit has disposed of the graph, stopAudio succeeds at once. The retries,
    // 0.1 second apart, matter when disposal failed and the graph may still be rendering.
    for (int attempt = 0; attempt < kStopAttempts && !(stopped = stopAudio()); ++attempt) sleepSeconds(0.1);
    if (!stopped) engineLog("FFAudioOutUnit: the audio graph did not stop; its queue is kept until the unit goes");
    if (auto* queue = audioQueue_.load()) queue->clear();
    // Withdrawn before the queues are freed, so that a later load finds null and not a dangling
    // pointer.
    audioQueue_.store(nullptr);
    // Once the graph is gone no render can read the old queues; a graph that could not be disposed keeps them.
    if (!audioGraph_) queues_.clear();
    cleanupSwrContext();
}

bool FFAudioOutUnit::initSwrContext(AVFrame* frame) {
    AVChannelLayout input{};
    // The input layout is the frame's own if it names one, else the stream's if its channel count
    // agrees with the frame's, else the default for the count: an unspecified frame with 2
    // channels is then taken as stereo.
    if (frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_copy(&input, &frame->ch_layout);
    } else if (stream_ && stream_->codecpar->ch_layout.nb_channels > 0 &&
               stream_->codecpar->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC &&
               stream_->codecpar->ch_layout.nb_channels == frame->ch_layout.nb_channels) {
        av_channel_layout_copy(&input, &stream_->codecpar->ch_layout);
    } else {
        av_channel_layout_default(&input, frame->ch_layout.nb_channels);
    }
    av_channel_layout_uninit(&channelLayout_);
    // Kept so that addAudioFrame can tell when the layout changes. This is the resolved layout, so
    // it can differ from what an unspecified frame carries.
    av_channel_layout_copy(&channelLayout_, &input);
    AVChannelLayout output{};
    // The output follows channels_, so the converter also mixes: a frame with 6 channels comes out
    // as two planes when channels_ is 2.
    av_channel_layout_default(&output, channels_);
    // The graph plays at the stream's declared rate: frames at another rate are resampled to it, so they keep their
    // pitch and duration.
    int outputRate = stream_ && stream_->codecpar->sample_rate > 0 ? stream_->codecpar->sample_rate : frame->sample_rate;
    int result = swr_alloc_set_opts2(&swrContext_, &output, AV_SAMPLE_FMT_FLTP, outputRate, &input,
                                     static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    // The context has its own copies of the layouts, so both can be released whether or not the
    // call succeeded.
    av_channel_layout_uninit(&input);
    av_channel_layout_uninit(&output);
    if (result < 0 || !swrContext_ || swr_init(swrContext_) < 0) {
        engineLog("FFAudioOutUnit: cannot convert the audio of stream " + std::to_string(streamIndex_));
        swr_free(&swrContext_);
        return false;
    }
    swrInputRate_ = frame->sample_rate;
    return true;
}

void FFAudioOutUnit::cleanupSwrContext() {
    // Freeing the converter makes the next frame build a new one. A channel change depends on
    // this, because the output layout is fixed when the converter is made.
    swr_free(&swrContext_);
    av_freep(&dataBuffer_);
    dataBufferSize_ = 0;
    av_channel_layout_uninit(&channelLayout_);
    swrInputRate_ = 0;
}

void FFAudioOutUnit::addAudioFrame(AVFrame* frame, double time) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!frame || cleanedUp_ || frame->nb_samples <= 0 || frame->ch_layout.nb_channels <= 0) return;
    FFAudioQueue* queue = audioQueue_.load();
    if (!queue) return;
    // The stream's rate is read again here, which gives a queue that could not be set up earlier
    // another chance before the frame is refused.
    if (!queue->isInitialized()) queue->setWithFrameSize(4, stream_ ? stream_->codecpar->sample_rate : 0, channels_);
    if (!queue->isInitialized()) return;

    // channelLayout_ holds a resolved layout, so a plain comparison would report a change for each
    // unspecified frame and rebuild the converter every time, losing the samples it still holds.
    // An equal channel count is therefore enough for such frames.
    bool sameUnspecified = frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC &&
                           frame->ch_layout.nb_channels == channelLayout_.nb_channels;
    bool layoutChanged = av_channel_layout_compare(&channelLayout_, &frame->ch_layout) != 0 && !sameUnspecified;
    if (!swrContext_ || layoutChanged || frame->sample_rate != swrInputRate_) {
        swr_free(&swrContext_);
        if (!initSwrContext(frame)) return;  // without a converter the frame cannot be played: it is not queued
    }

    // An upper bound that includes samples the converter still holds. Going from 44100 to 48000
    // Hz, 1024 samples become about 1115, so the input count would be too small a buffer size.
    int outSamples = swr_get_out_samples(swrContext_, frame->nb_samples);
    if (outSamples <= 0) return;
    int size = av_samples_get_buffer_size(nullptr, channels_, outSamples, AV_SAMPLE_FMT_FLTP, 1);
    if (size <= 0) return;
    auto* grown = static_cast<uint8_t*>(av_fast_realloc(dataBuffer_, &dataBufferSize_, static_cast<size_t>(size)));
    if (!grown) {
        // av_fast_realloc leaves the old block allocated when it fails, so the block is freed here
        // and the recorded size reset with it.
        av_freep(&dataBuffer_);
        dataBufferSize_ = 0;
        return;
    }
    dataBuffer_ = grown;
    uint8_t* planes[kMaxAudioChannels];
    const unsigned int stride = dataBufferSize_ / static_cast<unsigned>(channels_);
    for (int k = 0; k < channels_; ++k) planes[k] = dataBuffer_ + static_cast<size_t>(k) * stride;
    int converted = swr_convert(swrContext_, planes, outSamples, const_cast<const uint8_t**>(frame->extended_data),
                                frame->nb_samples);
    if (converted <= 0) return;
    // Bytes over all channels: 1024 samples in stereo are 1024 * 4 * 2 = 8192. nextAudio counts
    // its need the same way.
    int64_t bytes = static_cast<int64_t>(converted) * 4 * channels_;

    double queueTime = time;
    // A frame without a timestamp is queued at the queue's lastTime() in preference to the time
    // passed in. The passed time serves only while the queue is empty and lastTime() is 0, and the
    // frame is then dropped if that time is below -9999.
    if (frame->best_effort_timestamp == AV_NOPTS_VALUE) {
        double last = queue->lastTime();
        if (!queue->isEmpty() || last != 0) queueTime = last;
        else if (time < -9999) return;
    }
    queue->putWithData(planes, bytes, queueTime);  // a full queue refuses the whole frame
}

// ---- graph -----------------------------------------------------------------------------------------------------

bool FFAudioOutUnit::initAudioUnit() {
    // All five nodes are created up front, but only the output is connected at first; addNode
    // brings the others in when a setting needs them. An early return with false leaves what was
    // built in audioGraph_, for cleanupAudioUnit to dispose of.
    AU_REQUIRE(NewAUGraph(&audioGraph_));
    const struct {
        AUNode* node;
        FourCharCode type, subtype;
    } nodes[] = {
        {&outputNode_, kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput},
        {&pitchNode_, kAudioUnitType_FormatConverter, kAudioUnitSubType_TimePitch},
        {&speedNode_, kAudioUnitType_FormatConverter, kAudioUnitSubType_Varispeed},
        {&eqNode_, kAudioUnitType_Effect, kAudioUnitSubType_GraphicEQ},
        {&compressorNode_, kAudioUnitType_Effect, kAudioUnitSubType_DynamicsProcessor},
    };
    for (auto& n : nodes) {
        AudioComponentDescription description{n.type, n.subtype, kAudioUnitManufacturer_Apple, 0, 0};
        AU_REQUIRE(AUGraphAddNode(audioGraph_, &description, n.node));
    }
    // Opening the graph instantiates the units, so AUGraphNodeInfo can deliver them only after
    // this call.
    AU_REQUIRE(AUGraphOpen(audioGraph_));
    AU_REQUIRE(AUGraphNodeInfo(audioGraph_, outputNode_, nullptr, &outputUnit_));
    AU_REQUIRE(AUGraphNodeInfo(audioGraph_, pitchNode_, nullptr, &pitchUnit_));
    AU_REQUIRE(AUGraphNodeInfo(audioGraph_, speedNode_, nullptr, &speedUnit_));
    AU_REQUIRE(AUGraphNodeInfo(audioGraph_, eqNode_, nullptr, &eqUnit_));
    AU_REQUIRE(AUGraphNodeInfo(audioGraph_, compressorNode_, nullptr, &compressorUnit_));
    AU_REQUIRE(AudioUnitSetParameter(eqUnit_, kAUGraphicEQParam_NumberOfBands, kAudioUnitScope_Global, 0, 0, 0));
    audioCallback_.inputProc = renderCallback;
    // The graph keeps a bare pointer to this object, which is why the destructor disposes of a
    // graph that is still there.
    audioCallback_.inputProcRefCon = this;
    double sampleRate = stream_ ? static_cast<double>(stream_->codecpar->sample_rate) : 0;
    // Each connection in the chain uses this one format: a separate float buffer per channel at
    // the stream's declared rate. nextAudio checks its buffers against that layout.
    inputFormat_ = makeNonInterleavedFloatFormat(sampleRate, static_cast<uint32_t>(channels_));
    // A new graph starts neutral. setChannels saves the rate and the gains before it rebuilds and
    // puts them back afterwards.
    rate_ = 1;
    std::fill(std::begin(eqValues_), std::end(eqValues_), 0.0f);
    // AUNodes_ fixes the order of the full chain, from the unit nearest the callback to the
    // output. AUConnnections_ is the part in use and has to keep the same order.
    AUNodes_ = {Slot::pitch, Slot::equaliser, Slot::compressor, Slot::speed, Slot::output};
    AUConnnections_ = {Slot::output};
    if (!updateAUConnections()) return false;
    AU_REQUIRE(AUGraphInitialize(audioGraph_));
    return true;
}

void FFAudioOutUnit::cleanupAudioUnit() {
    if (!audioGraph_) return;
    // Failures of these two steps are only logged; the result of the disposal alone decides
    // whether the graph counts as gone.
    AU_LOG(AUGraphUninitialize(audioGraph_));
    AU_LOG(AUGraphClose(audioGraph_));
    OSStatus status = DisposeAUGraph(audioGraph_);
    if (status != noErr) {
        logAudioStatus(__func__, __LINE__, status);
        return;  // kept: the destructor tries again
    }
    audioGraph_ = nullptr;
    // The units belonged to the graph and went with it, so their pointers and node numbers are
    // reset together.
    outputUnit_ = pitchUnit_ = speedUnit_ = eqUnit_ = compressorUnit_ = nullptr;
    outputNode_ = pitchNode_ = speedNode_ = eqNode_ = compressorNode_ = 0;
}

AUNode FFAudioOutUnit::nodeForSlot(Slot slot) const {
    switch (slot) {
    case Slot::pitch: return pitchNode_;
    case Slot::equaliser: return eqNode_;
    case Slot::compressor: return compressorNode_;
    case Slot::speed: return speedNode_;
    case Slot::output: return outputNode_;
    }
    return 0;
}

AudioUnit FFAudioOutUnit::unitForSlot(Slot slot) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    switch (slot) {
    case Slot::pitch: return pitchUnit_;
    case Slot::equaliser: return eqUnit_;
    case Slot::compressor: return compressorUnit_;
    case Slot::speed: return speedUnit_;
    case Slot::output: return outputUnit_;
    }
    return nullptr;
}

bool FFAudioOutUnit::updateAUConnections() {
    // Wires the whole chain anew from AUConnnections_. With pitch, speed and output in the list,
    // the callback feeds pitch, pitch feeds speed, and speed feeds the output.
    AU_REQUIRE(AUGraphClearConnections(audioGraph_));
    AU_REQUIRE(AUGraphUpdate(audioGraph_, nullptr));
    AUNode previous = 0;
    for (size_t i = 0; i < AUConnnections_.size(); ++i) {
        AUNode node = nodeForSlot(AUConnnections_[i]);
        if (i == 0) AU_REQUIRE(AUGraphSetNodeInputCallback(audioGraph_, node, 0, &audioCallback_));
        else AU_REQUIRE(AUGraphConnectNodeInput(audioGraph_, previous, 0, node, 0));
        AudioUnit unit = nullptr;
        AU_REQUIRE(AUGraphNodeInfo(audioGraph_, node, nullptr, &unit));
        AU_REQUIRE(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &inputFormat_,
                                        sizeof inputFormat_));
        // The far side of the output unit faces the device, so only its input format is set.
        if (node != outputNode_)
            AU_REQUIRE(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0,
                                            &inputFormat_, sizeof inputFormat_));
        previous = node;
    }
    // Changes to connections stay pending until the graph is updated; with a null second argument
    // the call waits until they are applied.
    AU_REQUIRE(AUGraphUpdate(audioGraph_, nullptr));
    return true;
}

bool FFAudioOutUnit::addNode(Slot slot) {
    if (std::find(AUConnnections_.begin(), AUConnnections_.end(), slot) != AUConnnections_.end()) return true;
    std::vector<Slot> connections;
    // Walking AUNodes_ instead of appending keeps the fixed order: adding pitch to speed and
    // output gives pitch, speed, output.
    for (Slot s : AUNodes_)
        if (s == slot || std::find(AUConnnections_.begin(), AUConnnections_.end(), s) != AUConnnections_.end())
            connections.push_back(s);
    AUConnnections_ = std::move(connections);
    return updateAUConnections();
}

bool FFAudioOutUnit::removeNode(Slot slot) {
    // A slot that is not in the chain leaves the list as it was, though the connections are still
    // made anew.
    std::erase(AUConnnections_, slot);
    return updateAUConnections();
}

bool FFAudioOutUnit::isStarted() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!audioGraph_) return false;
    bool running = false;
    // A query that fails counts as not running.
    return AUGraphIsRunning(audioGraph_, &running) == noErr && running;
}

bool FFAudioOutUnit::startAudio() {
    OSStatus status = AUGraphStart(audioGraph_);
    if (status != noErr) logAudioStatus(__func__, __LINE__, status);
    return status == noErr;
}

bool FFAudioOutUnit::stopAudio() {
    // Without a graph there is nothing to stop; this success ends the retry loop in
    // cleanupAudioBuffer.
    if (!audioGraph_) return true;
    OSStatus status = AUGraphStop(audioGraph_);
    if (status != noErr) logAudioStatus(__func__, __LINE__, status);
    return status == noErr;
}

void FFAudioOutUnit::checkAudioisRunning() {
    // Marked before the start, because the first render may come at once. The mark makes nextAudio
    // give silence and leave the queue alone. A graph that is already running keeps the mark it
    // has.
    if (mode_.load() != FFMovieState::playing && !isStarted()) startedIdle_.store(true);
    // The callers hold mutex_ through these pauses of 0.05 second, so addAudioFrame waits for as
    // long as the attempts last.
    for (int attempt = 0; attempt < kStartAttempts && !isStarted(); ++attempt) {
        if (startAudio()) return;
        sleepSeconds(0.05);
    }
    if (!isStarted()) engineLog("FFAudioOutUnit: the audio graph did not start");
}

// ---- settings --------------------------------------------------------------------------------------------------

void FFAudioOutUnit::setMode(FFMovieState mode) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Leaving playing only stores the mode. The next render notices it and stops the graph from
    // nextAudio.
    if (mode == mode_.load() || cleanedUp_) return;
    // Stored before the start, so the first render already sees the unit playing and does not stop it again.
    mode_.store(mode);
    if (mode == FFMovieState::playing) {
        // Cleared so that the last buffer after a later pause still plays, and is not silenced as
        // if the graph had been started idle.
        startedIdle_.store(false);
        startAudio();
    }
}

float FFAudioOutUnit::volume() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return volume_;
}

float FFAudioOutUnit::gainForVolume(float volume) {
    // The gain is the square of the volume: 0.5 gives 0.25, 1 gives 1, 1.5 gives 2.25, and 2 or
    // more gives the limit of 4. NaN, infinities and negative volumes give 0.
    if (!std::isfinite(volume) || volume < 0) return 0;
    return std::min(volume * volume, 4.0f);
}

void FFAudioOutUnit::setVolume(float volume) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The plain value is kept for volume() and for sending to a new output unit; only the unit
    // gets the squared gain.
    volume_ = volume;
    AU_LOG(AudioUnitSetParameter(outputUnit_, kHALOutputParam_Volume, kAudioUnitScope_Global, 0,
                                 gainForVolume(volume), 0));
}

float FFAudioOutUnit::rate() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return rate_;
}

void FFAudioOutUnit::setRate(float rate) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!(rate > 0) || rate == rate_ || cleanedUp_) return;
    // The pitch unit is in the chain only while the rate differs from 1. Going from 1 to 1.5
    // inserts it, from 1.5 to 2 just changes its parameter, and from 2 back to 1 takes it out.
    if (rate_ != 1 && rate == 1) {
        removeNode(Slot::pitch);
    } else if (rate_ == 1) {
        checkAudioisRunning();
        addNode(Slot::pitch);
    }
    rate_ = rate;
    setPitch(rate);
}

void FFAudioOutUnit::setPitch(float rate) {
    AU_LOG(AudioUnitSetParameter(pitchUnit_, kTimePitchParam_Rate, kAudioUnitScope_Global, 0, rate, 0));
}

float FFAudioOutUnit::slowMotionRate() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return slowMotionRate_;
}

void FFAudioOutUnit::setSlowMotionRate(float rate) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!(rate > 0) || rate == slowMotionRate_ || cleanedUp_) return;
    // The same scheme as in setRate, with the varispeed unit: it shifts the pitch along with the
    // speed, whereas the time-pitch unit preserves it.
    if (slowMotionRate_ != 1 && rate == 1) {
        removeNode(Slot::speed);
    } else if (slowMotionRate_ == 1) {
        checkAudioisRunning();
        addNode(Slot::speed);
    }
    slowMotionRate_ = rate;
    setSpeed(rate);
}

void FFAudioOutUnit::setSpeed(float rate) {
    AU_LOG(AudioUnitSetParameter(speedUnit_, kVarispeedParam_PlaybackRate, kAudioUnitScope_Global, 0, rate, 0));
}

bool FFAudioOutUnit::isEqEnabled() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return eqEnabled_;
}

void FFAudioOutUnit::setEqEnabled(bool enabled) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (enabled == eqEnabled_ || cleanedUp_) return;
    // Outside playing, nextAudio stops the graph unless updating_ is set. The flag therefore goes
    // up before the graph is started for the change and comes down after the nodes are in place.
    updating_.store(true);
    checkAudioisRunning();
    if (enabled) {
        addNode(Slot::equaliser);
        // setEqValues may have stored gains while the equaliser was out of the chain, so they are
        // sent again once it is connected.
        applyEqValues();
    } else {
        removeNode(Slot::equaliser);
    }
    eqEnabled_ = enabled;
    updating_.store(false);
}

std::vector<float> FFAudioOutUnit::eqValues() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return {std::begin(eqValues_), std::end(eqValues_)};
}

void FFAudioOutUnit::setEqValues(const float* values) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!values || cleanedUp_) return;
    updating_.store(true);
    // As in setEqEnabled, a graph started here while paused runs idle, and updating_ keeps it
    // running until the gains are sent.
    checkAudioisRunning();
    if (values != eqValues_) std::copy(values, values + kBands, eqValues_);
    applyEqValues();
    updating_.store(false);
}

void FFAudioOutUnit::applyEqValues() {
    // The parameter numbers from 0 to kBands - 1 address the bands in order, so the index serves
    // as the parameter ID.
    for (int band = 0; band < kBands; ++band)
        AU_LOG(AudioUnitSetParameter(eqUnit_, static_cast<AudioUnitParameterID>(band), kAudioUnitScope_Global, 0,
                                     eqValues_[band], 0));
}

bool FFAudioOutUnit::isCompressorEnabled() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return compressorEnabled_;
}

void FFAudioOutUnit::setCompressorEnabled(bool enabled) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (enabled == compressorEnabled_ || cleanedUp_) return;
    updating_.store(true);
    checkAudioisRunning();
    // No parameter of the compressor is set here; being in the chain or not is the whole switch.
    if (enabled) addNode(Slot::compressor);
    else removeNode(Slot::compressor);
    compressorEnabled_ = enabled;
    updating_.store(false);
}

int32_t FFAudioOutUnit::channels() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return channels_;
}

void FFAudioOutUnit::setChannels(int32_t channels) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Clamped before the comparison, so a request above the limit does not rebuild a graph that is
    // already at the limit.
    channels = std::clamp<int32_t>(channels, 1, static_cast<int32_t>(kMaxAudioChannels));
    if (channels == channels_ || cleanedUp_) return;
    bool running = isStarted();
    // What the listener chose survives the rebuild: the fresh graph holds only the output node and neutral settings.
    const float rate = rate_, slowMotion = slowMotionRate_, volume = volume_;
    const bool eqEnabled = eqEnabled_, compressorEnabled = compressorEnabled_;
    float eqValues[kBands];
    std::copy(std::begin(eqValues_), std::end(eqValues_), eqValues);

    if (running) stopAudio();
    // The graph goes before the queue, so that no render is reading the queue when it is cleared.
    // Audio still queued is lost, because it is laid out for the old channel count, and the
    // converter goes with it.
    cleanupAudioUnit();
    cleanupAudioBuffer();
    channels_ = channels;
    initAudioBuffer();
    bool built = initAudioUnit();

    // initAudioUnit has reset the rate and the gains. They are put back even when the build
    // failed, so the getters go on reporting what was chosen.
    slowMotionRate_ = slowMotion;
    eqEnabled_ = eqEnabled;
    compressorEnabled_ = compressorEnabled;
    rate_ = rate;
    std::copy(std::begin(eqValues), std::end(eqValues), eqValues_);
    if (built) {
        // Pushed in the order of AUNodes_, since updateAUConnections wires the list as it stands.
        // A rate of 1.5 with the equaliser on gives pitch, equaliser, output.
        AUConnnections_.clear();
        if (rate != 1) AUConnnections_.push_back(Slot::pitch);
        if (eqEnabled) AUConnnections_.push_back(Slot::equaliser);
        if (compressorEnabled) AUConnnections_.push_back(Slot::compressor);
        if (slowMotion != 1) AUConnnections_.push_back(Slot::speed);
        AUConnnections_.push_back(Slot::output);
        updateAUConnections();
        // The units are new, so their parameters are sent again, including those of units that are
        // not in the chain at present.
        setPitch(rate);
        setSpeed(slowMotion);
        applyEqValues();
    }
    // volume_ outlived the rebuild, but the output unit is new and has not been given the gain
    // yet.
    setVolume(volume);
    if (running) startAudio();
}

AudioDevicePtr FFAudioOutUnit::audioDevice() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return audioDevice_;
}

void FFAudioOutUnit::setAudioDevice(AudioDevicePtr device) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (device == audioDevice_ || cleanedUp_) return;
    audioDevice_ = device;
    // target_ only supplies the channel count when no device is chosen; audioDevice_ stays null,
    // and that selects the default output node.
    target_ = device ? device : AudioDeviceManager::sharedManager()->systemDefaultDevice();
    // Stopped first, so setChannels finds the graph not running and does not restart it before the
    // new device is set.
    stopAudio();
    setChannels(channelsFor(target_));
    // Comes after setChannels, because a rebuild there creates a default output node, which this
    // call replaces.
    updateAudioOut();
    // Paused, the graph on the new device starts idle (silent, the queue and the clock left alone) until play.
    if (mode_.load() != FFMovieState::playing) startedIdle_.store(true);
    startAudio();
}

void FFAudioOutUnit::updateAudioOut() {
    if (!audioGraph_) return;
    // 0 means that no device is chosen. The node then becomes the default output, which follows
    // the system's choice; otherwise it is a HAL output tied to this ID.
    AudioDeviceID device = audioDevice_ ? audioDevice_->deviceID() : 0;
    // The subtype of a node is fixed when it is added, so changing the kind of output means
    // removing the node and adding another.
    AU_LOG(AUGraphRemoveNode(audioGraph_, outputNode_));
    AudioComponentDescription description{kAudioUnitType_Output,
                                          device ? kAudioUnitSubType_HALOutput : kAudioUnitSubType_DefaultOutput,
                                          kAudioUnitManufacturer_Apple, 0, 0};
    AU_LOG(AUGraphAddNode(audioGraph_, &description, &outputNode_));
    AU_LOG(AUGraphNodeInfo(audioGraph_, outputNode_, nullptr, &outputUnit_));
    if (device)
        AU_LOG(AudioUnitSetProperty(outputUnit_, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0,
                                    &device, sizeof device));
    // The new node has no connection, stream format or volume yet; these two calls supply them.
    updateAUConnections();
    setVolume(volume_);
}

std::shared_ptr<FFAVSyncer> FFAudioOutUnit::AVSyncer() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The render thread uses the bare pointer in syncer_; the owning pointer for it is looked up
    // here.
    for (auto& syncer : syncers_)
        if (syncer.get() == syncer_.load()) return syncer;
    return nullptr;
}

void FFAudioOutUnit::setAVSyncer(std::shared_ptr<FFAVSyncer> syncer) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A replaced syncer stays in syncers_, because a render in progress may still be using the
    // bare pointer it loaded before the change. Each syncer is kept once, and null only clears
    // syncer_.
    if (syncer && std::find(syncers_.begin(), syncers_.end(), syncer) == syncers_.end()) syncers_.push_back(syncer);
    syncer_.store(syncer.get());
}

// ---- queue state -----------------------------------------------------------------------------------------------

double FFAudioOutUnit::currentTime() const {
    auto* queue = audioQueue_.load();
    // The time at the head of the queue, so it moves on as the render thread takes samples out; 0
    // without a queue.
    return queue ? queue->firstTime() : 0;
}

bool FFAudioOutUnit::isBufferFull() const {
    auto* queue = audioQueue_.load();
    // Reports full while some room remains, because a frame that arrives too late to fit is
    // refused whole.
    return queue && queue->freeSize() < kMinimumFreeSize;
}

bool FFAudioOutUnit::isBufferEmpty() const {
    auto* queue = audioQueue_.load();
    return !queue || queue->isEmpty();
}

void FFAudioOutUnit::clearAudioBuffer() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (auto* queue = audioQueue_.load()) queue->clear();
}

// Only a request. nextAudio acts on it once less than a full buffer is queued, plays that rest and
// clears the flag.
void FFAudioOutUnit::flushBuffer() { shouldFlush_.store(true); }

std::vector<FFAudioOutUnit::Slot> FFAudioOutUnit::connections() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return AUConnnections_;
}

void FFAudioOutUnit::cleanup() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A second call, such as the destructor's after an explicit cleanup, ends here.
    if (cleanedUp_) return;
    stopAudio();
    // The graph is disposed of before the queue is cleared, as in setChannels, and cleanedUp_ then
    // keeps the setters from touching a graph that is gone.
    cleanupAudioUnit();
    cleanupAudioBuffer();
    cleanedUp_ = true;
}

// ---- render ----------------------------------------------------------------------------------------------------

OSStatus FFAudioOutUnit::renderCallback(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp* timeStamp,
                                        uint32_t bus, uint32_t frames, AudioBufferList* data) {
    // refCon is the pointer that initAudioUnit stored in audioCallback_.
    return static_cast<FFAudioOutUnit*>(refCon)->nextAudio(timeStamp, bus, frames, data);
}

// The render thread: no lock, no allocation.
OSStatus FFAudioOutUnit::nextAudio(const AudioTimeStamp* timeStamp, uint32_t, uint32_t frames, AudioBufferList* data) {
    auto silence = [&] {
        for (uint32_t b = 0; b < data->mNumberBuffers; ++b)
            if (data->mBuffers[b].mData) std::memset(data->mBuffers[b].mData, 0, data->mBuffers[b].mDataByteSize);
    };
    // A unit that left playing stops its graph from here; the stop takes effect after this buffer. A graph started
    // while paused only to change its nodes sounds nothing: it neither plays nor consumes what is queued, so neither
    // the paused place nor the clock moves.
    if (mode_.load() != FFMovieState::playing) {
        // During a node change the graph is left running. If the graph was not started idle, the
        // code goes on below and this last buffer still plays normally.
        if (!updating_.load()) AUGraphStop(audioGraph_);
        if (startedIdle_.load()) {
            silence();
            return noErr;
        }
    }

    const uint32_t bufferCount = data->mNumberBuffers;
    for (uint32_t b = 0; b < bufferCount; ++b) {
        // One float buffer per channel is expected, as inputFormat_ asks: 512 frames must come as
        // 2048 bytes in each. The size calculations below hold only for that shape.
        if (data->mBuffers[b].mNumberChannels != 1 || data->mBuffers[b].mDataByteSize != frames * 4) {
            silence();
            return noErr;
        }
    }
    FFAudioQueue* queue = audioQueue_.load();
    FFAVSyncer* syncer = syncer_.load();
    // The queue is null after a cleanup, and its channel count must equal the buffer count for
    // each plane to receive its own channel.
    if (!queue || static_cast<int64_t>(bufferCount) != queue->channels()) {
        silence();
        return noErr;
    }
    const double first = queue->firstTime();
    const uint64_t hostTime = timeStamp->mHostTime;
    double start = -1;
    // Without a clock, or when the clock refuses, the queue is not touched, so the same audio is
    // offered again at the next render.
    if (!syncer || !syncer->shouldOutAudioAt(first, hostTime, &start, streamIndex_)) {
        silence();
        return noErr;
    }
    // Two buffers of 512 frames need 2 * 512 * 4 = 4096 bytes, counted over all channels like
    // dataSize().
    int64_t need = static_cast<int64_t>(bufferCount) * frames * 4;
    int64_t available = queue->dataSize();
    // Too little data normally gives a silent buffer, and the data waits for more. After a flush
    // request, 1024 bytes left out of 4096 needed are played as they are and the request is used
    // up.
    if (available < need) {
        silence();
        if (queue->isEmpty() || !shouldFlush_.load()) return noErr;
        need = available;  // the end of the stream: what is left, then the zeros already there
        shouldFlush_.store(false);
    }
    // The clock can ask for a later start: with first at 10.00 and start at 10.04, 0.04 seconds
    // are removed from the queue.
    if (start != first) {
        queue->removeDataWithDuring(start - first);
        if (queue->dataSize() < need) {
            silence();
            return noErr;
        }
    }
    uint8_t* planes[kMaxAudioChannels];
    for (uint32_t b = 0; b < bufferCount; ++b) planes[b] = static_cast<uint8_t*>(data->mBuffers[b].mData);
    // The planes point straight into the graph's buffers, so the samples are copied only once on
    // this thread.
    queue->getWithData(planes, need);
    // Reached only when queued audio was delivered. The silent paths have returned by now, so
    // silence is not reported to the clock.
    syncer->audioDidOutWithAudioTime(first, hostTime, streamIndex_);
    return noErr;
}

}  // namespace tavren
