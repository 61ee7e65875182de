#pragma once
// Two enumerations of the player's layer tree that are stored outside it: the subtitle overlay's stereoscopic mode
// (kept per media item, guessed from file names) and the video layer's layout (kept per track). The player layer
// takes them as PlayerLayer::OSDType and PlayerLayer::Video::LayoutType. Raw values are stored: they must not change.
#include <cstdint>

#include "application/values/RawEnum.h"

namespace tavren {

// How subtitles are drawn for stereoscopic video: once, or once per half of a side-by-side or top-and-bottom frame.
enum class OSDType : int64_t { _2D = 0, sideBySide = 1, topAndBottom = 2 };
template <>
struct EnumCases<OSDType> {
    static constexpr OSDType all[] = {OSDType::_2D, OSDType::sideBySide, OSDType::topAndBottom};
};

// How the video fills the player's layer.
enum class VideoLayoutType : int64_t { aspectFit = 0, aspectFill = 1, resizeFill = 2, zoom = 3 };
template <>
struct EnumCases<VideoLayoutType> {
    static constexpr VideoLayoutType all[] = {VideoLayoutType::aspectFit, VideoLayoutType::aspectFill,
                                              VideoLayoutType::resizeFill, VideoLayoutType::zoom};
};

}  // namespace tavren
