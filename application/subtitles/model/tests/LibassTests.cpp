/*
 * Exercises the libass path from script text to finished pictures with Google Test. Most tests
 * build a Processor from a whole script, or from a header that is then fed event chunks, wrap it
 * in a SubtitleTrack and a Track, and attach that to a Renderer with a scale and a frame size. The
 * merge tests need no script: they hand small bitmaps and rectangles straight to the static
 * grouping and painting functions. Throughout, a null result of render means the last picture
 * still holds, while an empty list means nothing is to be shown.
 */
#include "application/subtitles/model/Libass.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "application/media/Track.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;
using namespace tavren::libass;

namespace {

// The first line shows from 1 s to 3 s and the second from 5 s to 6 s, so the tests render at 2 s
// or 5.5 s to get one line and at 4 s to get none.
const char* const kScript =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\n\n"
    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
    "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,DejaVu Sans,32,&H0000FFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,20,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,Hello there\n"
    "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,{\\pos(100,100)}Placed\n";

// Ends after the event format line, so a processor made from it starts with styles and a
// resolution but no events; those come through processChunk.
const char* const kHeader =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\n\n"
    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
    "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,DejaVu Sans,32,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,20,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

// The same processor object must be set on the track and given to the renderer, because a renderer
// becomes ready only for a track that carries its own processor.
std::pair<std::shared_ptr<Track>, std::shared_ptr<SubtitleTrack>> trackWith(std::shared_ptr<Processor> processor) {
    auto impl = SubtitleTrack::make();
    impl->setProcessor(processor);
    return {Track::make(impl), impl};
}

// Hands the Track back through keep, so the caller owns it for as long as it uses the renderer.
// The scale is set before the frame size, so the scale is already known when the size arrives.
std::unique_ptr<Renderer> readyRenderer(const std::shared_ptr<Processor>& processor, std::shared_ptr<Track>& keep,
                                        Size frame = {640, 360}, double scale = 1) {
    keep = trackWith(processor).first;
    auto renderer = std::make_unique<Renderer>(processor);
    renderer->attachTrack(keep);
    renderer->setContentsScale(scale);
    renderer->setFrameSize(frame);
    return renderer;
}

}  // namespace

TEST(LibassProcessor, ReadsAScriptAndRefusesWhatIsNoScript) {
    auto p = Processor::makeForScript(kScript);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->library());
    EXPECT_EQ(p->events().size(), 2u);
    EXPECT_EQ(p->playResolution(), std::make_pair(640, 360));
    EXPECT_EQ(p->addedFontCount(), 0u);
    // libass reads an empty buffer into no track: nothing is made, and the library goes with it (LeakSanitizer).
    EXPECT_FALSE(Processor::makeForScript(""));
}

TEST(LibassProcessor, FeedsEventsInMillisecondsWithTheirTerminatingZero) {
    auto p = Processor::makeForStream(kHeader);
    ASSERT_TRUE(p);
    struct Case {
        double start, duration;
        const char* text;
        int64_t wantStart, wantDuration;
    };
    const Case cases[] = {
        {1.5, 2.25, "1,0,Default,,0,0,0,,First", 1500, 2250},
        {10.0099, 0.5, "2,0,Default,,0,0,0,,Second", 10009, 500},
        {20, 1, "3,0,Default,,0,0,0,,", 20000, 1000},  // an empty text still reaches libass
    };
    // The casts cut off fractions of a millisecond: 10.0099 s is 10009.9 ms and is fed as 10009,
    // where rounding would give 10010. The chunk text holds no times of its own; they travel as
    // the two numbers.
    for (const auto& c : cases) p->processChunk(c.text, int64_t(c.start * 1000), int64_t(c.duration * 1000));
    auto events = p->events();
    ASSERT_EQ(events.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].start, cases[i].wantStart) << i;
        EXPECT_EQ(events[i].duration, cases[i].wantDuration) << i;
    }
    EXPECT_EQ(events[0].text, "First");
    EXPECT_EQ(events[2].text, "");
    p->flushEvents();
    EXPECT_TRUE(p->events().empty());
    EXPECT_EQ(p->playResolution(), std::make_pair(640, 360));  // the header stays
}

