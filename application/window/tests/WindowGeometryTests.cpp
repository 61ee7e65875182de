// The player window's arithmetic: frames for a content size, size limits, ratios, the size description, quarter
// turns and flips, and the names of screenshot files.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "application/window/WindowGeometry.h"

using namespace tavren;
using namespace tavren::windowgeometry;
using platform::AffineTransform;
using platform::Rect;
using platform::Size;

namespace {

void expectRect(const Rect& r, double x, double y, double w, double h) {
    EXPECT_DOUBLE_EQ(r.origin.x, x);
    EXPECT_DOUBLE_EQ(r.origin.y, y);
    EXPECT_DOUBLE_EQ(r.width(), w);
    EXPECT_DOUBLE_EQ(r.height(), h);
}

const Rect kVisible{0, 0, 1440, 900};
const Size kMin{360, 100};

}  // namespace

TEST(WindowSizing, OversizeContentIsFittedToTheVisibleFrameKeepingItsAspect) {
    // 1920 × 1080 at actual size on a 1440 × 900 visible frame: 1440 × 810, not the minimum clamp.
    Rect f = frameForContentSize({1920, 1080}, {100, 100, 640, 360}, kVisible, kMin, ResizeCenter::automatic);
    expectRect(f, 0, 0, 1440, 810);  // centred, then moved up into the visible frame
    // A tall picture is fitted by its height.
    Rect tall = frameForContentSize({1000, 2000}, {100, 100, 640, 360}, kVisible, kMin, ResizeCenter::automatic);
    EXPECT_DOUBLE_EQ(tall.height(), 900);
    EXPECT_DOUBLE_EQ(tall.width(), 450);
}

TEST(WindowSizing, ResizeCentreAnchorsTheOldFrame) {
    const Rect current{400, 200, 640, 360};
    struct Case {
        ResizeCenter center;
        double x, y;
    } cases[] = {
        {ResizeCenter::topLeft, 400, 560 - 720},  // the top edge (560) stays
        {ResizeCenter::topCenter, 80, 200 + 360 - 720},
        {ResizeCenter::topRight, 400 + 640 - 1280, 200 + 360 - 720},
        {ResizeCenter::middleLeft, 400, 200 - 180},
        {ResizeCenter::automatic, 80, 20},
        {ResizeCenter::middleCenter, 80, 20},
        {ResizeCenter::middleRight, -240, 20},
        {ResizeCenter::bottomLeft, 400, 200},
        {ResizeCenter::bottomCenter, 80, 200},
        {ResizeCenter::bottomRight, -240, 200},
    };
    const Rect roomy{-5000, -5000, 20000, 20000};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.center));
        Rect f = frameForContentSize({1280, 720}, current, roomy, kMin, c.center);
        expectRect(f, c.x, c.y, 1280, 720);
    }
}

TEST(WindowSizing, BottomRightGrowthIsMovedBackInsideTheVisibleFrame) {
    // Growing from the bottom-right corner at the screen's left edge would leave the screen: the frame moves back.
    Rect f = frameForContentSize({1280, 720}, {0, 0, 640, 360}, kVisible, kMin, ResizeCenter::bottomRight);
    expectRect(f, 0, 0, 1280, 720);
    Rect kept = frameForContentSize({1280, 720}, {800, 100, 640, 360}, kVisible, kMin, ResizeCenter::bottomRight);
    expectRect(kept, 160, 100, 1280, 720);
}

TEST(WindowSizing, OriginsAreTruncatedTowardZero) {
    const Rect roomy{-5000, -5000, 20000, 20000};
    // A centred 1.4-wider frame gives an origin of x.7: 10.7 becomes 10, −10.7 becomes −10.
    Rect f = frameForContentSize({101.4, 101.4}, {11.4, 11.4, 100, 100}, roomy, {0, 0}, ResizeCenter::automatic);
    EXPECT_DOUBLE_EQ(f.origin.x, 10);
    EXPECT_DOUBLE_EQ(f.origin.y, 10);
    Rect g = frameForContentSize({101.4, 101.4}, {-10, -10, 100, 100}, roomy, {0, 0}, ResizeCenter::automatic);
    EXPECT_DOUBLE_EQ(g.origin.x, -10);
    EXPECT_DOUBLE_EQ(g.origin.y, -10);
    EXPECT_DOUBLE_EQ(g.width(), 101.4);  // sizes are not rounded
}

TEST(WindowSizing, SmallContentIsHeldAtTheMinimumSize) {
    Rect f = frameForContentSize({100, 50}, {100, 100, 640, 360}, kVisible, kMin, ResizeCenter::automatic);
    EXPECT_DOUBLE_EQ(f.width(), 360);
    EXPECT_DOUBLE_EQ(f.height(), 100);
}

