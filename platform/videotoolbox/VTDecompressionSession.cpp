/*
 * Decodes H.264, HEVC, VP9 and AV1 samples into pixel buffers with libavcodec, on a VAAPI device
 * or on one the caller passes in. Creation asks the device about the codec, checks the
 * configuration record, opens the decoder and starts the session's own thread. Submitting calls
 * check and copy the sample, give it a rising ticket and queue it; the thread runs the jobs in
 * ticket order, copies pictures into pooled buffers and calls the output callback. A ticket is
 * complete once its job has run, and that is what synchronous decodes and waits block on. Decoder
 * state belongs to the session thread, while the queue, the counters and the flags are shared
 * under one mutex. The thread holds a reference to the session until invalidation ends it.
 */
#include "platform/videotoolbox/VTDecompressionSession.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/videotoolbox/PixelBufferFrames.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace platform {

namespace {

// MARK: - Strict input

uint32_t vtReadBig(const uint8_t* p, int n) {
    // The first byte ends up highest: 01 02 with n = 2 gives 0x0102 = 258. The caller must have
    // checked that n bytes are there, and n may be at most 4 for the value to fit.
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Walks `count` 16-bit length-prefixed units from `pos`; false when one runs past the end.
bool vtSkipUnits(const CFData& d, size_t& pos, int count, int* firstType = nullptr, bool hevc = false) {
    // On success `pos` stands just behind the last unit, where the caller reads on. With count 1,
    // the bytes 00 02 67 42 at position 6 give length 2 and leave `pos` at 10. A zero-length unit
    // counts as malformed.
    for (int i = 0; i < count; ++i) {
        if (pos + 2 > d.size()) return false;
        const size_t length = vtReadBig(&d[pos], 2);
        pos += 2;
        if (length == 0 || pos + length > d.size()) return false;
        if (firstType && i == 0) *firstType = hevc ? (d[pos] >> 1) & 0x3F : d[pos] & 0x1F;
        pos += length;
    }
    return true;
}

// Structure is checked before the profile, so a malformed record answers bad data whatever profile
// it names. Bytes behind the last PPS are not looked at.
OSStatus vtCheckAvcC(const CFData* record) {
    if (!record || record->size() < 7 || (*record)[0] != 1) return kVTVideoDecoderBadDataErr;
    const CFData& d = *record;
    // The record stores the length size minus one in the low two bits: 0xFF gives 3 + 1 = 4. The
    // stored value 2 would mean 3-byte lengths, which are refused.
    const int lengthSize = (d[4] & 3) + 1;
    if (lengthSize == 3) return kVTVideoDecoderBadDataErr;
    size_t pos = 6;
    const int spsCount = d[5] & 0x1F;
    if (spsCount == 0 || !vtSkipUnits(d, pos, spsCount)) return kVTVideoDecoderBadDataErr;
    // The PPS count is a byte of its own behind the SPS units, so a record that ends there must be
    // refused before the read.
    if (pos >= d.size()) return kVTVideoDecoderBadDataErr;
    const int ppsCount = d[pos++];
    if (ppsCount == 0 || !vtSkipUnits(d, pos, ppsCount)) return kVTVideoDecoderBadDataErr;
    // Baseline, Main and High (8-bit 4:2:0); High 10, 4:2:2 and 4:4:4 profiles are not decoded in hardware.
    const int profile = d[1];
    if (profile != 66 && profile != 77 && profile != 100) return kVTVideoDecoderUnsupportedDataFormatErr;
    return 0;
}

// As with avcC, structure comes first and the profile last. The record must hold at least one VPS,
// SPS and PPS; arrays of other unit types are walked and otherwise ignored.
OSStatus vtCheckHvcC(const CFData* record) {
    if (!record || record->size() < 23 || (*record)[0] != 1) return kVTVideoDecoderBadDataErr;
    const CFData& d = *record;
    if ((d[21] & 3) == 2) return kVTVideoDecoderBadDataErr;  // a 3-byte length
    // 23 fixed bytes, the last of them the number of arrays, come before the arrays. Each array is
    // a type byte, a 16-bit unit count and then the length-prefixed units.
    size_t pos = 23;
    bool vps = false, sps = false, pps = false;
    for (int a = 0, arrays = d[22]; a < arrays; ++a) {
        if (pos + 3 > d.size()) return kVTVideoDecoderBadDataErr;
        const int type = d[pos] & 0x3F;
        const int count = int(vtReadBig(&d[pos + 1], 2));
        pos += 3;
        if (!vtSkipUnits(d, pos, count)) return kVTVideoDecoderBadDataErr;
        // An array that announces a type but holds no units does not count as having the parameter
        // set.
        vps |= type == 32 && count > 0;
        sps |= type == 33 && count > 0;
        pps |= type == 34 && count > 0;
    }
    if (!vps || !sps || !pps) return kVTVideoDecoderBadDataErr;
    // Main and Main 10, 4:2:0, at most 10 bits.
    const int profile = d[1] & 0x1F;
    const int chroma = d[16] & 3;
    // Depths are stored minus 8 in three bits, so a stored 2 means 10 bits and a stored 4 means
    // 12, which is refused below.
    const int lumaDepth = (d[17] & 7) + 8, chromaDepth = (d[18] & 7) + 8;
    if ((profile != 1 && profile != 2) || chroma != 1 || lumaDepth > 10 || chromaDepth > 10)
        return kVTVideoDecoderUnsupportedDataFormatErr;
    return 0;
}

// The record starts with a version byte and three flag bytes, so the profile is at offset 4. Byte
// 6 packs depth (4 bits), chroma subsampling (3 bits) and the range flag: 0x82 gives depth 8 and
// chroma 1. Chroma 0 and 1 are both 4:2:0 and differ only in sample position.
OSStatus vtCheckVpcC(const CFData* record) {
    if (!record || record->size() < 12 || (*record)[0] != 1) return kVTVideoDecoderBadDataErr;
    const CFData& d = *record;
    const int profile = d[4];
    const int depth = d[6] >> 4;
    const int chroma = (d[6] >> 1) & 7;
    if ((profile != 0 && profile != 2) || chroma > 1 || (depth != 8 && depth != 10))
        return kVTVideoDecoderUnsupportedDataFormatErr;
    return 0;
}

// The first byte must be 0x81: the marker bit and version 1. In byte 2 both subsampling bits set
// with the monochrome bit clear, as in 0x0C, mean 4:2:0. The bit depth flags are not examined
// here.
OSStatus vtCheckAv1C(const CFData* record) {
    if (!record || record->size() < 4 || ((*record)[0] & 0x80) == 0 || ((*record)[0] & 0x7F) != 1)
        return kVTVideoDecoderBadDataErr;
    const CFData& d = *record;
    const int profile = d[1] >> 5;
    const bool mono = (d[2] & 0x10) != 0;
    const bool subX = (d[2] & 0x08) != 0, subY = (d[2] & 0x04) != 0;
    if (profile != 0 || mono || !subX || !subY) return kVTVideoDecoderUnsupportedDataFormatErr;
    return 0;
}

// Dolby Vision HEVC goes to the ordinary HEVC decoder. AV_CODEC_ID_NONE is the answer
// VTCheckFormatDescription uses to refuse a type, so a new codec needs an entry here, in
// vtConfigurationAtom and in the checks.
AVCodecID vtCodecIdOf(CMVideoCodecType type) {
    if (type == kCMVideoCodecType_H264) return AV_CODEC_ID_H264;
    if (type == kCMVideoCodecType_HEVC || type == kCMVideoCodecType_DolbyVisionHEVC) return AV_CODEC_ID_HEVC;
    if (type == kCMVideoCodecType_VP9) return AV_CODEC_ID_VP9;
    if (type == kCMVideoCodecType_AV1) return AV_CODEC_ID_AV1;
    return AV_CODEC_ID_NONE;
}

// Null when the codec is unknown; the record checks turn a null atom into
// kVTVideoDecoderBadDataErr.
const CFData* vtConfigurationAtom(const CMFormatDescription& d) {
    const OSType t = d.mediaSubType();
    if (t == kCMVideoCodecType_H264) return d.extensionAtom("avcC");
    if (t == kCMVideoCodecType_HEVC || t == kCMVideoCodecType_DolbyVisionHEVC) return d.extensionAtom("hvcC");
    if (t == kCMVideoCodecType_VP9) return d.extensionAtom("vpcC");
    if (t == kCMVideoCodecType_AV1) return d.extensionAtom("av1C");
    return nullptr;
}

// The NAL length size of an H.264/HEVC description (0 for other codecs).
int vtNALLengthSize(const CMFormatDescription& d) {
    // Dereferences the atom without a test, so the description must have passed
    // VTCheckFormatDescription first. A result of 0 switches off the tiling check in decode.
    const OSType t = d.mediaSubType();
    if (t == kCMVideoCodecType_H264) return (d.extensionAtom("avcC")->at(4) & 3) + 1;
    if (t == kCMVideoCodecType_HEVC || t == kCMVideoCodecType_DolbyVisionHEVC)
        return (d.extensionAtom("hvcC")->at(21) & 3) + 1;
    return 0;
}

// Whether the sample is NAL units of the given length size that tile it exactly, each with a clear forbidden bit.
bool vtSampleTiles(const uint8_t* data, size_t size, int n) {
    // With n = 4, the six bytes 00 00 00 02 65 88 tile: `pos` goes to 4, the length is 2 and `pos`
    // ends at 6. A seventh byte would fail, having no room for another length.
    if (size == 0) return false;
    size_t pos = 0;
    while (pos < size) {
        if (pos + size_t(n) > size) return false;
        const size_t length = vtReadBig(data + pos, n);
        pos += size_t(n);
        // Compared with the bytes that remain instead of adding to `pos`, so a huge length cannot
        // overflow the sum. It also guarantees that data[pos] below exists.
        if (length == 0 || length > size - pos) return false;
        if (data[pos] & 0x80) return false;
        pos += length;
    }
    return true;
}

// MARK: - The system device

class VAAPIDecoderDevice final : public VTDecoderDevice {
public:
    // Takes over the caller's reference to the device context; the destructor releases it.
    explicit VAAPIDecoderDevice(AVBufferRef* device) : device_(device) {}
    ~VAAPIDecoderDevice() override { av_buffer_unref(&device_); }
    bool isHardware() const override { return true; }
    // Walks libavcodec's list of hardware configurations, which ends with null, until one works
    // with a VAAPI device context. The second argument makes no difference here, as this device is
    // hardware in any case.
    OSStatus willCreateSession(CMVideoCodecType type, bool) override {
        const AVCodec* decoder = avcodec_find_decoder(vtCodecIdOf(type));
        if (!decoder) return kVTCouldNotFindVideoDecoderErr;
        for (int i = 0;; ++i) {
            const AVCodecHWConfig* config = avcodec_get_hw_config(decoder, i);
            if (!config) return kVTCouldNotFindVideoDecoderErr;
            if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) &&
                config->device_type == AV_HWDEVICE_TYPE_VAAPI)
                return 0;
        }
    }
    // The codec context gets a reference of its own and drops it when it is freed, so the device's
    // own reference is untouched.
    bool attach(AVCodecContext* context, const AVCodec*) override {
        context->hw_device_ctx = av_buffer_ref(device_);
        return context->hw_device_ctx != nullptr;
    }

private:
    AVBufferRef* device_;
};

