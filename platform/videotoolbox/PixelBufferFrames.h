#pragma once
// Between pixel buffers and FFmpeg's picture descriptions: the FFmpeg pixel format of a buffer format, the colour
// fields its attachments name, and its planes as pointer and stride arrays. Used by the layers that run FFmpeg's
// scalers and filters over pixel buffers.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/corevideo/CVPixelBuffer.h"

namespace platform {

// FFmpeg's pixel format of a buffer format (an AVPixelFormat), -1 outside the formats these layers convert.
int avPixelFormatOfCV(OSType format);
// Whether the format holds full-range samples.
bool isFullRangeCV(OSType format);

// FFmpeg's colour values of the colour attachments (2, unspecified, where an attachment is missing or unknown).
struct AVColourFields {
    int primaries = 2;
    int transfer = 2;
    int space = 2;
    int range = 1;  // 1 video range, 2 full range
};
AVColourFields colourFieldsOfAttachments(const std::optional<std::string>& primaries,
                                         const std::optional<std::string>& transfer,
                                         const std::optional<std::string>& matrix, bool fullRange);
AVColourFields colourFieldsOf(const CVPixelBuffer& buffer);

// The planes of a buffer (a non-planar buffer has one), unused entries null.
void planesOf(const CVPixelBuffer& buffer, uint8_t* data[4], int linesize[4]);

}  // namespace platform
