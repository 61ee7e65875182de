#pragma once
// Decompression sessions: encoded samples (block buffers in sample buffers) in, pictures in pooled pixel buffers out,
// through an output callback that runs on the session's own thread. Decoding runs in libavcodec on a decoder device:
// the system's VA-API device when the machine has a render node (the session then decodes in hardware), or a device
// handed in by the caller. The input is checked as strictly as a hardware decoder checks it: the format description
// must carry a well-formed configuration atom ("avcC", "hvcC", "vpcC", "av1C") of a profile the hardware decodes, and
// H.264/HEVC samples must be NAL units prefixed with the record's length size, exactly tiling the sample.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/coremedia/CMFormatDescription.h"
#include "platform/videotoolbox/VTPixelTransferSession.h"
#include "platform/videotoolbox/VideoToolbox.h"

struct AVCodecContext;
struct AVCodec;

namespace platform {

constexpr OSStatus kVTVideoDecoderBadDataErr = -12909;
constexpr OSStatus kVTVideoDecoderUnsupportedDataFormatErr = -12910;
constexpr OSStatus kVTVideoDecoderMalfunctionErr = -12911;
constexpr OSStatus kVTVideoDecoderReferenceMissingErr = -17694;

inline const std::string kVTVideoDecoderSpecification_EnableHardwareAcceleratedVideoDecoder =
    "EnableHardwareAcceleratedVideoDecoder";
inline const std::string kVTVideoDecoderSpecification_RequireHardwareAcceleratedVideoDecoder =
    "RequireHardwareAcceleratedVideoDecoder";
inline const std::string kVTDecompressionPropertyKey_UsingHardwareAcceleratedVideoDecoder =
    "UsingHardwareAcceleratedVideoDecoder";
inline const std::string kVTDecompressionPropertyKey_PropagatePerFrameHDRDisplayMetadata =
    "PropagatePerFrameHDRDisplayMetadata";

enum : uint32_t {
    kVTDecodeFrame_EnableAsynchronousDecompression = 1u << 0,
    kVTDecodeFrame_DoNotOutputFrame = 1u << 1,
    kVTDecodeFrame_1xRealTimePlayback = 1u << 2,
};
enum : uint32_t { kVTDecodeInfo_Asynchronous = 1u << 0, kVTDecodeInfo_FrameDropped = 1u << 1 };

using VTDecompressionOutputCallback = void (*)(void* decompressionOutputRefCon, void* sourceFrameRefCon,
                                               OSStatus status, uint32_t infoFlags, CVImageBufferRef imageBuffer,
                                               CMTime presentationTimeStamp, CMTime presentationDuration);
struct VTDecompressionOutputCallbackRecord {
    VTDecompressionOutputCallback decompressionOutputCallback = nullptr;
    void* decompressionOutputRefCon = nullptr;
};

// What decodes behind a session. The system device is FFmpeg's VA-API device; tests hand in a software stand-in.
class VTDecoderDevice {
public:
    virtual ~VTDecoderDevice() = default;
    // Whether pictures are decoded by hardware (what the session reports as using hardware).
    virtual bool isHardware() const = 0;
    // The status of making a session for the codec type: 0 to go on.
    virtual OSStatus willCreateSession(CMVideoCodecType codecType, bool hardwareRequired) = 0;
    // Attaches the device to a codec context before it opens; false refuses the session.
    virtual bool attach(AVCodecContext* context, const AVCodec* decoder) = 0;
    // What becomes of the `index`th picture decoded by a session (counted from 0 per session): delivered, or
    // replaced by a status and/or delivered without an image.
    struct Outcome {
        OSStatus status = 0;
        bool image = true;
    };
    virtual Outcome outcome(int64_t index) {
        (void)index;
        return {};
    }
};
using VTDecoderDeviceRef = std::shared_ptr<VTDecoderDevice>;

// The system's hardware decoder device: the default VA-API render node, opened once per process. Without one (no
// /dev/dri, no driver) the answer is kVTCouldNotFindVideoDecoderErr and `out` stays empty.
OSStatus VTCopySystemDecoderDevice(VTDecoderDeviceRef* out);

// Whether a description is one the hardware takes: 0, kVTVideoDecoderBadDataErr (a missing or malformed
// configuration atom) or kVTVideoDecoderUnsupportedDataFormatErr (a profile, depth or chroma format it does not
// decode), kVTCouldNotFindVideoDecoderErr for a codec type without a hardware decoder.
OSStatus VTCheckFormatDescription(const CMFormatDescription& description);

class VTDecompressionSession;
using VTDecompressionSessionRef = std::shared_ptr<VTDecompressionSession>;

// Makes a session on the system device. Decoder specification: Enable/RequireHardwareAcceleratedVideoDecoder;
// destination attributes: Width, Height, PixelFormatType (any format the pixel-buffer layers convert to; without
// one the session picks 420v/420f, or x420/xf20 for 10-bit pictures).
OSStatus VTDecompressionSessionCreate(const CMFormatDescriptionRef& format, const CFDictionary* decoderSpecification,
                                      const CFDictionary* destinationImageBufferAttributes,
                                      const VTDecompressionOutputCallbackRecord* outputCallback,
                                      VTDecompressionSessionRef* out);
// The same on a given device (none: the system device).
OSStatus VTDecompressionSessionCreateWithDevice(const CMFormatDescriptionRef& format,
                                                const CFDictionary* decoderSpecification,
                                                const CFDictionary* destinationImageBufferAttributes,
                                                const VTDecompressionOutputCallbackRecord* outputCallback,
                                                VTDecoderDeviceRef device, VTDecompressionSessionRef* out);

// Queues one sample for decoding. A sample that fails the checks is refused here with its status (no callback).
// Without the asynchronous flag the call returns after the sample's decode step has run. Pictures the decoder holds
// back for reordering come out with later samples, or when delayed frames are finished.
OSStatus VTDecompressionSessionDecodeFrame(const VTDecompressionSessionRef& session, const CMSampleBufferRef& sample,
                                           uint32_t decodeFlags, void* sourceFrameRefCon, uint32_t* infoFlagsOut);
// Returns when every sample accepted so far has been through the decoder (and every delayed-frames finish queued
// before has run). The decoder keeps its references: decoding goes on with the next sample.
OSStatus VTDecompressionSessionWaitForAsynchronousFrames(const VTDecompressionSessionRef& session);
// Pushes out the pictures held back for reordering (after the samples queued before it): every accepted sample then
// has had its callback, a sample without a picture with kVTVideoDecoderBadDataErr. The decoder starts again from
// scratch: the next sample must be a key frame.
OSStatus VTDecompressionSessionFinishDelayedFrames(const VTDecompressionSessionRef& session);
// Stops the session (a session lives, with its thread, until it is invalidated): samples not yet decoded are dropped without callbacks, and when this returns no callback runs
// or will run (called from a callback, it returns at once and the session thread ends after that callback).
void VTDecompressionSessionInvalidate(const VTDecompressionSessionRef& session);

OSStatus VTSessionSetProperty(const VTDecompressionSessionRef& session, const std::string& key, const CFValue& value);
OSStatus VTSessionCopyProperty(const VTDecompressionSessionRef& session, const std::string& key, CFValue* out);

}  // namespace platform