// Guards the probe result kept in VTCopySystemDecoderDevice.
std::mutex vtSystemDeviceMutex;

}  // namespace

// MARK: - The session

struct VTDecodeJob {
    AVPacket* packet = nullptr;  // null: a push-out of held-back pictures, or only a mark to wait for
    void* refCon = nullptr;
    // Tickets start at 1, which leaves 0 free to mean "not queued" in mark.
    uint64_t ticket = 0;
    // Looked at only when `packet` is null.
    bool pushOut = false;
};

// Opens the default VAAPI device once per process and shares it between sessions. A failed probe
// is remembered too, so later calls answer the error without trying again. `out` may be null to
// ask only whether there is a device.
OSStatus VTCopySystemDecoderDevice(VTDecoderDeviceRef* out) {
    static bool probed = false;
    static VTDecoderDeviceRef device;
    std::lock_guard<std::mutex> guard(vtSystemDeviceMutex);
    if (!probed) {
        probed = true;
        AVBufferRef* context = nullptr;
        if (av_hwdevice_ctx_create(&context, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) >= 0 && context)
            device = std::make_shared<VAAPIDecoderDevice>(context);
    }
    if (!device) return kVTCouldNotFindVideoDecoderErr;
    if (out) *out = device;
    return 0;
}

// Refuses unknown codecs first, then sizes outside 1 to 8192 in either direction, then the codec's
// record. The last return is reached only for AV1, since the other known codecs have returned by
// then.
OSStatus VTCheckFormatDescription(const CMFormatDescription& description) {
    const OSType t = description.mediaSubType();
    if (vtCodecIdOf(t) == AV_CODEC_ID_NONE) return kVTCouldNotFindVideoDecoderErr;
    const CMVideoDimensions size = description.dimensions();
    if (size.width <= 0 || size.height <= 0 || size.width > 8192 || size.height > 8192)
        return kVTVideoDecoderUnsupportedDataFormatErr;
    const CFData* atom = vtConfigurationAtom(description);
    if (t == kCMVideoCodecType_H264) return vtCheckAvcC(atom);
    if (t == kCMVideoCodecType_HEVC || t == kCMVideoCodecType_DolbyVisionHEVC) return vtCheckHvcC(atom);
    if (t == kCMVideoCodecType_VP9) return vtCheckVpcC(atom);
    return vtCheckAv1C(atom);
}

