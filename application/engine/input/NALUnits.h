#pragma once
// NAL units in the two layouts a stream may use (Annex B start codes, or big-endian length prefixes of 1 to 4 bytes),
// the parameter-set helpers the packet processors share, and the H.264 avcC record. Malformed input gives none or an
// empty list; nothing is ever silently truncated: a unit too long for its prefix or record field is refused.
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/coremedia/CMFormatDescription.h"

struct AVCodecParameters;

namespace tavren {

using Bytes = std::vector<uint8_t>;

std::optional<Bytes> extradataData(const AVCodecParameters* parameters);
bool startsWithStartCode(const uint8_t* data, size_t size);
inline bool startsWithStartCode(const Bytes& data) { return startsWithStartCode(data.data(), data.size()); }
// The n bytes at the offset as an unsigned big-endian number (0 when they do not fit).
uint64_t readBigEndian(const uint8_t* data, size_t size, size_t offset, int n);
// A non-empty sequence of N-byte-prefixed units, every length ≥ 1, the last ending exactly at the end.
bool isLengthPrefixed(const uint8_t* data, size_t size, int n);
inline bool isLengthPrefixed(const Bytes& data, int n) { return isLengthPrefixed(data.data(), data.size(), n); }
// The first start code at or after `start`: (index, 3 or 4).
std::optional<std::pair<size_t, int>> findStartCode(const uint8_t* data, size_t size, size_t start);
std::vector<Bytes> splitAnnexB(const uint8_t* data, size_t size);
// The units of a packet in either layout (Annex B when it starts with a start code and is not valid with N).
std::vector<Bytes> splitNALUnits(const uint8_t* data, size_t size, int n);
inline std::vector<Bytes> splitNALUnits(const Bytes& data, int n) { return splitNALUnits(data.data(), data.size(), n); }
// Appends the unit with an N-byte length; false (nothing appended) when the length does not fit N bytes.
bool appendLengthPrefixed(const uint8_t* unit, size_t size, int n, Bytes& out);

enum class Conversion { converted, unchanged, refused };
// Annex B → N-byte prefixes. `unchanged` (out empty) when N is outside 1-4, the data has no start code or is
// already valid length-prefixed; `refused` when there are no units or a unit does not fit N bytes.
Conversion annexBToLengthPrefixed(const uint8_t* data, size_t size, int n, Bytes& out);

platform::CMBlockBufferRef makeBlockBuffer(const Bytes& data);

// The first set of each listed type, extradata sets before in-band ones, in the order of the type list.
std::vector<Bytes> pickParameterSets(const std::vector<Bytes>& extradataSets, const std::vector<Bytes>& inBandSets,
                                     const std::vector<int>& types, const std::function<int(const Bytes&)>& typeOf);

// Stripping: the data without unwanted units. `removed` counts them; `stripped` is none when nothing was removed
// (or the data is Annex B or malformed: then it stays as it is).
struct StripResult {
    std::optional<Bytes> stripped;  // the kept units when something was removed (empty vector when nothing is left)
    int removed = 0;
};
StripResult stripUnits(const uint8_t* data, size_t size, int n, const std::function<bool(const Bytes&)>& remove);

// H.264
inline int h264Type(const Bytes& unit) { return unit.empty() ? -1 : unit[0] & 0x1F; }
// The parameter sets of an avcC record (types 7 with ≥ 4 bytes, 8 and 13 with ≥ 3); none when the record is
// malformed (every entry must have a non-zero length that fits).
std::optional<std::vector<Bytes>> parseAvcC(const Bytes& record);
int avcCNALLengthSize(const Bytes& record);
// The first SPS, PPS and SPS extension found in a packet, in that order.
std::vector<Bytes> h264InBandParameterSets(const uint8_t* data, size_t size, int n);
// Sets of the extradata: an avcC record's, or the units of Annex B / 4-byte-prefixed extradata.
std::vector<Bytes> h264ExtradataParameterSets(const std::optional<Bytes>& extradata);
// An avcC record from the first SPS (≥ 4 bytes) and PPS with length size N; none without both or when a set does
// not fit the 16-bit length field.
std::optional<Bytes> buildAvcC(const std::vector<Bytes>& sets, int n);

}  // namespace tavren
