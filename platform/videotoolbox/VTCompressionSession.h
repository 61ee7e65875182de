#pragma once
// Compression sessions: pictures in pixel buffers of the session's size ('420v', NV12 video range) in, compressed
// H.264 or HEVC sample buffers out, encoded by libavcodec's libx264 or libx265. Output samples carry
// length-prefixed NAL units (4-byte lengths), a format description with the avcC or hvcC record, their presentation
// time (decode time equal: the session never reorders) and NotSync on every sample that is not a key frame. Samples
// reach the output handler on the thread that submits or completes frames, in submission order.
#include <functional>
#include <memory>
#include <string>

#include "platform/coremedia/CMFormatDescription.h"
#include "platform/coremedia/CMTime.h"
#include "platform/corevideo/CFTypes.h"
#include "platform/corevideo/CVPixelBuffer.h"

namespace platform {

constexpr OSStatus kVTCouldNotFindVideoEncoderErr = -12908;
constexpr OSStatus kVTVideoEncoderMalfunctionErr = -12912;
constexpr OSStatus kVTFormatDescriptionChangeNotSupportedErr = -12916;

inline const std::string kVTCompressionPropertyKey_RealTime = "RealTime";
inline const std::string kVTCompressionPropertyKey_AverageBitRate = "AverageBitRate";
inline const std::string kVTCompressionPropertyKey_DataRateLimits = "DataRateLimits";
inline const std::string kVTCompressionPropertyKey_MaxKeyFrameInterval = "MaxKeyFrameInterval";
inline const std::string kVTCompressionPropertyKey_ExpectedFrameRate = "ExpectedFrameRate";
inline const std::string kVTCompressionPropertyKey_AllowFrameReordering = "AllowFrameReordering";
inline const std::string kVTCompressionPropertyKey_ProfileLevel = "ProfileLevel";
inline const std::string kVTProfileLevel_H264_High_AutoLevel = "H264_High_AutoLevel";
inline const std::string kVTProfileLevel_H264_Main_AutoLevel = "H264_Main_AutoLevel";
inline const std::string kVTProfileLevel_HEVC_Main_AutoLevel = "HEVC_Main_AutoLevel";
inline const std::string kVTEncodeFrameOptionKey_ForceKeyFrame = "ForceKeyFrame";

class VTCompressionSession;
using VTCompressionSessionRef = std::shared_ptr<VTCompressionSession>;

// status, info flags (unused: 0), the sample (null when a picture was dropped or failed).
using VTCompressionOutputHandler = std::function<void(OSStatus status, uint32_t infoFlags, const CMSampleBufferRef& sample)>;

// codecType kCMVideoCodecType_H264 or kCMVideoCodecType_HEVC; other types answer kVTCouldNotFindVideoEncoderErr.
// The source attributes may name PixelFormatType, Width and Height; the pool is made from them ('420v' and the
// session's size by default).
OSStatus VTCompressionSessionCreate(int32_t width, int32_t height, CMVideoCodecType codecType,
                                    const CFDictionary* encoderSpecification,
                                    const CFDictionary* sourceImageBufferAttributes, VTCompressionOutputHandler output,
                                    VTCompressionSessionRef* out);
// Unknown keys and values of the wrong kind answer kVTPropertyNotSupportedErr or kVTParameterErr; every key of the
// dictionary is checked before any is set. Properties are read when the encoder opens (PrepareToEncodeFrames or
// the first frame); later changes apply to the next encoder the session opens.
OSStatus VTSessionSetProperties(const VTCompressionSessionRef& session, const CFDictionary& properties);
OSStatus VTSessionSetProperty(const VTCompressionSessionRef& session, const std::string& key, const CFValue& value);
OSStatus VTSessionCopyProperty(const VTCompressionSessionRef& session, const std::string& key, CFValue* out);
OSStatus VTCompressionSessionPrepareToEncodeFrames(const VTCompressionSessionRef& session);
// Buffers of the session's source format and size.
CVPixelBufferPoolRef VTCompressionSessionGetPixelBufferPool(const VTCompressionSessionRef& session);
// The picture must have the session's size and a 4:2:0 8-bit format ('420v', '420f', 'y420'); another size or
// format answers kVTParameterErr without encoding. frameProperties may hold ForceKeyFrame (an IDR picture).
OSStatus VTCompressionSessionEncodeFrame(const VTCompressionSessionRef& session, const CVPixelBufferRef& imageBuffer,
                                         CMTime presentationTimeStamp, CMTime duration,
                                         const CFDictionary* frameProperties);
// Emits every picture submitted so far; the next frame opens a fresh encoder (starting with a key frame).
OSStatus VTCompressionSessionCompleteFrames(const VTCompressionSessionRef& session, CMTime completeUntil);
void VTCompressionSessionInvalidate(const VTCompressionSessionRef& session);

// Annex B byte stream (00 00 01 / 00 00 00 01 start codes) to NAL units with 4-byte big-endian lengths. Bytes before
// the first start code are dropped.
CFData annexBToLengthPrefixed(const uint8_t* bytes, size_t size);
// The NAL units of an Annex B stream, without start codes.
std::vector<CFData> annexBNALUnits(const uint8_t* bytes, size_t size);

}  // namespace platform