TEST(LibassProcessor, AddsEveryFontOfItsDictionary) {
    // The font data is just repeated letters, so the count shows how many entries were handed
    // over, not whether a usable font came out of them.
    FontDictionary fonts{{"a.ttf", std::string(16, 'x')}, {"b.ttf", std::string(8, 'y')}};
    auto p = Processor::makeForStream(kHeader, fonts);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->addedFontCount(), 2u);
    EXPECT_EQ(Processor::makeForStream(kHeader, FontDictionary{})->addedFontCount(), 0u);
}

TEST(LibassRenderer, MakesItsRendererOnlyForItsOwnProcessor) {
    auto p = Processor::makeForScript(kScript);
    // Made from the same script text, so the refusal below can only come from the processor being
    // a different object, not from different contents.
    auto other = Processor::makeForScript(kScript);
    auto [track, impl] = trackWith(other);
    Renderer renderer(p);
    renderer.attachTrack(track);
    EXPECT_FALSE(renderer.isReady());
    // The result is dereferenced without a check, which holds only because a renderer that is not
    // ready returns an empty list and not null.
    EXPECT_EQ(renderer.render({}, Time(2))->size(), 0u);  // not ready: always an empty list
    auto [own, ownImpl] = trackWith(p);
    renderer.attachTrack(own);
    EXPECT_TRUE(renderer.isReady());
    EXPECT_EQ(renderer.track(), own);
    renderer.detachTrack();
    EXPECT_FALSE(renderer.isReady());
    EXPECT_FALSE(renderer.track());
}

// Goes through the three answers of render in turn: a list with a picture, null while the picture
// stays the same, and an empty list once the line is over. The order of the calls matters, since
// each answer depends on the frame rendered before it.
TEST(LibassRenderer, RendersTheFrameOnceAndNothingWhenUnchanged) {
    auto p = Processor::makeForScript(kScript);
    std::shared_ptr<Track> track;
    auto r = readyRenderer(p, track);
    ASSERT_TRUE(r->isReady());
    auto first = r->render({}, Time(2));
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 1u);  // one line of text is one picture
    const auto& shot = (*first)[0];
    EXPECT_EQ(shot.baseSize, (Size{640, 360}));
    ASSERT_TRUE(shot.position);
    EXPECT_GT(shot.image.size().width, 60);
    // The position counts up from the bottom edge of the frame. Frame and script are both 360
    // high, so the margin of 20 is not scaled and y must come out near it.
    EXPECT_LT(shot.position->y, 60);  // bottom-aligned, 20 px margin
    EXPECT_GT(shot.position->y, 5);
    // Yellow text (&H0000FFFF is BGR): some opaque pixel is yellow.
    bool yellow = false;
    for (int y = 0; y < shot.image.pixelsHigh() && !yellow; ++y)
        for (int x = 0; x < shot.image.pixelsWide() && !yellow; ++x) {
            auto c = shot.image.pixel(x, y);
            // Edge pixels blend the fill with the outline and the background, so one nearly pure,
            // nearly opaque pixel is enough, and small tolerances absorb the conversion to
            // fractions.
            yellow = c.alpha > 0.99 && c.red > 0.95 && c.green > 0.95 && c.blue < 0.05;
        }
    EXPECT_TRUE(yellow);
    EXPECT_FALSE(r->render({}, Time(2)));              // unchanged
    EXPECT_EQ(r->render({}, Time(4))->size(), 0u);     // nothing shown
    EXPECT_FALSE(r->render({}, Time(std::nan(""))));   // no such time: kept
    EXPECT_FALSE(r->render({}, Time(INFINITY)));
}

