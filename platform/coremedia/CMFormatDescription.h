#pragma once
// Format descriptions (media type, codec, dimensions, extensions), block buffers and sample buffers. Video format
// descriptions can be made from H.264 or HEVC parameter sets: the sets are parsed for the picture size and written
// into an avcC or hvcC record among the sample-description extension atoms, as a decoder or MP4 writer expects.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/coremedia/CMTime.h"
#include "platform/corevideo/CFTypes.h"
#include "platform/corevideo/CVPixelBuffer.h"

namespace platform {

using CMMediaType = OSType;
using CMVideoCodecType = OSType;
constexpr CMMediaType kCMMediaType_Video = fourCC("vide");
constexpr CMMediaType kCMMediaType_Audio = fourCC("soun");

constexpr CMVideoCodecType kCMVideoCodecType_H264 = fourCC("avc1");
constexpr CMVideoCodecType kCMVideoCodecType_HEVC = fourCC("hvc1");
constexpr CMVideoCodecType kCMVideoCodecType_DolbyVisionHEVC = fourCC("dvh1");
constexpr CMVideoCodecType kCMVideoCodecType_MPEG4Video = fourCC("mp4v");
constexpr CMVideoCodecType kCMVideoCodecType_MPEG2Video = fourCC("mp2v");
constexpr CMVideoCodecType kCMVideoCodecType_VP9 = fourCC("vp09");
constexpr CMVideoCodecType kCMVideoCodecType_AV1 = fourCC("av01");
constexpr CMVideoCodecType kCMVideoCodecType_JPEG = fourCC("jpeg");

constexpr OSStatus kCMFormatDescriptionError_InvalidParameter = -12710;
constexpr OSStatus kCMFormatDescriptionError_AllocationFailed = -12711;
constexpr OSStatus kCMBlockBufferBadCustomBlockSourceErr = -12702;
constexpr OSStatus kCMBlockBufferStructureAllocationFailedErr = -12700;
constexpr OSStatus kCMSampleBufferError_RequiredParameterMissing = -12731;
constexpr OSStatus kCMSampleBufferError_Invalidated = -12744;

// Extension keys of video format descriptions.
inline const std::string kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms =
    "SampleDescriptionExtensionAtoms";
inline const std::string kCMFormatDescriptionExtension_FullRangeVideo = "FullRangeVideo";
inline const std::string kCMFormatDescriptionExtension_ColorPrimaries = "CVImageBufferColorPrimaries";
inline const std::string kCMFormatDescriptionExtension_TransferFunction = "CVImageBufferTransferFunction";
inline const std::string kCMFormatDescriptionExtension_YCbCrMatrix = "CVImageBufferYCbCrMatrix";
inline const std::string kCMFormatDescriptionExtension_PixelAspectRatio = "CVPixelAspectRatio";
inline const std::string kCMFormatDescriptionExtension_FieldCount = "CVFieldCount";
inline const std::string kCMFormatDescriptionExtension_Depth = "Depth";
inline const std::string kCMFormatDescriptionExtension_FormatName = "FormatName";
inline const std::string kCMFormatDescriptionExtension_MasteringDisplayColorVolume =
    "CVImageBufferMasteringDisplayColorVolume";
inline const std::string kCMFormatDescriptionExtension_ContentLightLevelInfo = "CVImageBufferContentLightLevelInfo";

struct CMVideoDimensions {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const CMVideoDimensions&) const = default;
};

class CMFormatDescription {
public:
    using Ref = std::shared_ptr<const CMFormatDescription>;

    CMFormatDescription(CMMediaType mediaType, OSType mediaSubType, CMVideoDimensions dimensions,
                        CFDictionary extensions)
        : mediaType_(mediaType), mediaSubType_(mediaSubType), dimensions_(dimensions),
          extensions_(std::move(extensions)) {}

    CMMediaType mediaType() const { return mediaType_; }
    OSType mediaSubType() const { return mediaSubType_; }
    CMVideoDimensions dimensions() const { return dimensions_; }
    const CFDictionary& extensions() const { return extensions_; }
    const CFValue* extension(const std::string& key) const { return extensions_.find(key); }
    // The body of one sample-description extension atom ("avcC", "hvcC", "dvcC"...), none when absent.
    const CFData* extensionAtom(const std::string& atom) const;
    // The NAL unit header length recorded for H.264/HEVC descriptions (0 otherwise).
    int nalUnitHeaderLength() const { return nalUnitHeaderLength_; }
    bool operator==(const CMFormatDescription& other) const;

private:
    friend OSStatus CMVideoFormatDescriptionCreateFromH264ParameterSets(const std::vector<CFData>&, int,
                                                                        std::shared_ptr<const CMFormatDescription>*);
    friend OSStatus CMVideoFormatDescriptionCreateFromHEVCParameterSets(const std::vector<CFData>&, int,
                                                                        const CFDictionary*,
                                                                        std::shared_ptr<const CMFormatDescription>*);
    CMMediaType mediaType_;
    OSType mediaSubType_;
    CMVideoDimensions dimensions_;
    CFDictionary extensions_;
    int nalUnitHeaderLength_ = 0;
};

using CMFormatDescriptionRef = CMFormatDescription::Ref;
using CMVideoFormatDescriptionRef = CMFormatDescription::Ref;

