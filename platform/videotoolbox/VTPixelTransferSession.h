#pragma once
// Pixel-transfer sessions: copy one pixel buffer into another of any size and format the layer converts, scaling
// with swscale. With destination colour properties set (primaries, transfer function, matrix) a picture whose
// colour differs is converted by zimg on the way, HDR (PQ, HLG) to SDR included.
#include <memory>
#include <string>

#include "platform/coremedia/CMFormatDescription.h"
#include "platform/corevideo/CFTypes.h"
#include "platform/corevideo/CVPixelBuffer.h"

namespace platform {

constexpr OSStatus kVTPropertyNotSupportedErr = -12900;
constexpr OSStatus kVTParameterErr = -12902;
constexpr OSStatus kVTInvalidSessionErr = -12903;
constexpr OSStatus kVTAllocationFailedErr = -12904;
constexpr OSStatus kVTPixelTransferNotSupportedErr = -12905;

inline const std::string kVTPixelTransferPropertyKey_ScalingMode = "ScalingMode";
inline const std::string kVTPixelTransferPropertyKey_RealTime = "RealTime";
inline const std::string kVTPixelTransferPropertyKey_DestinationColorPrimaries = "DestinationColorPrimaries";
inline const std::string kVTPixelTransferPropertyKey_DestinationTransferFunction = "DestinationTransferFunction";
inline const std::string kVTPixelTransferPropertyKey_DestinationYCbCrMatrix = "DestinationYCbCrMatrix";
inline const std::string kVTScalingMode_Normal = "Normal";
inline const std::string kVTScalingMode_CropSourceToCleanAperture = "CropSourceToCleanAperture";

class VTPixelTransferSession;
using VTPixelTransferSessionRef = std::shared_ptr<VTPixelTransferSession>;

OSStatus VTPixelTransferSessionCreate(VTPixelTransferSessionRef* out);
// Unknown keys and values of the wrong kind answer kVTPropertyNotSupportedErr or kVTParameterErr.
OSStatus VTSessionSetProperty(const VTPixelTransferSessionRef& session, const std::string& key, const CFValue& value);
// Scales and converts `source` into `destination` (its own size and format). The source's colour attachments say
// what it holds; nothing is attached to the destination.
OSStatus VTPixelTransferSessionTransferImage(const VTPixelTransferSessionRef& session, const CVPixelBuffer& source,
                                             CVPixelBuffer& destination);
// Frees the session's scalers and graphs; later transfers answer kVTInvalidSessionErr.
void VTPixelTransferSessionInvalidate(const VTPixelTransferSessionRef& session);

}  // namespace platform
