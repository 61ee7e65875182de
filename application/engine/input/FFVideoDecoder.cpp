/*
 * Opens a decoder for one video track, feeds it packets in order and passes the pictures on to a
 * weakly held delegate. Opening tries codecs by decode mode and keeps the first that opens; the
 * pictures come back through the codec callbacks at the end and go from there to the owner.
 * Packets and drains run on one serial queue, while a flush or close first raises a reset flag,
 * waits for that queue to empty and only then touches the codec. The codec pointer sits behind a
 * mutex, since the queue and the callers both read it.
 */
#include "application/engine/input/FFVideoDecoder.h"

#include <chrono>
#include <thread>

#include "platform/foundation/NotificationCenter.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tavren {

namespace {
std::mutex mjpegFactoryMutex;
// Callers hold mjpegFactoryMutex while they use the returned reference. The function-local static
// is built on first use, so installing a factory does not depend on static initialisation order.
FFVideoDecoder::MJPEGCodecFactory& mjpegFactory() {
    static FFVideoDecoder::MJPEGCodecFactory factory;
    return factory;
}
void pause10ms() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }
}  // namespace

// Checks the range before the cast: 3 converts, while -1 and 4 give none instead of an enum value
// that no switch case handles.
std::optional<FFVideoDecoder::DecodeMode> FFVideoDecoder::makeDecodeMode(int64_t raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return DecodeMode(raw);
}

void FFVideoDecoder::setMJPEGCodecFactory(MJPEGCodecFactory factory) {
    std::lock_guard<std::mutex> guard(mjpegFactoryMutex);
    mjpegFactory() = std::move(factory);
}

FFVideoDecoder::MJPEGCodecFactory FFVideoDecoder::installedMJPEGCodecFactory() {
    std::lock_guard<std::mutex> guard(mjpegFactoryMutex);
    return mjpegFactory();
}

FFVideoDecoder::FFVideoDecoder(std::shared_ptr<FFTrack> track, std::weak_ptr<FFVideoDecoderDelegate> delegate)
    : delegate(std::move(delegate)),
      track_(std::move(track)),
      decodeQueue_(platform::DispatchQueue::makeSerial("com.tavren.videoDecode")) {}

// The decoder must be owned by a shared_ptr, because opening a codec, decode() and drain() all
// call shared_from_this().
std::shared_ptr<FFVideoDecoder> FFVideoDecoder::make(std::shared_ptr<FFTrack> track,
                                                     std::weak_ptr<FFVideoDecoderDelegate> delegate) {
    return std::shared_ptr<FFVideoDecoder>(new FFVideoDecoder(std::move(track), std::move(delegate)));
}

FFVideoDecoder::~FFVideoDecoder() = default;

// Returns a shared copy, so a codec in use on one thread stays alive when closeCodec() clears the
// member on another.
std::shared_ptr<FFCodec> FFVideoDecoder::codec() const {
    std::lock_guard<std::mutex> guard(codecMutex_);
    return codec_;
}

void FFVideoDecoder::setCodec(std::shared_ptr<FFCodec> codec) {
    std::lock_guard<std::mutex> guard(codecMutex_);
    codec_ = std::move(codec);
}

// AVDISCARD_NONREF drops only frames that no other frame refers to, so the remaining ones still
// decode correctly.
AVDiscard FFVideoDecoder::discardLevel() const { return ignoreSlowMotion_ ? AVDISCARD_NONREF : AVDISCARD_DEFAULT; }

void FFVideoDecoder::setIgnoreSlowMotion(bool ignore) {
    if (ignore == ignoreSlowMotion_) return;
    ignoreSlowMotion_ = ignore;
    // The level goes to both the stream and the open codec. Without a codec, openCodec() applies
    // it to the one it creates.
    track_->stream()->discard = discardLevel();
    if (auto c = codec()) c->setSkipFrame(discardLevel());
}

