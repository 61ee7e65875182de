// Packets and codec records of H.264 streams from outside: the first byte picks the NAL length size (1-4), the rest
// is a packet or an avcC record. Every reader must hold its own promises on any bytes.
#include <cstdint>
#include <cstdlib>

#include "application/engine/input/NALUnits.h"

using namespace tavren;

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize) {
    if (inputSize < 1) return 0;
    const int n = 1 + input[0] % 4;
    const uint8_t* data = input + 1;
    const size_t size = inputSize - 1;
    const Bytes bytes(data, data + size);

    // Units never hold more bytes than the packet; a length-prefixed packet is exactly its units again.
    const auto units = splitNALUnits(data, size, n);
    size_t total = 0;
    for (const auto& unit : units) total += unit.size();
    require(total <= size);
    if (isLengthPrefixed(data, size, n)) {
        Bytes again;
        for (const auto& unit : units) require(appendLengthPrefixed(unit.data(), unit.size(), n, again));
        require(again == bytes);
    }

    // A converted Annex B packet is valid length-prefixed data holding the same units.
    Bytes converted;
    if (annexBToLengthPrefixed(data, size, n, converted) == Conversion::converted) {
        require(isLengthPrefixed(converted, n));
        require(splitNALUnits(converted, n) == splitAnnexB(data, size));
    }

    // Stripping SEI units: what is left is valid length-prefixed data, and something was removed.
    const auto stripped = stripUnits(data, size, n, [](const Bytes& unit) { return h264Type(unit) == 6; });
    if (stripped.stripped) {
        require(stripped.removed > 0);
        require(stripped.stripped->empty() || isLengthPrefixed(*stripped.stripped, n));
    }

    // Parameter sets of a record or packet; a record built from them reads back.
    if (auto sets = parseAvcC(bytes)) {
        for (const auto& set : *sets) require(!set.empty());
        if (auto rebuilt = buildAvcC(*sets, n)) require(parseAvcC(*rebuilt).has_value());
    }
    (void)avcCNALLengthSize(bytes);
    (void)h264InBandParameterSets(data, size, n);
    const auto extradata = h264ExtradataParameterSets(bytes);
    if (auto rebuilt = buildAvcC(extradata, n)) require(parseAvcC(*rebuilt).has_value());
    return 0;
}
