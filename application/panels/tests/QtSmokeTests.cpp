// The themed controls shown through the Qt host on the offscreen platform: what the native window paints, and a
// native click that reaches the button's action through the responder chain.
#include <gtest/gtest.h>

#include "application/panels/InterfaceResources.h"
#include "application/panels/themed/ImageButton.h"
#include "application/panels/themed/TextButton.h"
#include "application/panels/themed/ThemeSliderCell.h"
#include "application/panels/themed/ThemeView.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Controllers.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/Window.h"
#include "platform/appkit/qt/QtHost.h"

using namespace platform;
using namespace tavren;

namespace {

struct Probe {
    const Image& image;
    double height;  // window height in points
    double scale;
    // The colour at a point of the window (y-up).
    Color at(double x, double y) const {
        return image.pixel(int(std::floor(x * scale)), int(std::floor((height - y) * scale)));
    }
};

bool near(const Color& c, double r, double g, double b, double tolerance = 0.06) {
    return std::fabs(c.red - r) < tolerance && std::fabs(c.green - g) < tolerance && std::fabs(c.blue - b) < tolerance;
}

std::string describe(const Color& c) { return c.description(); }

TEST(QtHostSmoke, ThemedControlsPaintAndANativeClickReachesTheActionThroughTheChain) {
    static int argc = 1;
    static char name[] = "app_panels_qt_tests";
    static char* argv[] = {name, nullptr};
    QtHost::start(argc, argv, QtHostOptions{false});
    registerInterfaceResources();
    auto app = Application::shared();
    ASSERT_TRUE(app->isActive());

    auto window = Window::make({100, 100, 320, 120}, WindowStyleMask::titled | WindowStyleMask::closable);
    // A player window in the dark theme has the dark appearance.
    window->setAppearance(Appearance::named(Appearance::darkAqua));
    auto bar = std::make_shared<ThemeView>(Rect{0, 0, 320, 120});
    window->contentView()->addSubview(bar);
    // The text button sits in a nested bar without a backdrop, so it draws its fill.
    auto solid = std::make_shared<ThemeView>(Rect{10, 10, 120, 40});
    bar->addSubview(solid);
    auto speed = std::make_shared<TextButton>(Rect{0, 0, 120, 40});
    speed->setTitle("1.5×");
    speed->setAction("changePlaySpeed:");
    solid->addSubview(speed);
    auto trash = std::make_shared<ImageButton>(Rect{150, 10, 40, 40});
    trash->imageName = ResourceImageName::trash;
    trash->setAction("togglePlay:");
    trash->setButtonType(ButtonType::momentaryChange);
    bar->addSubview(trash);
    auto slider = std::make_shared<Slider>(Rect{10, 70, 300, 40}, std::make_shared<ThemeSliderCell>());
    slider->setMinValue(0);
    slider->setMaxValue(100);
    slider->setDoubleValue(50);
    slider->setAction("seekTo:");
    bar->addSubview(slider);

    auto controller = std::make_shared<WindowController>();
    controller->setWindow(window);
    std::vector<std::pair<std::string, Object*>> received;
    for (const char* action : {"togglePlay:", "changePlaySpeed:", "seekTo:"})
        controller->addAction(action, [&received, action](Object* sender) { received.push_back({action, sender}); });

    window->makeKeyAndOrderFront();
    bar->applyTheme(Theme::dark, false);
    ASSERT_TRUE(bar->backdrop());
    ASSERT_FALSE(bar->usesSolidBackground());
    ASSERT_TRUE(solid->usesSolidBackground());
    QtHost::processEvents();

    Image shown = QtHost::grabWindow(*window);
    ASSERT_TRUE(shown.isBitmap());
    if (const char* dump = std::getenv("TAVREN_DUMP_SMOKE_PNG")) shown.writePNG(dump);
    double scale = double(shown.pixelsWide()) / 320.0;
    ASSERT_GT(scale, 0);
    Probe probe{shown, 120, scale};

    // The backdrop: the dark header material.
    Color backdrop = probe.at(260, 60);
    EXPECT_TRUE(near(backdrop, 0.16, 0.16, 0.16, 0.08)) << describe(backdrop);
    // The text button's normal fill (black at 30 %) darkens the backdrop.
    Color fill = probe.at(14, 14);
    EXPECT_LT(fill.red, backdrop.red - 0.02) << describe(fill) << " over " << describe(backdrop);
    // The slider: the accent colour before the knob, white at 50 % after it, a white knob in the middle.
    Color accent = SystemColor::controlAccentColor();
    Color before = probe.at(40, 90);
    EXPECT_TRUE(near(before, accent.red, accent.green, accent.blue, 0.08)) << describe(before);
    Color after = probe.at(280, 90);
    EXPECT_GT(after.red, 0.45) << describe(after);
    EXPECT_LT(after.red, 0.75) << describe(after);
    Color knob = probe.at(160, 90);
    EXPECT_TRUE(near(knob, 1, 1, 1, 0.05)) << describe(knob);
    // The trash picture is drawn in white on the dark bar.
    int bright = 0;
    for (double y = 12; y < 48; y += 0.5)
        for (double x = 152; x < 188; x += 0.5)
            if (probe.at(x, y).red > 0.85) ++bright;
    EXPECT_GT(bright, 20);
    // The host painted what the model draws.
    Image rendered = QtHost::renderWindow(*window);
    EXPECT_EQ(rendered.pixelsWide(), shown.pixelsWide());

    // A native click on the image button travels button → bar → window → window controller.
    QtHost::sendNativeClick(*window, {170, 30});
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].first, "togglePlay:");
    EXPECT_EQ(received[0].second, trash.get());
    // A click near the slider's right end moves the value there and sends its action.
    QtHost::sendNativeClick(*window, {305, 90});
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].first, "seekTo:");
    EXPECT_GT(slider->doubleValue(), 95);
    // The text button too.
    QtHost::sendNativeClick(*window, {60, 30});
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[2].first, "changePlaySpeed:");
    window->close();
    QtHost::processEvents();
}

}  // namespace
