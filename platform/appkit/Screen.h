#pragma once
// Screens: frame and visible frame in the global y-up coordinates (origin at the bottom-left of the primary screen),
// backing scale and refresh rate. They come from a provider: the host's, or a fake one that tests install.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/Geometry.h"

namespace platform {

class Screen {
public:
    Rect frame;
    Rect visibleFrame;  // without panels and docks
    double backingScaleFactor = 1;
    double maximumFramesPerSecond = 60;
    int depth = 24;  // bits per pixel
    std::string localizedName;
    uint32_t displayID = 0;

    // All screens, the primary first.
    static std::vector<std::shared_ptr<Screen>> screens();
    // The screen with the key window, else the primary one; nothing when there is no screen at all.
    static std::shared_ptr<Screen> main();
    // The screen that shows the largest part of the rectangle, or nothing.
    static std::shared_ptr<Screen> forRect(Rect rect);

    using Provider = std::function<std::vector<std::shared_ptr<Screen>>()>;
    static void setProvider(Provider provider);
    // A provider with fixed screens (tests).
    static void setScreens(std::vector<std::shared_ptr<Screen>> screens);
    static std::shared_ptr<Screen> make(Rect frame, Rect visibleFrame, double scale = 1, double fps = 60);
};

using ScreenPtr = std::shared_ptr<Screen>;

}  // namespace platform