TEST(WindowSizing, SizeLimitsFollowTheMedia) {
    const Rect current{100, 100, 640, 360};
    struct Case {
        const char* name;
        bool media, video;
        Size display;
        double minHeight, maxWidth;
    } cases[] = {
        {"no media", false, false, {0, 0}, 203, std::numeric_limits<double>::max()},
        {"audio only", true, false, {0, 0}, 100, 360},
        {"16:9 video", true, true, {1920, 1080}, 203, std::numeric_limits<double>::max()},
        {"square video", true, true, {360, 360}, 360, std::numeric_limits<double>::max()},
        {"4:3 video", true, true, {640, 480}, 270, std::numeric_limits<double>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto limits = sizeLimits(c.media, c.video, c.display, current, kVisible, ResizeCenter::automatic);
        EXPECT_DOUBLE_EQ(limits.minSize.width, 360);
        EXPECT_DOUBLE_EQ(limits.minSize.height, c.minHeight);
        EXPECT_DOUBLE_EQ(limits.maxSize.width, c.maxWidth);
    }
}

TEST(WindowSizing, SteppedRatiosStayWithinTheZoomLimits) {
    EXPECT_DOUBLE_EQ(steppedRatio(3.98, 0.05), 4);
    EXPECT_DOUBLE_EQ(steppedRatio(0.26, -0.05), 0.25);
    EXPECT_DOUBLE_EQ(steppedRatio(0.8, 0.05), 0.85);
    EXPECT_DOUBLE_EQ(steppedRatio(1, 100), 4);
}

TEST(WindowSizing, PixelMatchingHalvesTheRatioOnA2xScreen) {
    EXPECT_DOUBLE_EQ(pixelMatchedRatio(1, 2, true), 0.5);
    EXPECT_DOUBLE_EQ(pixelMatchedRatio(1, 2, false), 1);
    EXPECT_DOUBLE_EQ(pixelMatchedRatio(1, 1, true), 1);
    EXPECT_DOUBLE_EQ(pixelMatchedRatio(-1, 2, true), -1);
}

TEST(WindowSizing, SizeDescription) {
    const Rect screen{0, 0, 1440, 900};
    auto info = videoSizeInfo({1920, 1080}, {1920, 1080}, {0, 0, 4000, 3000}, 1, false, 1920, true, "N/A");
    EXPECT_EQ(info.text, "1920 × 1080 (100.0%)");
    EXPECT_EQ(info.note, "");
    EXPECT_EQ(info.states, (std::array<bool, 5>{false, true, false, true, false}));
    // A 2× screen with pixel matching: the shown 960 × 540 points are 1920 × 1080 pixels, at 100 %.
    auto matched = videoSizeInfo({1920, 1080}, {960, 540}, screen, 2, true, 1920, true, "N/A");
    EXPECT_EQ(matched.text, "1920 × 1080 (100.0%)");
    EXPECT_EQ(matched.note, "1 : 1");
    EXPECT_TRUE(matched.states[1]);
    auto half = videoSizeInfo({640, 360}, {320, 180}, screen, 1, false, 1920, true, "N/A");
    EXPECT_EQ(half.text, "320 × 180 (50.0%)");
    EXPECT_TRUE(half.states[0]);
    auto fit = videoSizeInfo({640, 360}, {1440, 810}, screen, 1, false, 1920, true, "N/A");
    EXPECT_TRUE(fit.states[4]);
    auto none = videoSizeInfo({640, 360}, {0, 0}, screen, 1, false, 1920, true, "N/A");
    EXPECT_EQ(none.text, "N/A");
    EXPECT_EQ(none.states, (std::array<bool, 5>{}));
    EXPECT_EQ(videoSizeInfo({640, 360}, {640, 360}, screen, 1, false, 1920, false, "N/A").text, "N/A");
}

TEST(WindowTransforms, FourLeftTurnsGiveTheIdentity) {
    AffineTransform t;
    for (int i = 0; i < 4; ++i) {
        t = rotatedQuarter(t, true);
        EXPECT_EQ(isQuarterTurned(t), i % 2 == 0) << i;
    }
    EXPECT_TRUE(t.isIdentity());
    AffineTransform r;
    for (int i = 0; i < 4; ++i) r = rotatedQuarter(r, false);
    EXPECT_TRUE(r.isIdentity());
    // Left then right cancels.
    EXPECT_TRUE(rotatedQuarter(rotatedQuarter({}, true), false).isIdentity());
}

TEST(WindowTransforms, MirroredPicturesTurnTheNamedWayOnScreen) {
    AffineTransform mirrored = flipped({}, true);
    EXPECT_EQ(mirrored.a, -1);
    EXPECT_EQ(mirrored.d, 1);
    EXPECT_FALSE(isUnmirrored(mirrored));
    // A left turn of a mirrored picture uses the opposite angle, so that on screen it turns left as well.
    AffineTransform left = rotatedQuarter(mirrored, true);
    EXPECT_EQ(left.a, 0);
    EXPECT_EQ(left.b, -1);
    EXPECT_EQ(left.c, -1);
    EXPECT_EQ(left.d, 0);
    AffineTransform back = left;
    for (int i = 0; i < 3; ++i) back = rotatedQuarter(back, true);
    EXPECT_EQ(back.a, -1);
    EXPECT_EQ(back.d, 1);
    EXPECT_TRUE(isQuarterTurned(left));
}

TEST(WindowTransforms, FlipsOfAQuarterTurnedPictureMirrorTheOtherAxis) {
    AffineTransform quarter = rotatedQuarter({}, true);
    AffineTransform h = flipped(quarter, true);
    AffineTransform v = flipped(quarter, false);
    // Two flips of the same kind cancel.
    AffineTransform hh = flipped(h, true);
    EXPECT_EQ(hh.a, quarter.a);
    EXPECT_EQ(hh.b, quarter.b);
    EXPECT_EQ(hh.c, quarter.c);
    EXPECT_EQ(hh.d, quarter.d);
    EXPECT_NE(h.b, v.b);
    // Snapping removes rounding noise and never leaves a negative zero.
    AffineTransform noisy{6.1e-17, 1.0000001, -0.9999999, -3e-17, 5, 6};
    AffineTransform s = snapped(noisy);
    EXPECT_EQ(s.a, 0);
    EXPECT_FALSE(std::signbit(s.a));
    EXPECT_EQ(s.b, 1);
    EXPECT_EQ(s.c, -1);
    EXPECT_EQ(s.tx, 5);
}

class ScreenshotNames : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() / ("shots-" + std::to_string(::getpid()) + "-" +
                                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    void touch(const std::filesystem::path& p) { std::ofstream(p) << "x"; }
    std::filesystem::path folder;
};

TEST_F(ScreenshotNames, RepeatedShotsAtOneTimeAreNumbered) {
    auto first = screenshotPath(folder, "movie.mkv", "00.12.34.500", "png");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->filename(), "movie.mkv - 00.12.34.500.png");
    touch(*first);
    auto second = screenshotPath(folder, "movie.mkv", "00.12.34.500", "png");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->filename(), "movie.mkv - 00.12.34.500#2.png");
    touch(*second);
    auto third = screenshotPath(folder, "movie.mkv", "00.12.34.500", "png");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->filename(), "movie.mkv - 00.12.34.500#3.png");
}