TEST(LibassRenderer, GivesLibassPixelsAtTheBackingScale) {
    auto p = Processor::makeForScript(kScript);
    std::shared_ptr<Track> track;
    auto hidpi = readyRenderer(p, track, {640, 360}, 2);
    auto shots2 = hidpi->render({}, Time(5.5));
    // This replaces the Track held in the shared variable, so the first renderer must have drawn
    // its picture by now.
    auto lowdpi = readyRenderer(Processor::makeForScript(kScript), track, {640, 360}, 2);
    lowdpi->setSupportsHiDPI(false);
    // The same size is given again after the switch, so that the renderer works out its pixel size
    // with high resolution turned off.
    lowdpi->setFrameSize({640, 360});
    auto shots1 = lowdpi->render({}, Time(5.5));
    ASSERT_TRUE(shots2 && shots1);
    ASSERT_EQ(shots2->size(), 1u);
    ASSERT_EQ(shots1->size(), 1u);
    const auto& a = (*shots2)[0];
    const auto& b = (*shots1)[0];
    EXPECT_EQ(a.image.scale(), 2);
    EXPECT_EQ(b.image.scale(), 1);
    // The same size in points, twice the pixels (glyphs are laid out anew at each size, so within a few points).
    EXPECT_NEAR(a.image.size().width, b.image.size().width, 0.1 * b.image.size().width);
    // The allowance is a tenth of the expected width: a picture 100 pixels wide at scale 1 may be
    // 180 to 220 wide at scale 2.
    EXPECT_NEAR(a.image.pixelsWide(), 2 * b.image.pixelsWide(), 0.1 * 2 * b.image.pixelsWide());
    EXPECT_NEAR(a.position->x, b.position->x, 10);
    EXPECT_NEAR(a.position->y, b.position->y, 10);
}

// Feeds sizes that cannot be drawn (not a number, infinite, huge, negative) and checks that each
// is still reported back, then that a normal size makes the same renderer draw again.
TEST(LibassRenderer, SizesOutOfRangeAreOnlyStored) {
    auto p = Processor::makeForScript(kScript);
    std::shared_ptr<Track> track;
    auto r = readyRenderer(p, track);
    for (Size bad : {Size{NAN, 100}, Size{INFINITY, 100}, Size{1e12, 1e12}, Size{-5, 10}}) {
        r->setFrameSize(bad);
        // NaN never equals itself, so comparing the sizes would fail for the first case; its width
        // is tested for being NaN instead.
        EXPECT_TRUE(std::isnan(bad.width) ? std::isnan(r->frameSize().width) : r->frameSize() == bad);
    }
    r->setFrameSize({640, 360});
    auto shots = r->render({}, Time(2));
    ASSERT_TRUE(shots);
    EXPECT_EQ(shots->size(), 1u);
}

TEST(LibassMerge, ScalesRectanglesAndPositionsLikeTheFrame) {
    // An image at pixels (100, 900) of 200 × 40 in a 1920 × 1080 pixel frame at scale 2.
    std::vector<uint8_t> bitmap(200 * 40, 255);
    Renderer::Piece piece{100, 900, 200, 40, 200, bitmap.data(), 0xFFFFFF00};
    // Dividing by the scale turns pixels into points: 100 becomes 50, 900 becomes 450, and 200 ×
    // 40 becomes 100 × 20. The frame is then 540 points high, which is the 540 used for the
    // position below.
    auto images = Renderer::mergeImages({piece}, 2);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].rect.origin.x, 50);
    EXPECT_EQ(images[0].rect.origin.y, 450);
    EXPECT_EQ(images[0].rect.size.width, 100);
    EXPECT_EQ(images[0].rect.size.height, 20);
    // Position as the renderer places it: 540 − (450 + 20) = 70.
    EXPECT_EQ(540 - (images[0].rect.origin.y + images[0].rect.size.height), 70);
    EXPECT_EQ(images[0].image.pixelsWide(), 200);
    // The bitmap keeps its full 200 pixels; only its size in points is halved, so no detail is
    // lost on a dense display.
    EXPECT_EQ(images[0].image.size().width, 100);
}

