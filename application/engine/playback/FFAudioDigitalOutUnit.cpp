/*
 * Feeds encoded bursts to a device's digital output, one queue block per I/O cycle. addAudioData
 * fills the queue in the shared Core, and renderCycle empties it after asking the syncer whether
 * the front block is due. Construction starts the output, setAudioDevice stops, swaps and starts
 * again, and cleanup stops it. deviceMutex_ guards the device and running_, while Core::dataLock
 * guards the queue and the syncer.
 */
#include "application/engine/playback/FFAudioDigitalOutUnit.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tavren {

FFAudioDigitalOutUnit::FFAudioDigitalOutUnit(AVStream* stream, AudioDevicePtr device)
    : stream_(stream), sampleRate_(stream && stream->codecpar ? stream->codecpar->sample_rate : 0),
      core_(std::make_shared<Core>()), audioDevice_(std::move(device)) {
    core_->streamIndex = stream ? stream->index : 0;
    // codec_ has to be settled before start(), which hands it to the device together with the
    // block.
    if (stream && stream->codecpar) codec_ = makeDigitalAudioCodec(avcodec_get_name(stream->codecpar->codec_id));
    start();
}

FFAudioDigitalOutUnit::~FFAudioDigitalOutUnit() {
    // Cleared before the stop, so a cycle that begins meanwhile writes only zeros.
    core_->alive.store(false);
    cleanup();
}

platform::AudioDeviceIOBlock FFAudioDigitalOutUnit::makeBlock() const {
    return [core = core_](const platform::AudioTimeStamp& outputTime, platform::AudioBufferList& output) {
        renderCycle(*core, outputTime, output);
    };
}

void FFAudioDigitalOutUnit::start() {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    // running_ is false when there is no device or it refused the stream; cleanup() then has
    // nothing to stop.
    running_ = audioDevice_ && audioDevice_->startDigitalOut(static_cast<float>(sampleRate_), makeBlock(), codec_);
}

bool FFAudioDigitalOutUnit::isRunning() const {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    return running_ && audioDevice_ && audioDevice_->isDAO();
}

void FFAudioDigitalOutUnit::cleanup() {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    // The mutex is held while the device stops. renderCycle never takes it, so a cycle in progress
    // can still finish.
    if (audioDevice_ && running_) audioDevice_->stopDigitalOut();
    running_ = false;
}

AudioDevicePtr FFAudioDigitalOutUnit::audioDevice() const {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    return audioDevice_;
}

void FFAudioDigitalOutUnit::setAudioDevice(AudioDevicePtr device) {
    // The old device is stopped first because cleanup() acts on whatever audioDevice_ holds.
    // deviceMutex_ is not recursive and both cleanup() and start() lock it, so the swap between
    // them has a scope of its own.
    cleanup();
    {
        std::lock_guard<std::mutex> lock(deviceMutex_);
        audioDevice_ = std::move(device);
    }
    start();
}

void FFAudioDigitalOutUnit::setVolume(float volume) {
    core_->volume.store(volume);
    core_->muted.store(volume == 0);
}

std::shared_ptr<FFAVSyncer> FFAudioDigitalOutUnit::AVSyncer() const {
    std::lock_guard<std::mutex> lock(core_->dataLock);
    return core_->syncer.lock();
}

void FFAudioDigitalOutUnit::setAVSyncer(std::shared_ptr<FFAVSyncer> syncer) {
    std::lock_guard<std::mutex> lock(core_->dataLock);
    core_->syncer = syncer;
}

void FFAudioDigitalOutUnit::clearAudioBuffer() {
    std::lock_guard<std::mutex> lock(core_->dataLock);
    core_->dataQueue.clear();
}

bool FFAudioDigitalOutUnit::isBufferFull() const {
    if (isBufferFull_.load()) return true;
    std::lock_guard<std::mutex> lock(core_->dataLock);
    // With a bufferCount of 16 this turns true at 8 waiting blocks, as 8 * 2 >= 16.
    return core_->dataQueue.blockCount() * 2 >= core_->dataQueue.bufferCount();
}

