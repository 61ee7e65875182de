#pragma once
// Pure descriptions of an FFmpeg stream: codec name and tag, display size, rotation, HDR, and the Dolby Vision
// configuration record with its serialised configuration box. Safe on any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/graphics/Geometry.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVCodecParameters;
struct AVStream;
struct AVDOVIDecoderConfigurationRecord;

namespace tavren {

// Whether text read from a container is valid UTF-8.
bool isValidUTF8(const std::string& text);

// (FFmpeg codec name, codec tag text or none). A tag that renders with three or more "[n]" groups in a row (bytes
// that are not printable) gives none.
std::pair<std::string, std::optional<std::string>> codecNames(const AVCodecParameters* parameters);
// The codec tag text of a raw tag, by the same rule.
std::optional<std::string> codecTagText(uint32_t tag);

// Display size: the coded size stretched by the sample aspect ratio (the stream's when the codec parameters' is
// missing or square).
platform::Size naturalSize(const AVStream* stream);
// Rotation from the stream's display matrix, to the nearest whole degree; identity without one.
platform::AffineTransform preferredTransform(const AVStream* stream);
// The rotation in whole degrees (counter-clockwise, as the display matrix gives it); 0 without one.
int displayRotationDegrees(const AVStream* stream);

bool isHDRStream(AVColorTransferCharacteristic transfer, const std::optional<std::string>& tag);

// The stream's Dolby Vision configuration record; null when absent, too short, or on a BT.709 stream.
const AVDOVIDecoderConfigurationRecord* doviConfig(const AVStream* stream);
// The metadata-compression value of a stream's record (0 when the record does not carry one).
int doviMetadataCompression(const AVStream* stream);
// The body of a Dolby Vision configuration box (dvcC/dvvC): 24 bytes. `record` holds the record's first eight
// bytes: major and minor version, profile, level, RPU, EL and BL present flags, BL signal compatibility id.
std::array<uint8_t, 24> doviConfigurationBox(const std::array<uint8_t, 8>& record, int metadataCompression);
std::array<uint8_t, 8> doviRecordBytes(const AVDOVIDecoderConfigurationRecord& record);

}  // namespace tavren