TEST(LibassMerge, GroupsByDistanceAndJoinsGroupsThatMeet) {
    using R = Renderer::PixelRect;
    struct Case {
        const char* name;
        std::vector<R> rects;
        std::vector<std::vector<size_t>> groups;
    };
    // A gap of 8 pixels joins two rectangles and a gap of 12 does not. In the long case the first
    // three stay apart until the fourth, spanning 5 to 105, ties the first to the second, and the
    // fifth, spanning 195 to 305, ties that group to the third. The empty rectangle is left out,
    // but the other one keeps its index 1.
    const Case cases[] = {
        {"8 apart", {{0, 0, 10, 10}, {18, 0, 10, 10}}, {{0, 1}}},
        {"12 apart", {{0, 0, 10, 10}, {22, 0, 10, 10}}, {{0}, {1}}},
        {"bridged later", {{0, 0, 10, 10}, {22, 0, 10, 10}, {9, 0, 14, 10}}, {{0, 1, 2}}},
        {"first and third meet after the second joined",
         {{0, 0, 10, 10}, {100, 0, 100, 10}, {300, 0, 10, 10}, {5, 0, 100, 10}, {195, 0, 110, 10}},
         {{0, 1, 2, 3, 4}}},
        {"empty images draw nothing", {{0, 0, 0, 10}, {0, 0, 10, 10}}, {{1}}},
    };
    for (const auto& c : cases) {
        auto groups = Renderer::groupPieces(c.rects);
        std::vector<std::vector<size_t>> got;
        for (auto& g : groups) got.push_back(g.indexes);
        // Compares the order inside a group as well as its members: pieces are painted one over
        // the other, so a changed order could put an outline on top of its glyph.
        EXPECT_EQ(got, c.groups) << c.name;
    }
}

// A colour holds red, green, blue and then transparency, where 0 is opaque. For 0x00FF007F the
// transparency 127 leaves an alpha of 128, so full green premultiplies to 128 and the pixel is
// 0x80008000. Coverage scales alpha the same way: 128 on opaque red gives 0x80800000.
TEST(LibassMerge, PaintsPremultipliedColoursInLibassOrder) {
    struct Case {
        const char* name;
        uint32_t color;
        uint8_t coverage;
        uint32_t want;  // premultiplied ARGB
    };
    const Case cases[] = {
        {"opaque full coverage is the colour", 0x20406000, 255, 0xFF204060},
        {"invisible paints nothing", 0xFFFFFFFF, 255, 0x00000000},
        {"half coverage is premultiplied", 0xFF000000, 128, 0x80800000},
        {"half transparency", 0x00FF007F, 255, 0x80008000},
    };
    for (const auto& c : cases) {
        // The piece points at this byte instead of holding a copy, so it has to live until
        // mergeImages returns.
        uint8_t cov = c.coverage;
        Renderer::Piece piece{0, 0, 1, 1, 1, &cov, c.color};
        auto images = Renderer::mergeImages({piece}, 1);
        // A fully transparent piece still has an area, so it yields an image; only its pixel is
        // zero.
        if (c.want == 0) {
            ASSERT_EQ(images.size(), 1u) << c.name;
            EXPECT_EQ(images[0].image.pixels()[0], 0u) << c.name;
            continue;
        }
        ASSERT_EQ(images.size(), 1u) << c.name;
        EXPECT_EQ(images[0].image.pixels()[0], c.want) << c.name;
    }
    // An outline under a glyph: the glyph drawn second wins where it covers fully.
    uint8_t full = 255;
    Renderer::Piece outline{0, 0, 1, 1, 1, &full, 0x00000000};
    Renderer::Piece glyph{0, 0, 1, 1, 1, &full, 0xFFFFFF00};
    // Opaque black goes first and opaque white second, so white must remain; painting them the
    // other way round would leave 0xFF000000.
    EXPECT_EQ(Renderer::mergeImages({outline, glyph}, 1)[0].image.pixels()[0], 0xFFFFFFFFu);
}

TEST(LibassRenderer, RendersWhileEventsAreFedOnAnotherThread) {
    auto p = Processor::makeForStream(kHeader);
    ASSERT_TRUE(p);
    std::shared_ptr<Track> track;
    auto r = readyRenderer(p, track);
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        for (int i = 0; i < 300; ++i) {
            p->processChunk(std::to_string(i) + ",0,Default,,0,0,0,,Line " + std::to_string(i), i * 10, 1000);
            // Flushes after each 50 lines (i = 49, 99 and so on up to 299), so the renderer also
            // meets events being removed, not only added.
            if (i % 50 == 49) p->flushEvents();
        }
        done = true;
    });
    int frames = 0;
    // Draws at least 20 frames even when the feeder finishes first, and the cap in the loop keeps
    // a slow feeder from making it run on without end.
    while (!done || frames < 20) {
        // Steps through 0 to 2.999 s in milliseconds and starts over, a span in which the fed
        // lines, starting at 0 to 2.99 s, begin and overlap.
        auto shots = r->render({}, Time(0.001 * (frames % 3000)));
        if (shots) {
            for (const auto& s : *shots) EXPECT_GT(s.image.pixelsWide(), 0);
        }
        ++frames;
        if (frames > 100000) break;
    }
    // The feeder uses p and done by reference, so it must end before they go away; a thread still
    // joinable when destroyed would also end the process.
    feeder.join();
    EXPECT_LE(p->events().size(), 50u);
}