bool FFAudioDigitalOutUnit::isBufferEmpty() const {
    std::lock_guard<std::mutex> lock(core_->dataLock);
    return core_->dataQueue.isEmpty();
}

int64_t FFAudioDigitalOutUnit::blockSize() const {
    std::lock_guard<std::mutex> lock(core_->dataLock);
    return core_->dataQueue.blockSize();
}

void FFAudioDigitalOutUnit::addAudioData(const uint8_t* bytes, double time, int32_t size) {
    if (!bytes || size <= 0) return;
    std::lock_guard<std::mutex> lock(core_->dataLock);
    auto& queue = core_->dataQueue;
    const int64_t block = queue.blockSize();
    const int64_t pieces = size / block;
    if (pieces >= 2) {
        // With blocks of 6144 bytes, 12288 bytes make two puts with the same time, while 6144
        // bytes make one piece and take the other branch.
        for (int64_t i = 0; i < pieces; ++i) queue.put(bytes + i * block, block, time);
    } else {
        // The queue splits what does not fit into the block being written over the next ones.
        queue.put(bytes, size, time);
    }
}

void FFAudioDigitalOutUnit::renderCycle(Core& core, const platform::AudioTimeStamp& outputTime,
                                        platform::AudioBufferList& output) {
    if (output.mNumberBuffers == 0) return;
    auto& buffer = output.mBuffers[0];
    if (!buffer.mData) return;
    const uint32_t n = buffer.mDataByteSize;
    auto* out = static_cast<uint8_t*>(buffer.mData);
    // Zeroed first, so each early return below leaves silence in the device's buffer.
    std::memset(out, 0, n);
    if (!core.alive.load() || core.mode.load() != static_cast<int64_t>(FFMovieState::playing)) return;
    std::unique_lock<std::mutex> lock(core.dataLock, std::try_to_lock);
    if (!lock.owns_lock()) return;  // the decoding side is queueing: one cycle of silence
    auto& queue = core.dataQueue;
    // The device decides the cycle size, and the queue's block size is made to match it so that
    // one block answers one cycle.
    if (static_cast<int64_t>(n) != queue.blockSize() && !queue.setBlockSize(n)) return;
    double T = 0;
    if (!queue.frontTime(&T)) return;
    auto syncer = core.syncer.lock();
    if (!syncer) return;
    const uint64_t H = outputTime.mHostTime;
    double S = T;
    // A refusal leaves the block queued, to be offered again in the next cycle.
    if (!syncer->shouldOutAudioAt(T, H, &S, core.streamIndex)) return;
    // The clock wants a later start. With blocks at 5.000, 5.032, 5.064 and 5.096 and S at 5.070,
    // the first three are dropped and 5.096 plays.
    if (S != T) {
        while (queue.frontTime(&T) && T < S) queue.dropFront();
        if (!queue.frontTime(&T)) return;
    }
    queue.get(out, &T);
    // Muted, the cycle still takes its block and reports it: the clock goes on (an audio file muted from the start
    // plays instead of waiting for its first report) and the sound comes back in step when the mute goes. The
    // receiver gets silence.
    if (core.muted.load()) std::memset(out, 0, n);
    core.currentTime.store(T);
    syncer->audioDidOutWithAudioTime(T, H, core.streamIndex);
}

FFAudioOut::DigitalUnitFactory makeDigitalOutUnitFactory() {
    return [](AVStream* stream, AudioDevicePtr device) -> std::shared_ptr<FFAudioOutputUnit> {
        // On a null result FFAudioOut::addAudioTrack falls back to an analog unit.
        if (!stream || !device) return nullptr;
        return std::make_shared<FFAudioDigitalOutUnit>(stream, std::move(device));
    };
}

FFAudioOut::DigitalDataSink makeDigitalDataSink() {
    return [](FFAudioOutputUnit& unit, const uint8_t* bytes, double time, int32_t size) {
        if (auto* digital = dynamic_cast<FFAudioDigitalOutUnit*>(&unit)) digital->addAudioData(bytes, time, size);
    };
}

}  // namespace tavren
