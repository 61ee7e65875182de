#pragma once
// Format descriptions of decoded pictures (made from a pixel buffer: its format, size and colour attachments), and
// host-clock times as media times.
#include <cstdint>

#include "platform/coremedia/CMFormatDescription.h"
#include "platform/coremedia/CMTime.h"

namespace platform {

OSStatus CMVideoFormatDescriptionCreateForImageBuffer(const CVImageBufferRef& imageBuffer, CMFormatDescriptionRef* out);
// Whether a description still describes a picture: same pixel format, size and colour attachments.
bool CMVideoFormatDescriptionMatchesImageBuffer(const CMFormatDescription& description, const CVPixelBuffer& buffer);

// A host time (nanoseconds) as a media time in seconds.
CMTime CMClockMakeHostTimeFromSystemUnits(uint64_t hostTime);
// The host time of a media time on the host clock; 0 for times that are not numeric or negative.
uint64_t CMClockConvertHostTimeToSystemUnits(CMTime time);

}  // namespace platform