namespace {

// A file that cannot be opened gives an empty string, which makeForScript refuses, so a missing
// script shows up as a failed assertion on the processor.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The shots over black, as RGB bytes of a frame of the given size (premultiplied pixels over black are their colour).
std::vector<uint8_t> paintOverBlack(const std::vector<SubtitleShot>& shots, int width, int height) {
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3, 0);
    for (const auto& shot : shots) {
        const int w = shot.image.pixelsWide(), h = shot.image.pixelsHigh();
        // Positions count from the bottom while rows count from the top, hence the flip: in a
        // frame 360 high, a picture 30 high at y = 20 starts at row 310.
        const int left = int(shot.position->x), top = height - int(shot.position->y) - h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int fx = left + x, fy = top + y;
                // Skips pixels outside the frame, as a shadow or outline may reach past its edge
                // and would otherwise be written outside the buffer.
                if (fx < 0 || fy < 0 || fx >= width || fy >= height) continue;
                const uint32_t p = shot.image.pixels()[size_t(y) * size_t(w) + size_t(x)];
                // Alpha is the top byte. As the colours are premultiplied they are added whole and
                // only the older value is weakened: 128 at alpha 128 over 200 gives 128 + 99 =
                // 227. No channel exceeds its alpha, so the sum stays within 255.
                const uint32_t a = p >> 24;
                uint8_t* out = rgb.data() + (size_t(fy) * size_t(width) + size_t(fx)) * 3;
                // Over what earlier shots drew.
                out[0] = uint8_t(((p >> 16) & 0xFF) + out[0] * (255 - a) / 255);
                out[1] = uint8_t(((p >> 8) & 0xFF) + out[1] * (255 - a) / 255);
                out[2] = uint8_t((p & 0xFF) + out[2] * (255 - a) / 255);
            }
    }
    return rgb;
}

}  // namespace

// The frame at 2 s of a styled script (colours, outline, shadow, override tags, a placed line) drawn by the renderer
// matches ffmpeg's subtitles filter on the same fonts.
TEST(LibassRenderer, AFrameMatchesFFmpegsSubtitlesFilter) {
    const auto reference = platform::Image::load(testsupport::fixture("libass/styled-2s.png"));
    ASSERT_TRUE(reference) << "fixture libass/styled-2s.png is missing";
    ASSERT_EQ(reference->pixelsWide(), 640);
    ASSERT_EQ(reference->pixelsHigh(), 360);
    auto processor = Processor::makeForScript(readAll(std::filesystem::path(TAVREN_MODEL_TEST_DATA) / "styled.ass"));
    ASSERT_TRUE(processor);
    std::shared_ptr<Track> track;
    auto r = readyRenderer(processor, track, {640, 360}, 1);
    auto shots = r->render({}, Time(2));
    ASSERT_TRUE(shots);
    EXPECT_EQ(shots->size(), 3u);  // three lines far apart: three pictures
    auto ours = paintOverBlack(*shots, 640, 360);
    double squared = 0;
    size_t lit = 0;
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 640; ++x) {
            const platform::Color c = reference->pixel(x, y);
            const double want[3] = {c.red * 255, c.green * 255, c.blue * 255};
            const uint8_t* got = ours.data() + (size_t(y) * 640 + size_t(x)) * 3;
            for (int k = 0; k < 3; ++k) squared += (want[k] - got[k]) * (want[k] - got[k]);
            // Adds 1 for each pixel whose three channels sum to more than 60, since the comparison
            // is made after the additions.
            lit += got[0] + got[1] + got[2] > 60;
        }
    const double mse = squared / (640.0 * 360 * 3);
    // Equal frames have no error and would divide by zero, so they count as 99 dB. The 35 dB asked
    // for below allows a mean squared error of about 20.6, or roughly 4.5 steps of 255 in each
    // channel.
    const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    std::printf("PSNR against ffmpeg -vf subtitles: %.1f dB\n", psnr);
    EXPECT_GE(psnr, 35) << "PSNR " << psnr;
    // Black makes up much of both frames and matches by itself, so the count makes sure that a
    // good score does not come from an empty picture.
    EXPECT_GT(lit, 5000u);  // the text is there
}

