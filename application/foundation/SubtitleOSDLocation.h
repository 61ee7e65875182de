#pragma once
// Where the subtitle overlay sits: a horizontal and a vertical place, each an enumeration with integer raw values.
// The player layer's subtitle overlay takes it as PlayerLayer::SubtitleOSD::Location; the subtitle outputs of the
// settings store it under the keys "horizontal" and "vertical" (raw values).
#include <cstdint>

#include "application/values/RawEnum.h"

namespace tavren {

struct SubtitleOSDLocation {
    enum class Horizontal : int64_t { screenLeft = -3, videoLeft = -1, videoCenter = 0, videoRight = 1, screenRight = 3 };
    enum class Vertical : int64_t {
        screenTop = -3,
        upperLetterBox = -2,
        videoTop = -1,
        videoCenter = 0,
        videoBottom = 1,
        lowerLetterBox = 2,
        screenBottom = 3,
    };

    Horizontal horizontal = Horizontal::videoCenter;
    Vertical vertical = Vertical::lowerLetterBox;

    friend bool operator==(const SubtitleOSDLocation&, const SubtitleOSDLocation&) = default;
};

template <>
struct EnumCases<SubtitleOSDLocation::Horizontal> {
    using H = SubtitleOSDLocation::Horizontal;
    static constexpr H all[] = {H::screenLeft, H::videoLeft, H::videoCenter, H::videoRight, H::screenRight};
};
template <>
struct EnumCases<SubtitleOSDLocation::Vertical> {
    using V = SubtitleOSDLocation::Vertical;
    static constexpr V all[] = {V::screenTop,   V::upperLetterBox, V::videoTop,    V::videoCenter,
                                V::videoBottom, V::lowerLetterBox, V::screenBottom};
};

}  // namespace tavren