void FFVideoDecoder::setHdrToneMapping(HDRToneMapping mapping) {
    if (mapping == hdrToneMapping_) return;
    hdrToneMapping_ = mapping;
    // The mapping reaches a session codec only through needsCompatablePixelFormat, which
    // makeVTCodec() sets before open, so an open codec has to be closed and made again.
    if (codec()) {
        closeCodec();
        openCodec();
    }
}

bool FFVideoDecoder::openCodec() {
    std::shared_ptr<FFCodec> opened;
    AVStream* stream = track_->stream();
    if (allowLIBJPEG && stream->codecpar->codec_id == AV_CODEC_ID_MJPEG) {
        // The factory is copied under the lock and called outside it, so a slow open does not
        // block the setter and a factory that reads the installed one does not deadlock.
        MJPEGCodecFactory factory;
        {
            std::lock_guard<std::mutex> guard(mjpegFactoryMutex);
            factory = mjpegFactory();
        }
        if (factory) {
            auto mjpeg = factory(stream, std::weak_ptr<FFVideoCodecDelegate>(shared_from_this()));
            if (mjpeg && mjpeg->open())
                opened = mjpeg;
            else if (mjpeg)
                mjpeg->close();
        }
    }
    if (opened) {
        setCodec(opened);
    } else if (auto created = createCodec()) {
        // The codec is stored before makeInspector() runs, because that method looks at codec() to
        // decide whether an inspector is needed.
        setCodec(created);
        inspector_ = makeInspector();
        stream->discard = discardLevel();
        created->setSkipFrame(discardLevel());
        opened = created;
    }
    updateDolbyVisionMode();
    return opened != nullptr;
}

// Each mode ends in FFmpeg's software decoder, so null means that this last attempt failed too.
// For example, hardwareRetry tries the session codec, then FFmpeg with hardware, then FFmpeg in
// software, while hardware skips the middle step.
std::shared_ptr<FFCodec> FFVideoDecoder::createCodec() {
    switch (decodeMode) {
        case DecodeMode::software: return makeFFmpegCodec(false);
        case DecodeMode::hardware:
            if (auto vt = makeVTCodec()) return vt;
            return makeFFmpegCodec(false);
        case DecodeMode::hardwareRetry:
            if (auto vt = makeVTCodec()) return vt;
            if (auto hw = makeFFmpegCodec(true)) return hw;
            return makeFFmpegCodec(false);
        case DecodeMode::ffmpegHardware:
            if (auto hw = makeFFmpegCodec(true)) return hw;
            return makeFFmpegCodec(false);
    }
    return nullptr;
}

std::shared_ptr<FFCodec> FFVideoDecoder::makeVTCodec() {
    // Gives each newly made session codec one retry of its own; shouldRetry() uses it up, possibly
    // while open() is still running.
    retried = false;
    auto vt = FFVTCodec::make(track_->stream(), std::weak_ptr<FFVTCodecDelegate>(shared_from_this()));
    if (!vt) return nullptr;
    vt->deepColor = deepColor;
    // True for an HDR track mapped to bt709, unless it is Dolby Vision without an HDR-compatible
    // form. Like deepColor, it has to be set before open().
    vt->needsCompatablePixelFormat = track_->isHDR() && hdrToneMapping_ == HDRToneMapping::bt709 &&
                                     (!track_->isDolbyVision() || track_->isHDRCompatableDolbyVision());
    if (!vt->open()) {
        vt->close();
        return nullptr;
    }
    return vt;
}

// A codec that fails to open is closed here, so the caller can go straight on to its next choice.
std::shared_ptr<FFCodec> FFVideoDecoder::makeFFmpegCodec(bool hardware) {
    auto codec = std::make_shared<FFVideoCodec>(track_->stream());
    codec->useHWAccel = hardware;
    codec->delegate = std::weak_ptr<FFVideoCodecDelegate>(shared_from_this());
    if (!codec->open()) {
        codec->close();
        return nullptr;
    }
    return codec;
}