TEST(LibassRenderer, ARedrawAskedForReturnsTheUnchangedFrame) {
    auto p = Processor::makeForScript(kScript);
    std::shared_ptr<Track> track;
    auto r = readyRenderer(p, track);
    ASSERT_EQ(r->render({}, Time(2))->size(), 1u);
    EXPECT_FALSE(r->render({}, Time(2.1)));
    // The request holds for one frame: the next render returns the picture although nothing
    // changed, and the one after it returns null again.
    r->setNeedsRedraw();
    auto again = r->render({}, Time(2.1));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 1u);
    EXPECT_FALSE(r->render({}, Time(2.1)));
}

// Sizes go to libass as 32-bit counts: anything larger is refused before a byte of it is read (the views below
// claim sizes their small buffers do not have; nothing reads past the check).
TEST(LibassProcessor, RefusesSizesBeyondThirtyTwoBits) {
    const std::string small = "x";
    const std::string_view tooLarge(small.data(), size_t(maximumByteCount) + 1);
    EXPECT_FALSE(Processor::makeForStream(tooLarge));
    EXPECT_FALSE(Processor::makeForScript(tooLarge));
    auto p = Processor::makeForStream(kHeader);
    ASSERT_TRUE(p);
    // An event's text counts its terminating zero: exactly the maximum is one byte too many.
    p->processChunk(std::string_view(small.data(), size_t(maximumByteCount)), 0, 1000);
    p->processData(tooLarge);
    EXPECT_TRUE(p->events().empty());
}

// The renderer's fonts come from a configuration it makes in memory from the player's resources: with a home of its
// own, the first renderer of the process finds the system's fonts (the line is drawn) and nothing is written into
// the home (no fontconfig folder, no fonts.conf). Runs first in its own process under CTest, before any renderer.
TEST(LibassFonts, TheFontsResolveWithoutWritingIntoTheUsersHome) {
    const auto home = testsupport::makeTempDir("libass-home");
    const char* saved[] = {std::getenv("HOME"), std::getenv("XDG_DATA_HOME"), std::getenv("XDG_CONFIG_HOME")};
    // A later setenv may overwrite or free the strings getenv returned, so the values are copied
    // now. The old pointers are used afterwards only to tell a variable that was set from one that
    // was not.
    const std::string restore[] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "", saved[2] ? saved[2] : ""};
    setenv("HOME", home.c_str(), 1);
    // With these two unset, programs following the XDG rules fall back to folders under HOME, so
    // whatever fontconfig writes for the user lands in the temporary folder where the checks look.
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");

    auto p = Processor::makeForScript(kScript);
    std::shared_ptr<Track> track;
    auto r = readyRenderer(p, track);
    ASSERT_TRUE(r->isReady());
    auto shots = r->render({}, Time(2));
    ASSERT_TRUE(shots);
    ASSERT_EQ(shots->size(), 1u);
    // A renderer without a font could still report itself ready, so the width of the picture is
    // what proves that glyphs were drawn.
    EXPECT_GT((*shots)[0].image.size().width, 60) << "no font drew the line";

    EXPECT_FALSE(std::filesystem::exists(home / ".local/share/fontconfig")) << "written into the user's data folder";
    EXPECT_FALSE(std::filesystem::exists(home / ".config/fontconfig/fonts.conf"));
    // (fontconfig may keep its cache under ~/.cache, as for every program; a configuration is never written.)
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
        EXPECT_NE(entry.path().filename(), "fonts.conf") << entry.path();

    const char* names[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};
    for (int i = 0; i < 3; ++i) {
        // A variable that was unset before is removed again and not set to an empty string,
        // because programs can tell the two apart.
        if (saved[i]) setenv(names[i], restore[i].c_str(), 1);
        else unsetenv(names[i]);
    }
}