// Must be owned by a shared_ptr, as open hands the thread a reference through shared_from_this.
// Call open once and use the session only if it answered 0. That reference keeps the session alive
// after the caller drops its own, so invalidate is needed to end the thread and release
// everything.
class VTDecompressionSession : public std::enable_shared_from_this<VTDecompressionSession> {
public:
    // nalLengthSize_ is computed from format_ and not from the parameter, which has been moved
    // from by then. This relies on format_ being declared before nalLengthSize_.
    VTDecompressionSession(CMFormatDescriptionRef format, VTDecompressionOutputCallbackRecord callback,
                           VTDecoderDeviceRef device, OSType requestedFormat)
        : format_(std::move(format)), callback_(callback), device_(std::move(device)),
          requestedFormat_(requestedFormat), nalLengthSize_(vtNALLengthSize(*format_)) {}

    // The thread's reference is gone when this runs, so no lock is needed. The free functions
    // accept null, which covers a session whose open failed halfway.
    ~VTDecompressionSession() {
        for (auto& job : jobs_) av_packet_free(&job.packet);
        sws_freeContext(scaler_);
        av_frame_free(&frame_);
        av_frame_free(&transfer_);
        avcodec_free_context(&context_);
    }

    // Every failure returns before the thread starts, so a session that did not open can simply be
    // dropped.
    OSStatus open() {
        const AVCodec* decoder = avcodec_find_decoder(vtCodecIdOf(format_->mediaSubType()));
        if (!decoder) return kVTCouldNotFindVideoDecoderErr;
        context_ = avcodec_alloc_context3(decoder);
        frame_ = av_frame_alloc();
        transfer_ = av_frame_alloc();
        if (!context_ || !frame_ || !transfer_) return kVTAllocationFailedErr;
        context_->width = format_->dimensions().width;
        context_->height = format_->dimensions().height;
        // Frame threading in libavcodec would hold pictures back by about one for each extra
        // thread.
        context_->thread_count = 1;
        if (const CFData* atom = vtConfigurationAtom(*format_);
            atom && format_->mediaSubType() != kCMVideoCodecType_VP9) {
            // Allocated with libavutil because avcodec_free_context frees it. The zeroed padding
            // is required, since bitstream readers may read past the end of the data.
            context_->extradata = static_cast<uint8_t*>(av_mallocz(atom->size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!context_->extradata) return kVTAllocationFailedErr;
            std::memcpy(context_->extradata, atom->data(), atom->size());
            context_->extradata_size = int(atom->size());
        }
        // Has to come before avcodec_open2, as the device context must be set when the decoder
        // opens.
        if (!device_->attach(context_, decoder)) return kVTCouldNotFindVideoDecoderErr;
        if (avcodec_open2(context_, decoder, nullptr) < 0) return kVTVideoDecoderUnsupportedDataFormatErr;
        std::lock_guard<std::mutex> guard(mutex_);  // the thread starts once threadId_ is set
        thread_ = std::thread([self = shared_from_this()] { self->run(); });
        threadId_ = thread_.get_id();
        return 0;
    }

    // Checks run on the caller's thread, so a sample refused here gets a status and no callback.
    // Once a sample is queued, decoding errors go to the callback alone: a synchronous call
    // answers 0 when its job has run, even if the sample failed or the decoder still holds the
    // picture back.
    OSStatus decode(const CMSampleBufferRef& sample, uint32_t flags, void* refCon, uint32_t* infoOut) {
        if (infoOut) *infoOut = 0;
        if (!sample || !sample->dataBuffer()) return kVTParameterErr;
        const CMBlockBufferRef& block = sample->dataBuffer();
        const uint8_t* data = block->dataPointer();
        const size_t size = block->dataLength();
        // The packet size is an int and libavcodec adds padding behind it, so the limit leaves
        // room for both.
        if (!data || size == 0 || size > size_t(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
            return kVTVideoDecoderBadDataErr;
        if (nalLengthSize_ > 0 && !vtSampleTiles(data, size, nalLengthSize_)) return kVTVideoDecoderBadDataErr;
        AVPacket* packet = av_packet_alloc();
        if (!packet || av_new_packet(packet, int(size)) < 0) {
            av_packet_free(&packet);
            return kVTAllocationFailedErr;
        }
        // The packet owns a copy, so the sample's memory need not outlive this call.
        std::memcpy(packet->data, data, size);
        uint64_t ticket;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (invalid_) {
                av_packet_free(&packet);
                return kVTInvalidSessionErr;
            }
            // Number and queue position are taken under one lock, so queue order is ticket order.
            // waitFor depends on that.
            ticket = ++issued_;
            // libavcodec carries the pts from packet to picture, also when pictures come out in
            // another order than they went in. receiveAll uses it to find the sample's refCon.
            packet->pts = int64_t(ticket);
            jobs_.push_back({packet, refCon, ticket});
        }
        wake_.notify_all();
        if (flags & kVTDecodeFrame_EnableAsynchronousDecompression) {
            if (infoOut) *infoOut |= kVTDecodeInfo_Asynchronous;
            return 0;
        }
        return waitFor(ticket);
    }

    // Queues a job that does nothing and waits for it. Jobs run in order, so every sample queued
    // earlier has been through the decoder by then. Pictures the decoder holds back stay there;
    // finishDelayedFrames brings those out.
    OSStatus waitForAsynchronousFrames() {
        const uint64_t ticket = mark(false);
        return ticket ? waitFor(ticket) : kVTInvalidSessionErr;
    }

    // Only queues the push-out and returns. To know that its callbacks have run, wait for
    // asynchronous frames afterwards.
    OSStatus finishDelayedFrames() { return mark(true) ? 0 : kVTInvalidSessionErr; }

    void invalidate() {
        // Lets one caller at a time join the thread; the next one finds it no longer joinable and
        // returns.
        std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
        std::deque<VTDecodeJob> dropped;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            invalid_ = true;
            // Queued samples are dropped without a callback. Swapping them out lets the packets be
            // freed outside the lock.
            dropped.swap(jobs_);
        }
        // Both conditions are needed: the session thread sleeps on wake_, callers in waitFor on
        // done_, and each must see invalid_.
        wake_.notify_all();
        done_.notify_all();
        for (auto& job : dropped) av_packet_free(&job.packet);
        if (!thread_.joinable()) return;
        // A thread cannot join itself. Detaching works because the thread's reference keeps the
        // session alive until run returns, and deliver makes no further callbacks once invalid_ is
        // set.
        if (threadId_ == std::this_thread::get_id())
            thread_.detach();  // inside a callback: the thread ends when the callback returns
        else
            thread_.join();
    }

    bool usingHardware() const { return device_->isHardware(); }
    void setPropagateHDR(bool on) {
        std::lock_guard<std::mutex> guard(mutex_);
        propagateHDR_ = on;
    }

private:
    // Queues a job without a sample; its ticket, 0 on an invalid session.
    uint64_t mark(bool pushOut) {
        uint64_t ticket;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (invalid_) return 0;
            ticket = ++issued_;
            jobs_.push_back({nullptr, nullptr, ticket, pushOut});
        }
        wake_.notify_all();
        return ticket;
    }