OSStatus CMVideoFormatDescriptionCreate(CMVideoCodecType codecType, int32_t width, int32_t height,
                                        const CFDictionary* extensions, CMFormatDescriptionRef* out);
// From whole NAL units (SPS and PPS required; SPS extensions allowed) and a NAL unit header length of 1, 2 or 4.
// Writes an avcC record; the colour, range and aspect-ratio extensions come from the SPS's VUI.
OSStatus CMVideoFormatDescriptionCreateFromH264ParameterSets(const std::vector<CFData>& parameterSets,
                                                             int nalUnitHeaderLength, CMFormatDescriptionRef* out);
// From whole NAL units (VPS, SPS and PPS required) and a NAL unit header length of 1, 2 or 4. Writes an hvcC record;
// the given extensions are merged in (their atoms beside hvcC).
OSStatus CMVideoFormatDescriptionCreateFromHEVCParameterSets(const std::vector<CFData>& parameterSets,
                                                             int nalUnitHeaderLength, const CFDictionary* extensions,
                                                             CMFormatDescriptionRef* out);
// The parameter sets stored in a description's avcC / hvcC record, in record order.
std::optional<std::vector<CFData>> CMVideoFormatDescriptionGetParameterSets(const CMFormatDescription& description);

// MARK: - Block buffers

// A run of bytes, owned (a copy) or borrowed (kept alive by a holder object).
class CMBlockBuffer {
public:
    using Ref = std::shared_ptr<const CMBlockBuffer>;
    static Ref makeCopy(const uint8_t* bytes, size_t length);
    static Ref makeCopy(CFData bytes);
    // Points at the caller's memory without copying; `holder` keeps it alive as long as the block buffer.
    static Ref makeReferencing(const uint8_t* bytes, size_t length, std::shared_ptr<const void> holder);

    const uint8_t* dataPointer() const { return bytes_; }
    size_t dataLength() const { return length_; }
    bool ownsBytes() const { return !owned_.empty() || length_ == 0; }
    CFData copyDataBytes() const { return CFData(bytes_, bytes_ + length_); }

private:
    CMBlockBuffer() = default;
    CFData owned_;
    const uint8_t* bytes_ = nullptr;
    size_t length_ = 0;
    std::shared_ptr<const void> holder_;
};

using CMBlockBufferRef = CMBlockBuffer::Ref;

// MARK: - Sample buffers

struct CMSampleTimingInfo {
    CMTime duration = kCMTimeInvalid;
    CMTime presentationTimeStamp = kCMTimeInvalid;
    CMTime decodeTimeStamp = kCMTimeInvalid;
};

inline const std::string kCMSampleAttachmentKey_NotSync = "NotSync";
inline const std::string kCMSampleAttachmentKey_DependsOnOthers = "DependsOnOthers";
inline const std::string kCMSampleAttachmentKey_DisplayImmediately = "DisplayImmediately";
inline const std::string kCMSampleAttachmentKey_DoNotDisplay = "DoNotDisplay";

// One or more samples: either encoded bytes (a block buffer) or a decoded picture (an image buffer), with a format
// description, timing and per-sample attachments. Attachments may be changed from several threads.
class CMSampleBuffer {
public:
    using Ref = std::shared_ptr<CMSampleBuffer>;

    // Encoded samples. sampleSizes may be empty (one sample of the whole block) or hold one size per sample.
    static OSStatus create(CMBlockBufferRef dataBuffer, CMFormatDescriptionRef format, int64_t numSamples,
                           std::vector<CMSampleTimingInfo> timing, std::vector<size_t> sampleSizes, Ref* out);
    // One decoded picture.
    static OSStatus createForImageBuffer(CVImageBufferRef imageBuffer, CMFormatDescriptionRef format,
                                         const CMSampleTimingInfo& timing, Ref* out);

    CMBlockBufferRef dataBuffer() const { return dataBuffer_; }
    CVImageBufferRef imageBuffer() const { return imageBuffer_; }
    CMFormatDescriptionRef formatDescription() const { return format_; }
    int64_t numSamples() const { return numSamples_; }
    size_t totalSampleSize() const;
    CMTime presentationTimeStamp() const;
    CMTime decodeTimeStamp() const;
    CMTime duration() const;
    const std::vector<CMSampleTimingInfo>& timing() const { return timing_; }
    void setOutputPresentationTimeStamp(CMTime time);
    CMTime outputPresentationTimeStamp() const;

    // Per-sample attachments (one dictionary per sample, made on demand).
    void setSampleAttachment(int64_t sample, const std::string& key, CFValue value);
    std::optional<CFValue> sampleAttachment(int64_t sample, const std::string& key) const;
    bool isValid() const;
    void invalidate();

private:
    CMSampleBuffer() = default;
    CMBlockBufferRef dataBuffer_;
    CVImageBufferRef imageBuffer_;
    CMFormatDescriptionRef format_;
    int64_t numSamples_ = 0;
    std::vector<CMSampleTimingInfo> timing_;
    std::vector<size_t> sampleSizes_;
    mutable std::mutex mutex_;
    std::vector<CFDictionary> attachments_;
    CMTime outputPresentationTime_ = kCMTimeInvalid;
    bool valid_ = true;
};

using CMSampleBufferRef = CMSampleBuffer::Ref;

}  // namespace platform