TEST_F(ScreenshotNames, HostileNamesStayInTheFolder) {
    const std::string nul("a\0b", 3);
    const std::string names[] = {"..", ".", "", "../../etc/passwd", "/absolute/name", "a/../../b", nul,
                                 std::string(1000, 'x'), std::string(300, '.'), "\xC3\xA9" + std::string(400, '\xC3')};
    const auto root = std::filesystem::weakly_canonical(folder);
    for (const auto& name : names) {
        SCOPED_TRACE(name.substr(0, 40));
        auto path = screenshotPath(folder, name, "00.00.01.000", "png");
        ASSERT_TRUE(path);
        EXPECT_EQ(path->parent_path(), root);
        EXPECT_LE(path->filename().string().size(), 255u);
        EXPECT_EQ(path->filename().string().find('\0'), std::string::npos);
        EXPECT_EQ(path->filename().string().find('/'), std::string::npos);
        EXPECT_NE(path->filename(), "..");
        EXPECT_TRUE(path->filename().string().ends_with(".png"));
    }
    // A very long name is cut before its suffix, and the number still fits.
    auto longName = screenshotPath(folder, std::string(1000, 'y'), "00.00.01.000", "png");
    ASSERT_TRUE(longName);
    touch(*longName);
    auto numbered = screenshotPath(folder, std::string(1000, 'y'), "00.00.01.000", "png");
    ASSERT_TRUE(numbered);
    EXPECT_TRUE(numbered->filename().string().ends_with("#2.png"));
    EXPECT_EQ(numbered->filename().string().size(), 255u);
    EXPECT_FALSE(screenshotPath(folder / "missing", "a", "b", "png"));
}

TEST_F(ScreenshotNames, AddressesLoseTheirPasswordAndSeparators) {
    EXPECT_EQ(screenshotBaseName("http://user:secret@example.org/live/stream.m3u8", false),
              "http___user@example.org_live_stream.m3u8");
    EXPECT_EQ(screenshotBaseName("smb://user:secret@server/share/movie.mkv", true), "movie.mkv");
    EXPECT_EQ(screenshotBaseName("http://example.org/a", false), "http___example.org_a");
    EXPECT_EQ(screenshotBaseName("/home/u/movie.mkv", true), "movie.mkv");
}
