/*
 * Decodes compressed video through VideoToolbox sessions. An installed factory makes the codec;
 * open creates a session and tries a probe frame, and on failure retry may rebuild it around a
 * packet processor or remuxer. decode submits frames, outputCallback receives the pictures, and an
 * optional delay queue restores display order before the delegate gets them. stateMutex_ guards
 * the frames in flight, the delay queue and the opening error, and is released before the delegate
 * is called. While a reset is reserved, frames and pictures are dropped until flush lifts it.
 */
#include "application/engine/input/FFVTCodec.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "application/engine/input/FFCodecPacketProcessor.h"
#include "application/engine/input/FFRemuxer.h"
#include "application/engine/input/StreamDescription.h"
#include "platform/videotoolbox/VideoToolbox.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dovi_meta.h>
#include <libavutil/pixdesc.h>
}

namespace tavren {

namespace {
std::mutex codecFactoryMutex;
// Callers must hold codecFactoryMutex, because a std::function cannot be read while another thread
// replaces it. The factory is empty until setFactory stores one.
FFVTCodec::Factory& codecFactoryStorage() {
    static FFVTCodec::Factory factory;
    return factory;
}

using platform::fourCC;
using platform::OSStatus;
using platform::OSType;

// The sample-description atom of each codec type, built once.
const std::unordered_map<OSType, std::string>& vtAtomNames() {
    // ProRes types have no entry, so makeFormatDescription adds no atom for them.
    static const std::unordered_map<OSType, std::string> names{
        {fourCC("hvc1"), "hvcC"}, {fourCC("avc1"), "avcC"}, {fourCC("vp09"), "vpcC"},
        {fourCC("mp4v"), "esds"}, {fourCC("dvh1"), "dvcC"}, {fourCC("av01"), "av1C"}};
    return names;
}

// A value without a counterpart gives none, and makeFormatDescription then leaves the extension
// out instead of stating a wrong colour. The transfer and matrix lookups below work the same way.
std::optional<std::string> vtPrimariesName(int value) {
    switch (value) {
        case AVCOL_PRI_BT709: return platform::kCVImageBufferColorPrimaries_ITU_R_709_2;
        case AVCOL_PRI_BT470BG: return platform::kCVImageBufferColorPrimaries_EBU_3213;
        case AVCOL_PRI_SMPTE170M:
        case AVCOL_PRI_SMPTE240M: return platform::kCVImageBufferColorPrimaries_SMPTE_C;
        case AVCOL_PRI_BT2020: return platform::kCVImageBufferColorPrimaries_ITU_R_2020;
        case AVCOL_PRI_SMPTE431: return platform::kCVImageBufferColorPrimaries_DCI_P3;
        case AVCOL_PRI_SMPTE432: return platform::kCVImageBufferColorPrimaries_P3_D65;
        default: return std::nullopt;
    }
}

std::optional<std::string> vtTransferName(int value) {
    switch (value) {
        case AVCOL_TRC_BT709:
        case AVCOL_TRC_SMPTE170M: return platform::kCVImageBufferTransferFunction_ITU_R_709_2;
        case AVCOL_TRC_SMPTE240M: return platform::kCVImageBufferTransferFunction_SMPTE_240M_1995;
        case AVCOL_TRC_IEC61966_2_1: return platform::kCVImageBufferTransferFunction_sRGB;
        case AVCOL_TRC_LINEAR: return platform::kCVImageBufferTransferFunction_Linear;
        case AVCOL_TRC_BT2020_10:
        case AVCOL_TRC_BT2020_12: return platform::kCVImageBufferTransferFunction_ITU_R_2020;
        case AVCOL_TRC_SMPTE2084: return platform::kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ;
        case AVCOL_TRC_ARIB_STD_B67: return platform::kCVImageBufferTransferFunction_ITU_R_2100_HLG;
        case AVCOL_TRC_SMPTE428: return platform::kCVImageBufferTransferFunction_SMPTE_ST_428_1;
        default: return std::nullopt;
    }
}

std::optional<std::string> vtMatrixName(int value) {
    switch (value) {
        case AVCOL_SPC_BT709: return platform::kCVImageBufferYCbCrMatrix_ITU_R_709_2;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M: return platform::kCVImageBufferYCbCrMatrix_ITU_R_601_4;
        case AVCOL_SPC_SMPTE240M: return platform::kCVImageBufferYCbCrMatrix_SMPTE_240M_1995;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: return platform::kCVImageBufferYCbCrMatrix_ITU_R_2020;
        default: return std::nullopt;
    }
}

int vtBitDepth(int format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(format));
    // The first component's depth stands for the whole format. An unknown format counts as 8 bits,
    // so destinationAttributes does not treat it as deep.
    return d ? d->comp[0].depth : 8;
}

void vtPause10ms() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }
}  // namespace