    OSStatus waitFor(uint64_t ticket) {
        // Waiting on the session thread would block the only thread that can complete the ticket.
        if (std::this_thread::get_id() == threadId_) return kVTParameterErr;  // from a callback
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return invalid_ || completed_ >= ticket; });
        // Completion is tested again and wins over invalidation: a ticket whose job finished
        // before the session was invalidated still answers 0.
        return completed_ >= ticket ? 0 : kVTInvalidSessionErr;
    }

    // The session thread's loop. mutex_ is held only to take a job and to record its completion,
    // never while decoding or inside the callback, so a callback may queue more samples.
    void run() {
        for (;;) {
            VTDecodeJob job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return invalid_ || !jobs_.empty(); });
                // Tested before the queue, so invalidation stops the loop even when jobs remain.
                if (invalid_) return;
                job = jobs_.front();
                jobs_.pop_front();
            }
            if (job.packet)
                decodeOne(job);
            else if (job.pushOut)
                pushOut();
            {
                std::lock_guard<std::mutex> guard(mutex_);
                // Set after the job's callbacks have returned, so a waiter that wakes knows they
                // are done. A plain mark does nothing but reach this step.
                completed_ = job.ticket;
            }
            done_.notify_all();
        }
    }

    bool stillValid() {
        std::lock_guard<std::mutex> guard(mutex_);
        return !invalid_;
    }

    void deliver(void* refCon, OSStatus status, const CVPixelBufferRef& image, int64_t pts) {
        // The lock is released before the callback is called, so the callback may use the session.
        // A callback already running when the session is invalidated is not interrupted.
        if (!callback_.decompressionOutputCallback || !stillValid()) return;
        // A negative pts stands for "no time"; decodeOne passes -1 for a packet the decoder
        // refused.
        const CMTime time = pts >= 0 ? CMTimeMake(pts, 1) : kCMTimeInvalid;
        callback_.decompressionOutputCallback(callback_.decompressionOutputRefCon, refCon, status, 0, image, time,
                                              kCMTimeInvalid);
    }

    void decodeOne(VTDecodeJob& job) {
        // Noted before the packet is sent, as its picture may come out in the receiveAll that
        // follows.
        pending_[job.ticket] = job.refCon;
        const int sent = avcodec_send_packet(context_, job.packet);
        av_packet_free(&job.packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            // Taken out again because the failure is reported right here; otherwise pushOut would
            // report the same sample a second time.
            pending_.erase(job.ticket);
            deliver(job.refCon, kVTVideoDecoderBadDataErr, nullptr, -1);
            return;
        }
        receiveAll();
    }

    void receiveAll() {
        // A packet may yield no picture or several, so the decoder is read until it has nothing
        // more to give.
        for (;;) {
            const int got = avcodec_receive_frame(context_, frame_);
            if (got < 0) return;
            const int64_t ticket = frame_->pts;
            auto it = pending_.find(uint64_t(ticket));
            void* refCon = it == pending_.end() ? nullptr : it->second;
            if (it != pending_.end()) pending_.erase(it);
            // The device is given the picture's index, counted from 0 over the whole session. Its
            // answer can replace the status or withhold the image, in which case the copy is
            // skipped.
            const VTDecoderDevice::Outcome outcome = device_->outcome(decoded_++);
            CVPixelBufferRef image;
            OSStatus status = outcome.status;
            if (outcome.image && status == 0) {
                status = copyPicture(frame_, &image);
                if (status != 0) image.reset();
            }
            // The copy is finished, so the decoder's surface is released before the callback,
            // however long that takes.
            av_frame_unref(frame_);
            if (it == pending_.end() && !refCon) continue;  // a picture of no accepted sample
            deliver(refCon, status, image, ticket);
        }
    }

    void pushOut() {
        // A null packet puts the decoder into draining, and it then gives out the pictures it held
        // back for reordering.
        if (avcodec_send_packet(context_, nullptr) >= 0) receiveAll();
        // A drained decoder accepts no more packets until it is flushed, so without this the
        // session could not go on after a push-out.
        avcodec_flush_buffers(context_);
        // Samples that gave no picture are reported, so every accepted sample has had its callback.
        auto left = std::move(pending_);
        // A moved-from map has no guaranteed content, so it is emptied explicitly.
        pending_.clear();
        // The map is ordered by ticket, so these reports come in submission order.
        for (auto& [ticket, refCon] : left) deliver(refCon, kVTVideoDecoderBadDataErr, nullptr, int64_t(ticket));
    }

    // The format asked for at creation wins. Otherwise depth and range come from the picture: more
    // than 8 bits selects the 10-bit format, and an unspecified range counts as video range.
    OSType outputFormatOf(const AVFrame* frame) const {
        if (requestedFormat_) return requestedFormat_;
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
        const bool full = frame->color_range == AVCOL_RANGE_JPEG;
        if (d && d->comp[0].depth > 8)
            return full ? kCVPixelFormatType_420YpCbCr10BiPlanarFullRange
                        : kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange;
        return full ? kCVPixelFormatType_420YpCbCr8BiPlanarFullRange : kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    }

    OSStatus copyPicture(AVFrame* decoded, CVPixelBufferRef* out) {
        AVFrame* source = decoded;
        // The picture is in device memory and must be brought into system memory first. transfer_
        // is emptied so that libavutil allocates it anew in a format it picks.
        if (decoded->hw_frames_ctx) {
            av_frame_unref(transfer_);
            if (av_hwframe_transfer_data(transfer_, decoded, 0) < 0) return kVTVideoDecoderMalfunctionErr;
            // The transfer moves only the pixels. Colour range and side data, which outputFormatOf
            // and attachHDR read, have to be copied separately.
            av_frame_copy_props(transfer_, decoded);
            source = transfer_;
        }
        // Asked of the transferred frame, since a hardware frame's own format describes the
        // surface and not the samples in it.
        const OSType format = outputFormatOf(source);
        const int w = source->width, h = source->height;
        if (w <= 0 || h <= 0) return kVTVideoDecoderBadDataErr;
        // The size or depth can change in mid-stream, so the pool is compared with each picture
        // and made again when it no longer fits.
        if (!pool_ || pool_->width() != w || pool_->height() != h || pool_->pixelFormat() != format) {
            CFDictionary attributes{{kCVPixelBufferPixelFormatTypeKey, CFValue(int64_t(format))},
                                    {kCVPixelBufferWidthKey, CFValue(w)},
                                    {kCVPixelBufferHeightKey, CFValue(h)}};
            CFDictionary poolAttributes{{kCVPixelBufferPoolMinimumBufferCountKey, CFValue(4)}};
            pool_.reset();
            if (CVPixelBufferPool::create(&poolAttributes, attributes, &pool_) != kCVReturnSuccess)
                return kVTAllocationFailedErr;
        }
        CVPixelBufferRef buffer;
        if (pool_->createPixelBuffer(&buffer) != kCVReturnSuccess || !buffer) return kVTAllocationFailedErr;
        const AVPixelFormat from = AVPixelFormat(source->format);
        if (format == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange ||
            format == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange) {
            // Only these layouts can be copied directly into two 8-bit planes. Others, such as a
            // 10-bit picture when 8-bit output was requested, go through the scaler.
            if (from != AV_PIX_FMT_YUV420P && from != AV_PIX_FMT_YUVJ420P && from != AV_PIX_FMT_NV12)
                return convert(source, buffer, out);
            copyPlane(source->data[0], source->linesize[0], buffer->baseAddressOfPlane(0),
                      buffer->bytesPerRowOfPlane(0), w, h);
            // Chroma size rounds up so that an odd edge keeps its samples: height 1081 gives 541
            // chroma rows. The same holds for the 10-bit branch.
            const int cw = (w + 1) / 2, ch = (h + 1) / 2;
            for (int y = 0; y < ch; ++y) {
                uint8_t* dst = buffer->baseAddressOfPlane(1) + size_t(y) * buffer->bytesPerRowOfPlane(1);
                if (from == AV_PIX_FMT_NV12) {
                    // Already interleaved, so a row is copied whole: a U and a V byte for each of
                    // the `cw` positions.
                    std::memcpy(dst, source->data[1] + size_t(y) * source->linesize[1], size_t(cw) * 2);
                    continue;
                }
                const uint8_t* u = source->data[1] + size_t(y) * source->linesize[1];
                const uint8_t* v = source->data[2] + size_t(y) * source->linesize[2];
                // Three planes become two: U goes to the even bytes and V to the odd ones.
                for (int x = 0; x < cw; ++x) {
                    dst[2 * x] = u[x];
                    dst[2 * x + 1] = v[x];
                }
            }
        } else if ((format == kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange ||
                    format == kCVPixelFormatType_420YpCbCr10BiPlanarFullRange) &&
                   from == AV_PIX_FMT_YUV420P10LE) {
            for (int y = 0; y < h; ++y) {
                auto* dst = reinterpret_cast<uint16_t*>(buffer->baseAddressOfPlane(0) +
                                                        size_t(y) * buffer->bytesPerRowOfPlane(0));
                auto* src = reinterpret_cast<const uint16_t*>(source->data[0] + size_t(y) * source->linesize[0]);
                // The source keeps its 10 bits at the bottom of each 16-bit word and the output
                // format wants them at the top: 64 becomes 4096 and 1023 becomes 0xFFC0.
                for (int x = 0; x < w; ++x) dst[x] = uint16_t(src[x] << 6);
            }
            const int cw = (w + 1) / 2, ch = (h + 1) / 2;
            for (int y = 0; y < ch; ++y) {
                auto* dst = reinterpret_cast<uint16_t*>(buffer->baseAddressOfPlane(1) +
                                                        size_t(y) * buffer->bytesPerRowOfPlane(1));
                auto* u = reinterpret_cast<const uint16_t*>(source->data[1] + size_t(y) * source->linesize[1]);
                auto* v = reinterpret_cast<const uint16_t*>(source->data[2] + size_t(y) * source->linesize[2]);
                for (int x = 0; x < cw; ++x) {
                    dst[2 * x] = uint16_t(u[x] << 6);
                    dst[2 * x + 1] = uint16_t(v[x] << 6);
                }
            }
        } else {
            return convert(source, buffer, out);
        }
        tag(buffer);
        attachHDR(source, buffer);
        *out = std::move(buffer);
        return 0;
    }

    // The picture's HDR metadata in the SEI layout (big-endian): mastering display colour volume (G, B, R primaries
    // and white point in 0.00002 units, luminance in 0.0001 cd/m²) and content light level (MaxCLL, MaxFALL).
    void attachHDR(const AVFrame* frame, const CVPixelBufferRef& buffer) {
        {
            // VTSessionSetProperty may change the flag from another thread, so it is read under
            // the lock, once for each picture.
            std::lock_guard<std::mutex> guard(mutex_);
            if (!propagateHDR_) return;
        }
        // Writes the highest byte first: 35400 in two bytes becomes 8A 48.
        auto put = [](CFData& d, uint32_t v, int bytes) {
            for (int i = bytes - 1; i >= 0; --i) d.push_back(uint8_t(v >> (8 * i)));
        };
        // Scales a rational and rounds to the nearest integer: 0.708 at scale 50000 gives 35400.
        // Negative values and a zero denominator give 0.
        auto units = [](AVRational r, int scale) {
            return r.den ? uint32_t(std::max(0.0, double(r.num) * scale / double(r.den) + 0.5)) : 0u;
        };
        if (const AVFrameSideData* side = av_frame_get_side_data(frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA)) {
            const auto* m = reinterpret_cast<const AVMasteringDisplayMetadata*>(side->data);
            // The layout has no way to leave a part out, so nothing is attached unless both
            // primaries and luminance are known.
            if (m->has_primaries && m->has_luminance) {
                CFData d;
                // libavutil stores the primaries as R, G, B, hence the index order 1, 2, 0. With
                // white point and luminance the result is 12 + 4 + 8 = 24 bytes.
                for (int c : {1, 2, 0})  // G, B, R
                    for (int xy = 0; xy < 2; ++xy) put(d, units(m->display_primaries[c][xy], 50000), 2);
                put(d, units(m->white_point[0], 50000), 2);
                put(d, units(m->white_point[1], 50000), 2);
                put(d, units(m->max_luminance, 10000), 4);
                put(d, units(m->min_luminance, 10000), 4);
                buffer->setAttachment(kCVImageBufferMasteringDisplayColorVolumeKey, CFValue(d),
                                      kCVAttachmentMode_ShouldPropagate);
            }
        }
        if (const AVFrameSideData* side = av_frame_get_side_data(frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL)) {
            const auto* l = reinterpret_cast<const AVContentLightMetadata*>(side->data);
            CFData d;
            // Capped so that a larger value saturates instead of losing its high bits: 70000 is
            // written as 65535.
            put(d, std::min<unsigned>(l->MaxCLL, 0xFFFF), 2);
            put(d, std::min<unsigned>(l->MaxFALL, 0xFFFF), 2);
            buffer->setAttachment(kCVImageBufferContentLightLevelInfoKey, CFValue(d), kCVAttachmentMode_ShouldPropagate);
        }
    }

    static void copyPlane(const uint8_t* src, int srcStride, uint8_t* dst, size_t dstStride, int width, int height) {
        // Copied row by row because the strides may differ; padding at the end of the destination
        // rows is left alone.
        for (int y = 0; y < height; ++y)
            std::memcpy(dst + size_t(y) * dstStride, src + size_t(y) * srcStride, size_t(width));
    }

    // The general path for layouts copyPicture cannot copy itself. It tags the buffer and attaches
    // HDR metadata on its own, since copyPicture returns straight after it.
    OSStatus convert(const AVFrame* source, const CVPixelBufferRef& buffer, CVPixelBufferRef* out) {
        const int to = avPixelFormatOfCV(buffer->pixelFormatType());
        if (to < 0) return kVTVideoDecoderUnsupportedDataFormatErr;
        // Keeps the context while size and formats stay the same. When they change, the old one is
        // freed and replaced, so the result must be stored back in scaler_.
        scaler_ = sws_getCachedContext(scaler_, source->width, source->height, AVPixelFormat(source->format),
                                       buffer->width(), buffer->height(), AVPixelFormat(to), SWS_BICUBIC, nullptr,
                                       nullptr, nullptr);
        if (!scaler_) return kVTVideoDecoderUnsupportedDataFormatErr;
        uint8_t* planes[4];
        int strides[4];
        planesOf(*buffer, planes, strides);
        sws_scale(scaler_, source->data, source->linesize, 0, source->height, planes, strides);
        tag(buffer);
        attachHDR(source, buffer);
        *out = buffer;
        return 0;
    }

    // The description's colour tags travel with every picture.
    void tag(const CVPixelBufferRef& buffer) const {
        // A tag the description lacks is skipped rather than given a default.
        for (const std::string* key : {&kCMFormatDescriptionExtension_ColorPrimaries,
                                       &kCMFormatDescriptionExtension_TransferFunction,
                                       &kCMFormatDescriptionExtension_YCbCrMatrix})
            if (const CFValue* value = format_->extension(*key))
                buffer->setAttachment(*key, *value, kCVAttachmentMode_ShouldPropagate);
    }

    const CMFormatDescriptionRef format_;
    const VTDecompressionOutputCallbackRecord callback_;
    const VTDecoderDeviceRef device_;
    const OSType requestedFormat_;
    const int nalLengthSize_;

    // Session thread only.
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVFrame* transfer_ = nullptr;
    SwsContext* scaler_ = nullptr;
    CVPixelBufferPoolRef pool_;
    // Accepted samples still without a picture, from ticket to refCon. Entries leave when the
    // picture arrives, when the packet is refused, or in pushOut.
    std::map<uint64_t, void*> pending_;
    int64_t decoded_ = 0;

    // Shared under mutex_.
    std::mutex mutex_;
    // wake_ tells the session thread about new jobs, done_ tells waiters about finished ones;
    // invalidation signals both.
    std::condition_variable wake_, done_;
    std::deque<VTDecodeJob> jobs_;
    // completed_ only rises and never passes issued_, because jobs finish in the order they were
    // numbered. That is why comparing with >= is enough in waitFor.
    uint64_t issued_ = 0, completed_ = 0;
    // Never cleared again; once it is set, no job is accepted.
    bool invalid_ = false;
    bool propagateHDR_ = false;

    // The session thread: started by open, ended by invalidate (which holds lifecycleMutex_).
    std::mutex lifecycleMutex_;
    std::thread thread_;
    // Written once in open, before the caller gets the session, so waitFor and invalidate can read
    // it without mutex_.
    std::thread::id threadId_;
};