std::shared_ptr<FFDiscordInspector> FFVideoDecoder::makeInspector() {
    if (!std::dynamic_pointer_cast<FFVTCodec>(codec())) return nullptr;
    auto inspector = std::make_shared<FFDiscordInspector>(track_->stream());
    inspector->delegate = std::weak_ptr<FFDiscordInspectorDelegate>(shared_from_this());
    return inspector;
}

// The track's flag follows the codec in use: it is true only when a session codec reports the
// Dolby Vision HEVC type, and false with FFmpeg or no codec. It is set before the notification is
// queued on the main queue, so observers already read the new value.
void FFVideoDecoder::updateDolbyVisionMode() {
    auto vt = std::dynamic_pointer_cast<FFVTCodec>(codec());
    const auto type = vt ? vt->codecType() : std::nullopt;
    track_->setIsDolbyVision(type && *type == platform::kCMVideoCodecType_DolbyVisionHEVC);
    platform::DispatchQueue::main()->async(
        [] { platform::NotificationCenter::defaultCenter().post(DolbyVisionModeDidUpdateNotification); });
}

void FFVideoDecoder::decode(const FFFramePtr& frame, bool synchronously) {
    if (inspector_) inspector_->inspect(*frame);
    // Counted before it is queued, so waitForQueue() cannot see zero while this packet is still
    // pending. The captured self keeps the decoder alive until the item has run.
    decodeQueueCount_.fetch_add(1);
    auto self = shared_from_this();
    auto item = [self, frame, synchronously] {
        self->runDecode(frame, synchronously);
        self->decodeQueueCount_.fetch_sub(1);
    };
    if (synchronously)
        decodeQueue_->sync(item);
    else
        decodeQueue_->async(item);
}

// Holds the decode queue, polling every 10 ms, until the owner has room for the frame. A reset, a
// closed codec or a quitting owner ends the wait and drops the frame; if the owner is gone, the
// wait ends but the frame is still decoded.
void FFVideoDecoder::runDecode(const FFFramePtr& frame, bool synchronously) {
    for (;;) {
        if (!codec() || resetDecoderRequested_.load()) return;
        auto owner = delegate.lock();
        if (!owner || owner->quitRequested() || owner->canDecode(*this, frame)) break;
        pause10ms();
    }
    // Read again, since the codec or the reset flag may have changed between the loop's check and
    // this point.
    auto current = codec();
    if (!current || resetDecoderRequested_.load()) return;
    if (auto owner = delegate.lock(); owner && owner->quitRequested()) return;
    // Stored before decoding, because the codec callbacks pass mode_ on with their pictures.
    mode_.store(frame->mode);
    current->decode(frame, synchronously);
}

// Must not be called from a queued decode: that item's own count drops only after it returns, so
// the wait would never end.
void FFVideoDecoder::waitForQueue() {
    while (decodeQueueCount_.load() > 0) pause10ms();
}

// Makes queued packets return early and ends a wait in runDecode(), which could otherwise last as
// long as the owner has no room.
void FFVideoDecoder::reserveReset() {
    resetDecoderRequested_.store(true);
    if (auto c = codec()) c->reserveReset();
}

void FFVideoDecoder::flush() {
    reserveReset();
    waitForQueue();
    if (auto c = codec()) c->flush();
    if (inspector_) inspector_->reset();
    // Cleared last, so packets queued during the flush are dropped instead of reaching a codec
    // that is being flushed.
    resetDecoderRequested_.store(false);
}

void FFVideoDecoder::closeCodec() {
    reserveReset();
    waitForQueue();
    resetDecoderRequested_.store(false);
    if (auto c = codec()) c->close();
    setCodec(nullptr);
}

void FFVideoDecoder::drain() {
    // On the decode queue, after the packets queued before it: the codec is never used by two threads at once.
    auto self = shared_from_this();
    auto work = [self] {
        if (auto c = self->codec()) c->drain();
    };
    // A sync onto the serial queue from the queue itself would deadlock, so the work runs directly
    // there.
    if (decodeQueue_->isCurrent())
        work();
    else
        decodeQueue_->sync(work);
}

