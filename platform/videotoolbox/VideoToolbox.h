#pragma once
// Hardware video decoding queries. This machine's decoders are FFmpeg's software decoders: no hardware decoder is
// present, so every query answers no and callers take their software path.
#include "platform/coremedia/CMFormatDescription.h"

namespace platform {

constexpr OSStatus kVTCouldNotFindVideoDecoderErr = -12906;
constexpr OSStatus kVTVideoDecoderNotAvailableNowErr = -12913;

// Whether a hardware decoder serves the codec type. Always false here.
bool VTIsHardwareDecodeSupported(CMVideoCodecType codecType);

// Why a decompression session cannot be made for a description: kVTCouldNotFindVideoDecoderErr here.
OSStatus VTDecompressionSessionAvailability(const CMFormatDescription& description);

}  // namespace platform
