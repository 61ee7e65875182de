/*
 * Both queries ask the system's decoder device whether it would take a session that requires
 * hardware; the availability query then checks the description too, so the first non-zero status
 * names the earliest obstacle met.
 */
#include "platform/videotoolbox/VideoToolbox.h"

#include "platform/videotoolbox/VTDecompressionSession.h"

namespace platform {

bool VTIsHardwareDecodeSupported(CMVideoCodecType codecType) {
    VTDecoderDeviceRef device;
    return VTCopySystemDecoderDevice(&device) == 0 && device->willCreateSession(codecType, true) == 0;
}

OSStatus VTDecompressionSessionAvailability(const CMFormatDescription& description) {
    VTDecoderDeviceRef device;
    if (const OSStatus status = VTCopySystemDecoderDevice(&device); status != 0) return status;
    if (const OSStatus status = device->willCreateSession(description.mediaSubType(), true); status != 0)
        return status;
    return VTCheckFormatDescription(description);
}

}  // namespace platform
