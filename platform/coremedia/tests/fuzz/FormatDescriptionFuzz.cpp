// Sequence parameter sets and format descriptions from the parameter sets of a stream: the first byte picks the
// codec and the NAL unit header length, the rest is Annex B text holding the sets (or one bare set).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/coremedia/CMFormatDescription.h"
#include "platform/coremedia/ParameterSets.h"

using namespace platform;

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}

// The units between 00 00 01 start codes.
std::vector<CFData> units(const uint8_t* data, size_t size) {
    std::vector<CFData> out;
    size_t begin = 0;
    bool started = false;
    for (size_t i = 0; i + 3 <= size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (started && i > begin) out.emplace_back(data + begin, data + i);
            begin = i + 3;
            started = true;
            i += 2;
        }
    }
    if (started && size > begin) out.emplace_back(data + begin, data + size);
    if (!started && size > 0) out.emplace_back(data, data + size);
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize) {
    if (inputSize < 1) return 0;
    const bool hevc = input[0] & 1;
    const int headerLengths[] = {1, 2, 4, 3};
    const int headerLength = headerLengths[(input[0] >> 1) % 4];
    const uint8_t* data = input + 1;
    const size_t size = inputSize - 1;

    const auto sets = units(data, size);
    for (const auto& set : sets) {
        if (auto info = parseH264SPS(set.data(), set.size())) require(info->width > 0 && info->height > 0);
        if (auto info = parseHEVCSPS(set.data(), set.size())) require(info->width > 0 && info->height > 0);
    }

    CMFormatDescriptionRef description;
    const OSStatus status =
        hevc ? CMVideoFormatDescriptionCreateFromHEVCParameterSets(sets, headerLength, nullptr, &description)
             : CMVideoFormatDescriptionCreateFromH264ParameterSets(sets, headerLength, &description);
    if (status == 0 && description) {
        // A description that was made gives its sets back, each one among those it was made from.
        require(headerLength != 3);
        auto back = CMVideoFormatDescriptionGetParameterSets(*description);
        require(back.has_value() && !back->empty());
        for (const auto& set : *back) {
            bool given = false;
            for (const auto& original : sets) given = given || original == set;
            require(given);
        }
        require(description->nalUnitHeaderLength() == headerLength);
    }
    return 0;
}
