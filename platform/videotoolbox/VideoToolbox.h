#pragma once
// Hardware video decoding queries, answered by the system's decoder device (FFmpeg's VA-API device): without a render
// node every query answers no and callers take their software path.
#include "platform/coremedia/CMFormatDescription.h"

namespace platform {

constexpr OSStatus kVTCouldNotFindVideoDecoderErr = -12906;
constexpr OSStatus kVTVideoDecoderNotAvailableNowErr = -12913;

// Whether a hardware decoder serves the codec type.
bool VTIsHardwareDecodeSupported(CMVideoCodecType codecType);

// Why a hardware decompression session cannot be made for a description (0 when it can): kVTCouldNotFindVideoDecoderErr
// without a device or a decoder for the codec, else the description check's status.
OSStatus VTDecompressionSessionAvailability(const CMFormatDescription& description);

}  // namespace platform
