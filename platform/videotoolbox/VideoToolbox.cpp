#include "platform/videotoolbox/VideoToolbox.h"

namespace platform {

bool VTIsHardwareDecodeSupported(CMVideoCodecType) { return false; }

OSStatus VTDecompressionSessionAvailability(const CMFormatDescription&) { return kVTCouldNotFindVideoDecoderErr; }

}  // namespace platform
