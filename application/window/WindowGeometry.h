#pragma once
// The arithmetic of the player window, kept apart from any window so that it can be checked on its own: frames for a
// content size anchored at the resize centre and moved into the screen's visible frame, the size limits that follow
// the video, stepped and pixel-matched ratios, the description of the shown video size, quarter turns and flips of
// the picture's transform, and the safe names of screenshot files.
#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "application/foundation/AppEnums.h"
#include "platform/graphics/Geometry.h"

namespace tavren::windowgeometry {

using platform::AffineTransform;
using platform::Rect;
using platform::Size;

// The smallest content width of a player window, and the heights of an empty and of an audio-only window.
inline constexpr double kMinContentWidth = 360;
inline constexpr double kMinContentHeight = 100;
// The zoom limits of the whole window, relative to the display size.
inline constexpr double kMinRelativeSize = 0.25;
inline constexpr double kMaxRelativeSize = 4;

// Halves away from zero.
double roundHalfAway(double value);

// The largest size of the aspect of `size` that fits inside `bounds` (zero for an empty size).
Size fitSize(Size size, Size bounds);

// A frame for a content size: larger than the visible frame, the size shrinks to fit it keeping its aspect;
// otherwise it is held at least at the minimum size. The origin keeps the resize centre of the current frame in
// place, is truncated toward zero, and the frame is then moved (not resized) into the visible frame.
Rect frameForContentSize(Size content, Rect current, Rect visible, Size minSize, ResizeCenter center);

struct SizeLimits {
    Size minSize;
    Size maxSize;
};
// Limits for a window: no media (203 high at 360 wide), audio only (360 × 100 and no wider), a video (360 wide at
// the display aspect, unbounded otherwise). The minimum goes through frameForContentSize like any frame.
SizeLimits sizeLimits(bool hasMedia, bool hasVideo, Size displaySize, Rect current, Rect visible, ResizeCenter center);

// The relative size plus a step, kept within the zoom limits.
double steppedRatio(double relativeSize, double step);

// One video pixel per device pixel at actual size when pixel matching is on and the screen is not 1×.
double pixelMatchedRatio(double ratio, double backingScale, bool usesPixelMatching);

struct VideoSizeInfo {
    std::string text;  // "1920 × 1080 (100.0%)"
    std::string note;  // "1 : 1" with pixel matching, else empty
    // Half, actual, double, user size, fit to screen.
    std::array<bool, 5> states{};
};
// The description of a shown video size; `unavailable` is the text shown when there is no media or no size.
VideoSizeInfo videoSizeInfo(Size displaySize, Size shownSize, Rect screenArea, double backingScale,
                            bool usesPixelMatching, double userVideoSize, bool hasMedia, const std::string& unavailable);

// Whether a transform keeps the picture unmirrored.
bool isUnmirrored(const AffineTransform& t);
// Whether a transform turns the picture a quarter.
bool isQuarterTurned(const AffineTransform& t);
// a, b, c and d moved 0.1 away from zero and rounded to whole numbers; the translation stays.
AffineTransform snapped(const AffineTransform& t);
// A quarter turn to the left or right as the picture is seen on screen (mirrored pictures turn the other way).
AffineTransform rotatedQuarter(const AffineTransform& t, bool left);
// A mirror about the screen's vertical axis (horizontal flip) or horizontal axis.
AffineTransform flipped(const AffineTransform& t, bool horizontal);

// The file of a screenshot: one safe file-name component made of the base name and the time text (path separators,
// NUL and other control characters replaced, ".." and empty names refused, any password of an address removed,
// the name truncated to fit 255 bytes with its suffix, never inside a multi-byte character), "#2", "#3"... added
// while a file of that name exists. The result always lies directly inside `folder`; nothing when the folder does
// not exist.
std::string safeFileNameComponent(const std::string& text, size_t maxBytes);
std::optional<std::filesystem::path> screenshotPath(const std::filesystem::path& folder, const std::string& baseName,
                                                    const std::string& timeText, const std::string& extension);
// The base name of a shot of a media address: the last path component of a file or network-share address, else the
// address's display text with "/" and ":" turned into "_"; any user password is left out.
std::string screenshotBaseName(const std::string& url, bool isFileOrShare);

}  // namespace tavren::windowgeometry