// MARK: - Factory

std::shared_ptr<FFVTCodec> FFVTCodec::make(AVStream* stream, std::weak_ptr<FFVTCodecDelegate> delegate) {
    Factory factory;
    {
        // The factory is copied under the lock and run after its release, so one that calls make
        // or setFactory itself does not deadlock.
        std::lock_guard<std::mutex> guard(codecFactoryMutex);
        factory = codecFactoryStorage();
    }
    // No installed factory means no codec, so callers must expect null even for a valid stream.
    if (!factory || !stream || !stream->codecpar) return nullptr;
    return factory(stream, std::move(delegate));
}

FFVTCodec::Factory FFVTCodec::installedFactory() {
    std::lock_guard<std::mutex> guard(codecFactoryMutex);
    return codecFactoryStorage();
}

void FFVTCodec::setFactory(Factory factory) {
    std::lock_guard<std::mutex> guard(codecFactoryMutex);
    codecFactoryStorage() = std::move(factory);
}

FFVTCodec::Factory FFVTCodec::sessionFactory(platform::VTDecoderDeviceRef device) {
    // The device is captured by value, so the factory stays usable after this call returns. The
    // codec it makes is not open yet.
    return [device](AVStream* stream, std::weak_ptr<FFVTCodecDelegate> delegate) -> std::shared_ptr<FFVTCodec> {
        return std::make_shared<FFVTDecompressionCodec>(stream, std::move(delegate), device);
    };
}

// MARK: - Delay queue

std::vector<DecodedVideoFrame> FFVideoDelayQueue::insert(DecodedVideoFrame picture) {
    // Order is judged by the packet's timestamp, so a picture without a frame, packet or pts
    // counts as untimed and is simply appended.
    const bool timed = picture.frame && picture.frame->packet() && picture.frame->packet()->pts != AV_NOPTS_VALUE;
    if (!timed) {
        frames_.push_back(std::move(picture));
    } else {
        auto timeOf = [](const DecodedVideoFrame& f) -> std::optional<int64_t> {
            if (!f.frame || !f.frame->packet() || f.frame->packet()->pts == AV_NOPTS_VALUE) return std::nullopt;
            return f.frame->packet()->pts;
        };
        const int64_t pts = picture.frame->packet()->pts;
        // Finds the position just after the last untimed picture. Timed pictures are not moved
        // ahead of it, and everything from start onwards is known to have a time, which the
        // dereference below relies on.
        size_t start = 0;
        for (size_t i = frames_.size(); i > 0; --i)
            if (!timeOf(frames_[i - 1])) {
                start = i;
                break;
            }
        // The picture goes before the first later one. The comparison is strict, so equal
        // timestamps keep their order of arrival.
        size_t at = frames_.size();
        for (size_t i = start; i < frames_.size(); ++i)
            if (*timeOf(frames_[i]) > pts) {
                at = i;
                break;
            }
        frames_.insert(frames_.begin() + std::ptrdiff_t(at), std::move(picture));
    }
    std::vector<DecodedVideoFrame> ready;
    // Releases from the front once more than delay pictures are held. With a delay of 2 and
    // arrivals 0, 3, 1, 2, the third arrival releases 0 and the fourth releases 1, leaving 2 and
    // 3. A negative delay acts as 0 and holds nothing back.
    while (frames_.size() > size_t(std::max(delay, 0))) {
        ready.push_back(std::move(frames_.front()));
        frames_.pop_front();
    }
    return ready;
}

std::vector<DecodedVideoFrame> FFVideoDelayQueue::takeAll() {
    std::vector<DecodedVideoFrame> all(std::make_move_iterator(frames_.begin()), std::make_move_iterator(frames_.end()));
    // The elements were moved from, so they must be removed before the queue is used again.
    frames_.clear();
    return all;
}

// MARK: - Codec