OSStatus VTDecompressionSessionCreate(const CMFormatDescriptionRef& format, const CFDictionary* decoderSpecification,
                                      const CFDictionary* destinationImageBufferAttributes,
                                      const VTDecompressionOutputCallbackRecord* outputCallback,
                                      VTDecompressionSessionRef* out) {
    return VTDecompressionSessionCreateWithDevice(format, decoderSpecification, destinationImageBufferAttributes,
                                                  outputCallback, nullptr, out);
}

// A null device means the system's. `out` is emptied first and filled only after open succeeds, so
// a failure past the argument check leaves it null.
OSStatus VTDecompressionSessionCreateWithDevice(const CMFormatDescriptionRef& format,
                                                const CFDictionary* decoderSpecification,
                                                const CFDictionary* destinationImageBufferAttributes,
                                                const VTDecompressionOutputCallbackRecord* outputCallback,
                                                VTDecoderDeviceRef device, VTDecompressionSessionRef* out) {
    if (!out || !format || !outputCallback) return kVTParameterErr;
    out->reset();
    if (format->mediaType() != kCMMediaType_Video) return kVTParameterErr;
    const bool required =
        decoderSpecification &&
        decoderSpecification->boolean(kVTVideoDecoderSpecification_RequireHardwareAcceleratedVideoDecoder)
            .value_or(false);
    if (!device) {
        // The system has no software decoders behind sessions (the engine decodes in software itself): without a
        // hardware device no session is made, whether hardware is required or not.
        if (const OSStatus status = VTCopySystemDecoderDevice(&device); status != 0) return status;
    }
    // The device is asked before the description is checked, so a codec it refuses answers the
    // device's status even if the record is also malformed.
    if (const OSStatus status = device->willCreateSession(format->mediaSubType(), required); status != 0)
        return status;
    // Must come before the session is made, whose constructor reads the NAL length size out of the
    // record.
    if (const OSStatus status = VTCheckFormatDescription(*format); status != 0) return status;
    OSType requested = 0;
    if (destinationImageBufferAttributes)
        if (auto value = destinationImageBufferAttributes->integer(kCVPixelBufferPixelFormatTypeKey)) {
            // Stays 0 when the attributes name no format, and outputFormatOf then picks one from
            // each picture. A format without a libavutil counterpart is refused now rather than at
            // the first picture.
            requested = OSType(*value);
            if (avPixelFormatOfCV(requested) < 0) return kVTVideoDecoderUnsupportedDataFormatErr;
        }
    auto session = std::make_shared<VTDecompressionSession>(format, *outputCallback, device, requested);
    if (const OSStatus status = session->open(); status != 0) return status;
    *out = std::move(session);
    return 0;
}