std::optional<VideoDecodeStatus> FFVideoDecoder::videoDecodeStatus() const {
    auto c = codec();
    if (!c) return std::nullopt;
    using S = VideoDecodeStatus;
    if (auto vt = std::dynamic_pointer_cast<FFVTCodec>(c)) {
        S status{S::Engine::videoToolbox, vt->usingHardware() ? S::Acceleration::hardware : S::Acceleration::software,
                 S::Processing::none};
        // The packet processor takes precedence when a codec reports both it and a remuxer.
        if (vt->hasPacketProcessor())
            status.processing = S::Processing::packetProcessor;
        else if (vt->hasRemuxer())
            status.processing = S::Processing::remuxer;
        return status;
    }
    if (auto ff = std::dynamic_pointer_cast<FFVideoCodec>(c))
        return S{S::Engine::ffmpeg, ff->isHardwareAccelerated() ? S::Acceleration::hardware : S::Acceleration::software,
                 S::Processing::none};
    return std::nullopt;  // the MJPEG codec
}

bool FFVideoDecoder::isHardwareAccelerated() const {
    auto c = codec();
    if (auto vt = std::dynamic_pointer_cast<FFVTCodec>(c)) return vt->usingHardware();
    if (auto ff = std::dynamic_pointer_cast<FFVideoCodec>(c)) return ff->isHardwareAccelerated();
    return false;
}

// MARK: - Codec delegate

void FFVideoDecoder::codecDidFail(FFCodec& failed) {
    const auto* ff = dynamic_cast<FFVideoCodec*>(&failed);
    const bool hardware = dynamic_cast<FFVTCodec*>(&failed) != nullptr || (ff && ff->useHWAccel);
    if (!hardware) return;
    failed.reserveReset();
    if (auto owner = delegate.lock()) owner->decoderHardwareDidFail(*this);
}

void FFVideoDecoder::didDecodeFrame(FFCodec& codec, AVFrame* frame, double time) {
    if (auto owner = delegate.lock())
        owner->didDecodeFrame(*this, frame, mode_.load(), codec.ptsToTime(), track_->stream(), time);
    if (auto hook = frameHook.lock())
        if (hook->block) hook->block(time);
}

void FFVideoDecoder::didDecodePixelBuffer(FFCodec& codec, const platform::CVPixelBufferRef& buffer, double time) {
    if (auto owner = delegate.lock())
        owner->didDecodePixelBuffer(*this, buffer, mode_.load(), codec.ptsToTime(), track_->stream(), time);
}

// With no owner left the answer is false, unlike in runDecode(), where a missing owner ends the
// wait.
bool FFVideoDecoder::canOutput(FFVTCodec&, const FFFramePtr& frame) {
    auto owner = delegate.lock();
    return owner ? owner->canDecode(*this, frame) : false;
}

void FFVideoDecoder::didDecode(FFVTCodec&, const FFFramePtr& frame, const platform::CVPixelBufferRef& buffer,
                               bool flag) {
    if (auto owner = delegate.lock()) owner->didDecodeVTFrame(*this, frame, buffer, flag);
    if (auto hook = frameHook.lock())
        if (hook->block && frame->ptsToTime) hook->block(frame->ptsToTime->getTimeWithPts(frame->pts));
}

FFFramePtr FFVideoDecoder::probeFrame() {
    auto owner = delegate.lock();
    return owner ? owner->probeFrame() : nullptr;
}

// The atomic exchange grants exactly one retry per session codec: the first call in hardwareRetry
// mode returns true, later ones false until makeVTCodec() clears the flag.
bool FFVideoDecoder::shouldRetry(FFVTCodec&) {
    if (decodeMode != DecodeMode::hardwareRetry) return false;
    bool expected = false;
    return retried.compare_exchange_strong(expected, true);
}

void FFVideoDecoder::inspectorDidFindDiscord(FFDiscordInspector&) {
    if (auto owner = delegate.lock()) owner->decoderDidFindDiscord(*this);
}

}  // namespace tavren