std::optional<OSType> FFVTDecompressionCodec::codecTypeOf(const AVStream* stream) {
    if (!stream || !stream->codecpar) return std::nullopt;
    const AVCodecParameters* par = stream->codecpar;
    switch (par->codec_id) {
        case AV_CODEC_ID_H264: return fourCC("avc1");
        case AV_CODEC_ID_HEVC: {
            // HEVC with a supported Dolby Vision configuration gets its own type; without a
            // record, or with an unsupported one, it is decoded as plain HEVC.
            const AVDOVIDecoderConfigurationRecord* dovi = doviConfig(stream);
            if (dovi && isDolbyVisionConfigSupported(*dovi)) return fourCC("dvh1");
            return fourCC("hvc1");
        }
        case AV_CODEC_ID_VP9: return fourCC("vp09");
        case AV_CODEC_ID_AV1: return fourCC("av01");
        case AV_CODEC_ID_PRORES: {
            // The tag is compared in lower case in both byte orders, since it may be stored
            // reversed: "hcpa" matches "apch". The result is built from the table's spelling,
            // first character in the highest byte, so "apch" gives 0x61706368.
            const auto tag = codecNames(par).second;
            if (!tag || tag->size() != 4) return std::nullopt;
            std::string text = *tag;
            for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
            std::string reversed(text.rbegin(), text.rend());
            for (const char* type : {"ap4x", "ap4h", "apch", "apcn", "apcs", "apco", "aprn", "aprh"})
                if (text == type || reversed == type)
                    return (OSType(uint8_t(type[0])) << 24) | (OSType(uint8_t(type[1])) << 16) |
                           (OSType(uint8_t(type[2])) << 8) | OSType(uint8_t(type[3]));
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

Bytes FFVTDecompressionCodec::vp9ConfigurationRecord(const AVCodecParameters* par) {
    // Bytes not set below stay zero. Profile, level and colour codes outside their accepted range
    // are replaced by defaults, so each cast to a byte keeps its value.
    Bytes r(12, 0);
    r[0] = 1;
    r[4] = uint8_t(par->profile >= 0 && par->profile <= 3 ? par->profile : 0);
    r[5] = uint8_t(par->level >= 1 && par->level <= 255 ? par->level : 10);
    // This value stays 1 when the pixel format is unknown or its subsampling is not one of the
    // three handled here.
    int subsampling = 1;
    int h = 0, v = 0;
    if (av_pix_fmt_get_chroma_sub_sample(AVPixelFormat(par->format), &h, &v) == 0) {
        if (h == 1 && v == 1)
            subsampling = par->chroma_location == AVCHROMA_LOC_LEFT ? 0 : 1;
        else if (h == 1 && v == 0)
            subsampling = 2;
        else if (h == 0 && v == 0)
            subsampling = 3;
    }
    const int depth = vtBitDepth(par->format);
    // Packs depth into the high four bits, subsampling into the next three and full range into the
    // lowest. 8-bit 4:2:0 without left-sited chroma in video range gives 0x80 | 0x02 = 0x82;
    // 10-bit 4:2:0 with left-sited chroma gives 0xA0.
    r[6] = uint8_t((depth << 4) | (subsampling << 1) | (par->color_range == AVCOL_RANGE_JPEG ? 1 : 0));
    // The fallback 2 is FFmpeg's value for unspecified, for primaries, transfer and matrix alike.
    r[7] = uint8_t(int(par->color_primaries) >= 1 && int(par->color_primaries) <= 255 ? par->color_primaries : 2);
    r[8] = uint8_t(int(par->color_trc) >= 1 && int(par->color_trc) <= 255 ? par->color_trc : 2);
    r[9] = uint8_t(int(par->color_space) >= 1 && int(par->color_space) <= 255 ? par->color_space : 2);
    return r;
}

FFVTDecompressionCodec::FFVTDecompressionCodec(AVStream* stream, std::weak_ptr<FFVTCodecDelegate> delegate,
                                               platform::VTDecoderDeviceRef device)
    : stream_(stream), delegate_(std::move(delegate)), device_(std::move(device)) {
    // The codec keeps its own copy of the parameters. If the copy fails, freeing it also nulls the
    // pointer, codecType_ is not assigned, and open returns false.
    codecpar_ = avcodec_parameters_alloc();
    if (codecpar_ && stream && stream->codecpar && avcodec_parameters_copy(codecpar_, stream->codecpar) < 0)
        avcodec_parameters_free(&codecpar_);
    if (codecpar_) {
        width_ = codecpar_->width;
        height_ = codecpar_->height;
        codecType_ = codecTypeOf(stream);
    }
}

FFVTDecompressionCodec::~FFVTDecompressionCodec() {
    // The session holds this object as its callback argument, so it has to be invalidated before
    // any member goes away.
    close();
    avcodec_parameters_free(&codecpar_);
}

// Limits the second opening attempt to H.264 and HEVC, Dolby Vision included; for other types open
// gives up after the first failure.
bool FFVTDecompressionCodec::hasBitstreamRepair() const {
    return codecType_ && (*codecType_ == fourCC("avc1") || *codecType_ == fourCC("hvc1") ||
                          *codecType_ == fourCC("dvh1"));
}

void FFVTDecompressionCodec::setupDelayQueue(bool enabled) {
    if (!enabled || !stream_) return;
    const int videoDelay = std::max(codecpar_ ? codecpar_->video_delay : 0, 0);
    // This FFmpeg keeps the stream's B-frame delay (has_b_frames) in the live parameters' video_delay, which the
    // demuxer's probe updates after the copy was taken.
    const int bFrames = stream_->codecpar ? std::max(stream_->codecpar->video_delay, 0) : 0;
    // Takes the larger of the copied and the live delay: a copy that still says 0 beside a live
    // value of 2 gives a queue of 2. With no delay there is no queue, and output passes pictures
    // straight on.
    const int delay = std::max(videoDelay, bFrames);
    std::lock_guard<std::mutex> guard(stateMutex_);
    delayQueue_ = delay > 0 ? std::make_unique<FFVideoDelayQueue>(delay) : nullptr;
}

platform::CMFormatDescriptionRef FFVTDecompressionCodec::makeFormatDescription(const FFFramePtr& frame) {
    if (!codecType_ || !codecpar_) return nullptr;
    platform::CFDictionary extensions;
    if (auto v = vtMatrixName(codecpar_->color_space))
        extensions.set(platform::kCMFormatDescriptionExtension_YCbCrMatrix, *v);
    if (auto v = vtPrimariesName(codecpar_->color_primaries))
        extensions.set(platform::kCMFormatDescriptionExtension_ColorPrimaries, *v);
    if (auto v = vtTransferName(codecpar_->color_trc))
        extensions.set(platform::kCMFormatDescriptionExtension_TransferFunction, *v);
    // With a frame at hand the packet processor may supply the whole description, and the colour
    // extensions gathered above go to it. The steps below run when it has none to give.
    if (frame && packetProcessor_)
        if (auto description = packetProcessor_->formatDescription(*frame, extensions)) return description;
    std::optional<Bytes> record;
    if (frame) {
        if (packetProcessor_) record = packetProcessor_->configurationRecord(*frame);
        // Neither description nor record came from the processor, so the remuxer takes over for
        // good. decode and blockBuffer choose their path by these pointers, so the processor is
        // dropped here and the two atomic flags are updated to match.
        if (!record) {
            remuxer_ = std::make_shared<FFRemuxer>(*codecType_);
            packetProcessor_.reset();
            hasRemuxer_.store(true);
            hasPacketProcessor_.store(false);
            record = remuxer_->configurationRecord(frame);
            // The frame was written just to obtain the record. Flushing keeps it out of the first
            // group that remuxDecode collects.
            remuxer_->flush();
        }
    } else if (codecpar_->extradata && codecpar_->extradata_size > 0) {
        // Without a frame the container's extradata serves as the record unchanged. VP9 has a
        // built substitute when there is none; other types go on without a record.
        record = Bytes(codecpar_->extradata, codecpar_->extradata + codecpar_->extradata_size);
    } else if (*codecType_ == fourCC("vp09")) {
        record = vp9ConfigurationRecord(codecpar_);
    }
    if (record) {
        platform::CFDictionary atoms;
        const auto& names = vtAtomNames();
        // Dolby Vision needs two atoms, the HEVC record and the Dolby Vision box, so it cannot use
        // the one-name lookup below.
        if (*codecType_ == fourCC("dvh1")) {
            atoms.set("hvcC", platform::CFData(*record));
            if (const AVDOVIDecoderConfigurationRecord* dovi = doviConfig(stream_)) {
                const auto box = doviConfigurationBox(doviRecordBytes(*dovi), doviMetadataCompression(stream_));
                atoms.set("dvcC", platform::CFData(box.begin(), box.end()));
            }
        } else if (auto it = names.find(*codecType_); it != names.end()) {
            atoms.set(it->second, platform::CFData(*record));
        }
        if (!atoms.empty())
            extensions.set(platform::kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms, std::move(atoms));
    }
    platform::CMFormatDescriptionRef description;
    if (platform::CMVideoFormatDescriptionCreate(*codecType_, width_, height_, &extensions, &description) != 0)
        return nullptr;
    return description;
}

platform::CFDictionary FFVTDecompressionCodec::destinationAttributes() const {
    platform::CFDictionary attributes{{platform::kCVPixelBufferWidthKey, platform::CFValue(int(width_))},
                                      {platform::kCVPixelBufferHeightKey, platform::CFValue(int(height_))}};
    const bool deep = codecpar_ && vtBitDepth(codecpar_->format) > 8;
    // A pixel format is requested just for sources above 8 bits, and only when deep colour is off
    // or a compatible format is needed. A 10-bit source with deep colour off asks for 8-bit
    // output; with it on and compatibility needed, for 10-bit. Otherwise the key is absent and the
    // session chooses. The range follows the source in each case.
    if ((deepColor == DeepColorMode::off || needsCompatablePixelFormat) && deep) {
        const bool allowDeep = deepColor == DeepColorMode::on || deepColor == DeepColorMode::automatic;
        const bool full = codecpar_->color_range == AVCOL_RANGE_JPEG;
        const OSType format =
            allowDeep ? (full ? platform::kCVPixelFormatType_420YpCbCr10BiPlanarFullRange
                              : platform::kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange)
                      : (full ? platform::kCVPixelFormatType_420YpCbCr8BiPlanarFullRange
                              : platform::kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
        attributes.set(platform::kCVPixelBufferPixelFormatTypeKey, platform::CFValue(int64_t(format)));
    }
    return attributes;
}

bool FFVTDecompressionCodec::createSession(bool hardwareRequired) {
    platform::VTDecompressionOutputCallbackRecord record;
    record.decompressionOutputCallback = &FFVTDecompressionCodec::outputCallback;
    // The session gets a raw pointer to this codec, which is why it must be invalidated before the
    // codec is destroyed.
    record.decompressionOutputRefCon = this;
    platform::CFDictionary specification{
        {platform::kVTVideoDecoderSpecification_EnableHardwareAcceleratedVideoDecoder, platform::CFValue(true)}};
    // Hardware is enabled in every case but required only on request: open requires it on its
    // first attempt, while retry also accepts a software decoder.
    if (hardwareRequired)
        specification.set(platform::kVTVideoDecoderSpecification_RequireHardwareAcceleratedVideoDecoder,
                          platform::CFValue(true));
    const platform::CFDictionary attributes = destinationAttributes();
    platform::VTDecompressionSessionRef session;
    if (platform::VTDecompressionSessionCreateWithDevice(formatDesc_, &specification, &attributes, &record, device_,
                                                         &session) != 0)
        return false;
    // Stored only after creation succeeded, so a failed call leaves session_ as it was.
    session_ = session;
    platform::VTSessionSetProperty(session_, platform::kVTDecompressionPropertyKey_PropagatePerFrameHDRDisplayMetadata,
                                   platform::CFValue(true));
    platform::CFValue value;
    if (platform::VTSessionCopyProperty(session_,
                                        platform::kVTDecompressionPropertyKey_UsingHardwareAcceleratedVideoDecoder,
                                        &value) == 0) {
        // The pointer is null when the property does not hold a bool, which counts as no hardware.
        const bool* on = value.get<bool>();
        usingHardware_.store(on && *on);
    }
    return session_ != nullptr;
}

bool FFVTDecompressionCodec::makeSession(const FFFramePtr& frame, bool hardwareRequired) {
    auto description = makeFormatDescription(frame);
    if (!description) return false;
    // Must be set before createSession, which reads it, as do the samples built later for
    // testDecode and frameDecode.
    formatDesc_ = description;
    return createSession(hardwareRequired);
}

platform::CMBlockBufferRef FFVTDecompressionCodec::blockBuffer(const FFFramePtr& frame) {
    if (!frame) return nullptr;
    // A packet processor takes over completely, so its result is returned even when null. Without
    // one, the buffer refers to the packet's own bytes and is given the frame that owns them.
    if (packetProcessor_) return packetProcessor_->blockBuffer(frame);
    const AVPacket* packet = frame->packet();
    if (!packet || !packet->data || packet->size <= 0) return nullptr;
    return platform::CMBlockBuffer::makeReferencing(packet->data, size_t(packet->size), frame);
}

// Decodes one frame and waits for the outcome. It relies on isOpening_ being set, since
// handleFailure then stores the error that is read at the end. A frame that cannot be turned into
// a sample also fails the test.
bool FFVTDecompressionCodec::testDecode(const FFFramePtr& frame) {
    isChecking_.store(true);
    bool ok = false;
    auto block = blockBuffer(frame);
    platform::CMSampleBufferRef sample;
    if (block && platform::CMSampleBuffer::create(block, formatDesc_, 1, {}, {}, &sample) == 0) {
        {
            // The frame is registered before it is submitted, because the callback gets a raw
            // pointer and can run before the submitting call returns. The map keeps the frame
            // alive until then.
            std::lock_guard<std::mutex> guard(stateMutex_);
            auto& entry = inflight_[frame.get()];
            entry.first = frame;
            ++entry.second;
        }
        const OSStatus status =
            platform::VTDecompressionSessionDecodeFrame(session_, sample, 0, frame.get(), nullptr);
        if (status != 0) {
            {
                std::lock_guard<std::mutex> guard(stateMutex_);
                // Undoes the registration for a refused frame. The entry may already be gone if
                // the callback ran, so it is looked up again.
                if (auto it = inflight_.find(frame.get()); it != inflight_.end() && --it->second.second <= 0)
                    inflight_.erase(it);
            }
            handleFailure(status, frame);
        }
        platform::VTDecompressionSessionFinishDelayedFrames(session_);
        // The callback has to finish before openingError_ is read, or a late failure would pass as
        // success.
        platform::VTDecompressionSessionWaitForAsynchronousFrames(session_);
        std::lock_guard<std::mutex> guard(stateMutex_);
        ok = !openingError_.has_value();
    }
    isChecking_.store(false);
    return ok;
}

bool FFVTDecompressionCodec::open() {
    if (!codecType_ || !codecpar_) return false;
    isOpening_.store(true);
    {
        std::lock_guard<std::mutex> guard(stateMutex_);
        openingError_.reset();
    }
    auto delegate = delegate_.lock();
    FFFramePtr first = delegate ? delegate->probeFrame() : nullptr;
    bool ok = false;
    // The first attempt describes the stream from its own parameters, without a frame, and
    // requires hardware. If the delegate has no probe frame, a session that could be created is
    // accepted untested.
    if (makeSession(nullptr, true)) {
        if (!first) {
            ok = true;
        } else if (testDecode(first)) {
            ok = true;
        } else {
            // Removes the session that failed the test before retry builds another.
            close();
        }
    }
    if (!ok && hasBitstreamRepair()) ok = retry(first);
    isOpening_.store(false);
    return ok;
}

bool FFVTDecompressionCodec::retry(const FFFramePtr& frame) {
    {
        std::lock_guard<std::mutex> guard(stateMutex_);
        // An error left from the first attempt would make testDecode fail the second one whatever
        // its result.
        openingError_.reset();
    }
    auto delegate = delegate_.lock();
    // The delegate has the last word on a second attempt; if it is gone, none is made.
    if (!delegate || !delegate->shouldRetry(*this)) return false;
    // The processor is chosen before the session is made because makeFormatDescription consults
    // it. If it is null or yields no record, that method switches to the remuxer when it has a
    // frame.
    packetProcessor_ = FFCodecPacketProcessor::make(*codecType_, codecpar_);
    remuxer_.reset();
    hasPacketProcessor_.store(packetProcessor_ != nullptr);
    hasRemuxer_.store(false);
    if (!makeSession(frame, false)) return false;
    if (!frame) return true;
    if (testDecode(frame)) return true;
    close();
    return false;
}

void FFVTDecompressionCodec::invalidateSession() {
    if (!session_) return;
    // stateMutex_ must not be held here: the call waits for callbacks, and those take the same
    // mutex.
    platform::VTDecompressionSessionInvalidate(session_);  // returns once no callback runs
    session_.reset();
    std::lock_guard<std::mutex> guard(stateMutex_);
    // With no callback left to claim them, the frames still registered are released here.
    inflight_.clear();
}

void FFVTDecompressionCodec::close() {
    {
        std::lock_guard<std::mutex> guard(stateMutex_);
        if (delayQueue_) delayQueue_->clear();
    }
    if (session_) {
        invalidateSession();
        failCount_.store(0);
    }
}

void FFVTDecompressionCodec::waitForAsynchronousFrames() {
    // Skipped while a reset is reserved, since those pictures are dropped anyway and flush does
    // its own waiting.
    if (!resetReserved_.load() && session_) platform::VTDecompressionSessionWaitForAsynchronousFrames(session_);
}

void FFVTDecompressionCodec::drain() {
    if (!session_) return;
    // Both calls come before the queue is emptied, because the callbacks they trigger still insert
    // pictures into it.
    platform::VTDecompressionSessionFinishDelayedFrames(session_);
    platform::VTDecompressionSessionWaitForAsynchronousFrames(session_);
    std::vector<DecodedVideoFrame> left;
    {
        std::lock_guard<std::mutex> guard(stateMutex_);
        if (delayQueue_) left = delayQueue_->takeAll();
    }
    // The remaining pictures are delivered in queue order and without the lock. If the delegate is
    // gone they are discarded.
    if (auto delegate = delegate_.lock())
        for (auto& picture : left) delegate->didDecode(*this, picture.frame, picture.pixelBuffer, picture.isKey);
}

void FFVTDecompressionCodec::flush() {
    if (session_) {
        // Pictures held for reordering come out now (dropped while the reset is reserved); decoding restarts at the
        // next key frame.
        platform::VTDecompressionSessionFinishDelayedFrames(session_);
        platform::VTDecompressionSessionWaitForAsynchronousFrames(session_);
        if (remuxer_) remuxer_->flush();
    }
    // Lifted after the wait above. Clearing it sooner would let pictures from before the reset
    // reach the delegate.
    resetReserved_.store(false);
    failCount_.store(0);
    // Back to the state before any key frame: frameDecode skips frames until one arrives and sets
    // a new starting time.
    started_ = false;
    startingTime_ = -std::numeric_limits<double>::infinity();
    std::lock_guard<std::mutex> guard(stateMutex_);
    if (delayQueue_) delayQueue_->clear();
}

double FFVTDecompressionCodec::presentationTime(const FFFrame& frame) const {
    // The packet's timestamp wins over the frame's, and a ptsToTime mapping wins over the time
    // base. With a base of 1/90000, a pts of 180000 gives 2.0 seconds. Without a stream the pts
    // counts as seconds, and a zero denominator gives 0.
    const int64_t pts = frame.packet() ? frame.packet()->pts : frame.pts;
    if (frame.ptsToTime) return frame.ptsToTime->getTimeWithPts(pts);
    const AVRational base = frame.stream ? frame.stream->time_base : AVRational{1, 1};
    return base.den ? double(base.num) / double(base.den) * double(pts) : 0.0;
}

void FFVTDecompressionCodec::decode(const FFFramePtr& frame, bool synchronously) {
    if (!session_ || !frame) return;
    // Once the remuxer has taken over, frames are gathered into groups first; otherwise each goes
    // straight to the session.
    if (remuxer_)
        remuxDecode(frame, synchronously);
    else
        frameDecode(frame, synchronously);
}

void FFVTDecompressionCodec::frameDecode(const FFFramePtr& frame, bool synchronously) {
    if (resetReserved_.load() || !session_) return;
    AVPacket* packet = frame->packet();
    // A missing pts is filled from the dts and written into the packet, so that presentationTime
    // and the delay queue both see it. This has to happen before the time is computed.
    if (packet && packet->pts == AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE) {
        packet->pts = packet->dts;
        frame->pts = packet->dts;
    }
    // The processor's answer about the key frame takes precedence; the frame's own flag is used
    // when it gives none.
    std::optional<bool> sync = packetProcessor_ ? packetProcessor_->isSyncFrame(*frame) : std::nullopt;
    const bool key = sync.value_or(frame->isKeyFrame());
    const double time = presentationTime(*frame);
    // Decoding has to start at a key frame. Later non-key frames shown before that start are
    // dropped too, as they may refer to pictures that were not decoded. After a start at 4.0 s, a
    // non-key frame at 3.96 is skipped and one at 4.04 goes on.
    if (!key && (!started_ || time < startingTime_)) return;
    if (!started_) {
        started_ = true;
        startingTime_ = time;
    }
    auto block = blockBuffer(frame);
    if (!block) return;
    platform::CMSampleBufferRef sample;
    if (platform::CMSampleBuffer::create(block, formatDesc_, 1, {}, {}, &sample) != 0) return;
    {
        std::lock_guard<std::mutex> guard(stateMutex_);
        // The count lets the same frame be in flight more than once: its entry goes only when each
        // submission has been answered.
        auto& entry = inflight_[frame.get()];
        entry.first = frame;
        ++entry.second;
    }
    // With no flags set the frame is decoded before the call returns; the asynchronous path may
    // deliver its picture later from another thread.
    const uint32_t flags = synchronously ? 0u
                                         : platform::kVTDecodeFrame_EnableAsynchronousDecompression |
                                               platform::kVTDecodeFrame_1xRealTimePlayback;
    const OSStatus status = platform::VTDecompressionSessionDecodeFrame(session_, sample, flags, frame.get(), nullptr);
    if (status != 0) {
        {
            std::lock_guard<std::mutex> guard(stateMutex_);
            if (auto it = inflight_.find(frame.get()); it != inflight_.end() && --it->second.second <= 0)
                inflight_.erase(it);
        }
        handleFailure(status, frame);
    }
}

void FFVTDecompressionCodec::remuxDecode(const FFFramePtr& frame, bool synchronously) {
    // A group also ends when it grows past the byte threshold or the packet limit, so a stream
    // with rare key frames does not pile up without bound. An empty remuxer does not count as
    // full.
    const bool groupFull = remuxer_->count() > 0 && (remuxer_->bytesWritten() > FFRemuxer::kReadBackThreshold ||
                                                     remuxer_->count() > kRemuxPacketLimit);
    // The finished group is decoded before the incoming frame is written, because that frame opens
    // the next one. If a reset was reserved meanwhile, the frame is dropped.
    if (frame->isKeyFrame() || groupFull)
        if (!readBackGroup(frame)) return;
    remuxer_->write(frame);
    // A synchronous caller expects its result now, so the group is read back at once even if it
    // holds a single frame.
    if (synchronously) readBackGroup(frame);
}

bool FFVTDecompressionCodec::readBackGroup(const FFFramePtr& incoming) {
    const auto frames = remuxer_->readBack();
    for (const auto& frame : frames) {
        // Frames from the remuxer take over the mode of the frame that triggered the read-back.
        frame->mode = incoming->mode;
        if (resetReserved_.load()) break;
        auto delegate = delegate_.lock();
        while (!resetReserved_.load() && delegate && !delegate->canOutput(*this, incoming)) vtPause10ms();
        // The wait above polls the delegate every 10 ms and blocks the calling thread. It also
        // ends on a reserved reset, so the flag is checked again before decoding.
        if (resetReserved_.load()) break;
        frameDecode(frame, true);
    }
    // Runs after an early exit as well, so frames left over from an abandoned group do not mix
    // with the next one.
    remuxer_->flush();
    return !resetReserved_.load();
}

void FFVTDecompressionCodec::outputCallback(void* codecRef, void* frameRef, OSStatus status, uint32_t,
                                            platform::CVImageBufferRef image, platform::CMTime, platform::CMTime) {
    if (!codecRef || !frameRef) return;
    auto* codec = static_cast<FFVTDecompressionCodec*>(codecRef);
    FFFramePtr frame;
    {
        std::lock_guard<std::mutex> guard(codec->stateMutex_);
        // The raw pointer serves purely as a key and is not dereferenced. An unknown key means the
        // frame has already been released, so the callback is ignored.
        auto it = codec->inflight_.find(static_cast<const FFFrame*>(frameRef));
        if (it == codec->inflight_.end()) return;
        // A strong reference is taken before the entry is erased, since the map may hold the last
        // one.
        frame = it->second.first;
        if (--it->second.second <= 0) codec->inflight_.erase(it);
    }
    // Checked after the entry was released, so dropped pictures do not leave frames behind in the
    // map.
    if (codec->resetReserved_.load()) return;
    if (image) {
        int count = codec->failCount_.load();
        // Each decoded picture takes one off the failure count, down to zero: after 3 failures a
        // success leaves 2. The exchange reloads count when another thread changed it, so the loop
        // repeats with the current value.
        while (count > 0 && !codec->failCount_.compare_exchange_weak(count, count - 1)) {
        }
        codec->output(frame, image);
    } else {
        codec->handleFailure(status, frame);
    }
}

void FFVTDecompressionCodec::output(const FFFramePtr& frame, const platform::CVPixelBufferRef& image) {
    auto delegate = delegate_.lock();
    // Pictures are collected under the lock and delivered after its release, so the delegate may
    // call back into the codec.
    std::vector<DecodedVideoFrame> ready;
    {
        std::lock_guard<std::mutex> guard(stateMutex_);
        if (!delayQueue_) {
            ready.push_back({frame, image, frame->isKeyFrame()});
        } else {
            // With a delay queue in place, the probe picture from testDecode is discarded here and
            // does not take part in reordering.
            if (isChecking_.load()) return;
            ready = delayQueue_->insert({frame, image, frame->isKeyFrame()});
        }
    }
    if (delegate)
        for (auto& picture : ready) delegate->didDecode(*this, picture.frame, picture.pixelBuffer, picture.isKey);
}

void FFVTDecompressionCodec::handleFailure(OSStatus status, const FFFramePtr& frame) {
    // While opening, the error is just recorded for testDecode to read; it is neither counted nor
    // reported.
    if (isOpening_.load()) {
        std::lock_guard<std::mutex> guard(stateMutex_);
        openingError_ = status;
        return;
    }
    // A missing reference concerns single pictures and is ignored without counting towards the
    // limit.
    if (status == platform::kVTVideoDecoderReferenceMissingErr) return;
    const AVPacket* packet = frame ? frame->packet() : nullptr;
    // Packets marked for discard do not count as failures, while a frame without a packet does.
    if (!packet || !(packet->flags & AV_PKT_FLAG_DISCARD)) failCount_.fetch_add(1);
    // Success without a picture and a decoder malfunction are reported at once. Other errors are
    // reported when the count exceeds kFailLimit, so scattered failures among good pictures are
    // tolerated.
    if (status == 0 || status == platform::kVTVideoDecoderMalfunctionErr || failCount_.load() > kFailLimit) {
        auto delegate = delegate_.lock();
        // The report goes out only if the delegate also implements FFCodecDelegate; the cast gives
        // null otherwise, and for a delegate that is gone.
        if (auto* failed = dynamic_cast<FFCodecDelegate*>(delegate.get())) failed->codecDidFail(*this);
    }
}

}  // namespace tavren