OSStatus VTDecompressionSessionDecodeFrame(const VTDecompressionSessionRef& session, const CMSampleBufferRef& sample,
                                           uint32_t decodeFlags, void* sourceFrameRefCon, uint32_t* infoFlagsOut) {
    if (!session) return kVTInvalidSessionErr;
    return session->decode(sample, decodeFlags, sourceFrameRefCon, infoFlagsOut);
}

OSStatus VTDecompressionSessionWaitForAsynchronousFrames(const VTDecompressionSessionRef& session) {
    if (!session) return kVTInvalidSessionErr;
    return session->waitForAsynchronousFrames();
}

OSStatus VTDecompressionSessionFinishDelayedFrames(const VTDecompressionSessionRef& session) {
    if (!session) return kVTInvalidSessionErr;
    return session->finishDelayedFrames();
}

// A null session is ignored and repeated calls do no harm. Called from outside a callback, it
// returns only after the session thread has ended.
void VTDecompressionSessionInvalidate(const VTDecompressionSessionRef& session) {
    if (session) session->invalidate();
}

OSStatus VTSessionSetProperty(const VTDecompressionSessionRef& session, const std::string& key, const CFValue& value) {
    if (!session) return kVTInvalidSessionErr;
    if (key == kVTDecompressionPropertyKey_PropagatePerFrameHDRDisplayMetadata) {
        // The value must hold a bool; other kinds are refused and leave the setting as it was. A
        // change applies from the next picture that is copied.
        const bool* on = value.get<bool>();
        if (!on) return kVTParameterErr;
        session->setPropagateHDR(*on);
        return 0;
    }
    return kVTPropertyNotSupportedErr;
}

OSStatus VTSessionCopyProperty(const VTDecompressionSessionRef& session, const std::string& key, CFValue* out) {
    if (!session) return kVTInvalidSessionErr;
    if (!out) return kVTParameterErr;
    if (key == kVTDecompressionPropertyKey_UsingHardwareAcceleratedVideoDecoder) {
        *out = CFValue(session->usingHardware());
        return 0;
    }
    return kVTPropertyNotSupportedErr;
}

}  // namespace platform
