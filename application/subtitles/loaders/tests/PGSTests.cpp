// Blu-ray bitmap subtitles: display sets into timed pictures, palettes, run-length coding, the limits on hostile
// input, and the pictures of a generated file against FFmpeg's PGS decoder.
#include "application/subtitles/loaders/PGSLoader.h"
#include "application/subtitles/loaders/SubtitleReader.h"
#include "LoaderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <filesystem>

#include <unistd.h>

#include "platform/graphics/Image.h"

using namespace tavren;
using namespace tavren::testing;

namespace {

std::string be16(unsigned v) { return {char(v >> 8), char(v & 0xFF)}; }

std::string segment(unsigned type, const std::string& data) { return std::string(1, char(type)) + be16(unsigned(data.size())) + data; }

std::string composition(unsigned w, unsigned h, std::vector<std::array<unsigned, 3>> placements, int declared = -1,
                        unsigned paletteId = 0) {
    std::string d = be16(w) + be16(h) + std::string("\x10\x00\x00\x80\x00", 5) + char(paletteId);
    d += char(declared >= 0 ? declared : int(placements.size()));
    for (auto [id, x, y] : placements) d += be16(id) + std::string("\x00\x00", 2) + be16(x) + be16(y);
    return segment(0x16, d);
}

std::string palette(std::vector<std::array<unsigned, 5>> entries, unsigned id = 0) {
    std::string d{char(id), 0};
    for (auto e : entries)
        for (unsigned v : e) d += char(v);
    return segment(0x14, d);
}

std::string object(unsigned id, unsigned w, unsigned h, const std::string& coded) {
    const unsigned length = unsigned(coded.size()) + 4;
    std::string d = be16(id) + std::string("\x00\xC0", 2) + char(length >> 16) + char((length >> 8) & 0xFF) +
                    char(length & 0xFF) + be16(w) + be16(h) + coded;
    return segment(0x15, d);
}

const std::string kEnd = segment(0x80, "");

// One line of `n` pixels of index c, ended.
std::string line(unsigned n, unsigned c) {
    std::string s;
    if (n < 64)
        s = std::string{0, char(0x80 | n), char(c)};
    else
        s = std::string{0, char(0xC0 | (n >> 8)), char(n & 0xFF), char(c)};
    return s + std::string(2, '\0');
}

std::string block(unsigned w, unsigned h, unsigned c) {
    std::string s;
    for (unsigned i = 0; i < h; ++i) s += line(w, c);
    return s;
}

const std::array<unsigned, 5> kWhite{1, 235, 128, 128, 255};

// A display set showing one w × h block of index 1 at (x, y).
std::string showing(unsigned x, unsigned y, unsigned w = 4, unsigned h = 2, unsigned vw = 720, unsigned vh = 480) {
    return composition(vw, vh, {{1, x, y}}) + palette({kWhite}) + object(1, w, h, block(w, h, 1)) + kEnd;
}
std::string clearing(unsigned vw = 720, unsigned vh = 480) { return composition(vw, vh, {}) + kEnd; }

const SubtitleImage* imageOf(const Subtitle& s, size_t k = 0) {
    return dynamic_cast<const SubtitleImage*>(s.contents.at(k).get());
}

}  // namespace

TEST(PGSLoader, RecognisesFilesByTheirMagicAndLength) {
    EXPECT_TRUE(SubtitleLoader_PGS::canLoad("PG" + std::string(15, '\0')));
    EXPECT_FALSE(SubtitleLoader_PGS::canLoad("PG" + std::string(14, '\0')));
    EXPECT_FALSE(SubtitleLoader_PGS::canLoad("XG" + std::string(20, '\0')));
}

TEST(PGSLoader, DisplaySetsBecomeSubtitlesTimedByTheNextOne) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, std::string>> packets;
        std::vector<std::pair<double, double>> subtitles;  // start, duration
    };
    const Case cases[] = {
        {"shown then cleared", {{10, showing(0, 0)}, {12.5, clearing()}}, {{10, 2.5}}},
        {"two shown, then cleared", {{10, showing(0, 0)}, {12, showing(5, 5)}, {14, clearing()}}, {{10, 2}, {12, 2}}},
        {"never cleared", {{10, showing(0, 0)}}, {}},
        {"three objects drop the packet and what it finished",
         {{10, showing(0, 0)}, {12, composition(720, 480, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}) + kEnd}, {13, clearing()}},
         {}},
        // The fault: a composition that says two objects but holds one entry is refused, not read past its end.
        {"composition shorter than its entries",
         {{10, showing(0, 0)}, {12, composition(720, 480, {{1, 0, 0}}, 2) + kEnd}, {13, clearing()}},
         {}},
        {"a packet shorter than a segment header changes nothing", {{10, showing(0, 0)}, {11, "\x16\x00"}, {12, clearing()}},
         {{10, 2}}},
    };
    for (const auto& c : cases) {
        SubtitleLoader_PGS loader;
        loader.embeddedTrack = SubtitleTrack::make();
        for (const auto& [t, bytes] : c.packets) loader.decodePacket(bytes, t, 0);
        auto list = loader.embeddedTrack->subtitles();
        std::vector<std::pair<double, double>> got;
        for (const auto& s : *list) got.emplace_back(s.start(), s.duration());
        EXPECT_EQ(got, c.subtitles) << c.name;
    }
}

TEST(PGSLoader, PlacesImagesAndConvertsPalettesByTheVideoHeight) {
    struct Case {
        const char* name;
        unsigned vw, vh;
        std::array<unsigned, 5> entry;
        unsigned x, y;
        uint32_t pixel;  // premultiplied ARGB
        Point position;
    };
    const Case cases[] = {
        {"BT.601 white", 720, 576, {1, 235, 128, 128, 255}, 100, 400, 0xFFFFFFFF, {100, -400}},
        {"BT.709 white", 1920, 1080, {1, 235, 128, 128, 255}, 100, 800, 0xFFFFFFFF, {100, -800}},
        // Red at half alpha: premultiplied, so no bright fringe where it is composited.
        {"BT.601 red, half", 720, 576, {1, 81, 240, 90, 128}, 10, 10, 0x807F0000, {10, -10}},
        {"BT.709 black", 1920, 1080, {1, 16, 128, 128, 255}, 0, 0, 0xFF000000, {0, 0}},
        {"x past the video width goes to the corner", 720, 480, {1, 235, 128, 128, 255}, 900, 10, 0xFFFFFFFF, {0, 0}},
    };
    for (const auto& c : cases) {
        SubtitleLoader_PGS loader;
        loader.embeddedTrack = SubtitleTrack::make();
        // The composition comes first, so the palette knows the video height.
        loader.decodePacket(composition(c.vw, c.vh, {{1, c.x, c.y}}) + palette({c.entry}) + object(1, 4, 2, block(4, 2, 1)) + kEnd, 1, 0);
        loader.decodePacket(clearing(c.vw, c.vh), 2, 0);
        auto list = loader.embeddedTrack->subtitles();
        ASSERT_EQ(list->size(), 1u) << c.name;
        const auto* image = imageOf(list->front());
        ASSERT_TRUE(image) << c.name;
        EXPECT_EQ(image->position(), c.position) << c.name;
        EXPECT_EQ(image->image.pixelsWide(), 4);
        EXPECT_EQ(image->image.pixels()[0], c.pixel) << c.name << std::hex << " got " << image->image.pixels()[0];
        EXPECT_EQ(loader.embeddedTrack->encodedSize(), (Size{double(c.vw), double(c.vh)})) << c.name;
    }
    // A palette before any composition (no height yet) converts as BT.709; transparent entries stay zero.
    SubtitleLoader_PGS loader;
    loader.decodeSegments(palette({{1, 235, 128, 128, 255}, {2, 16, 128, 128, 0}}), 0);
    EXPECT_EQ(loader.palettes[0].clut[1], 0xFFFFFFFFu);
    EXPECT_EQ(loader.palettes[0].clut[2], 0u);
}

TEST(PGSLoader, RunLengthCodingAndItsFaults) {
    struct Case {
        const char* name;
        unsigned w, h;
        std::string coded;
        bool image;
    };
    const std::string longRun = std::string{0, char(0x40 | 1), char(0x2C)} + std::string(2, '\0');  // 300 of index 0
    const Case cases[] = {
        {"lines of runs", 4, 2, block(4, 2, 1), true},
        {"single pixels", 2, 1, std::string("\x01\x01\x00\x00", 4), true},
        {"a 14-bit run of zeros", 300, 1, longRun, true},
        {"one pixel short", 4, 2, block(4, 1, 1) + line(3, 1), false},
        {"a run past the area is skipped, the next ones still count", 4, 2,
         std::string{0, char(0x80 | 9), 1} + block(4, 2, 1), true},
        {"a code cut at the end", 4, 2, block(4, 1, 1) + std::string("\x00\x84", 2), false},
    };
    for (const auto& c : cases) {
        SubtitleLoader_PGS loader;
        loader.embeddedTrack = SubtitleTrack::make();
        loader.decodePacket(composition(720, 480, {{1, 0, 0}}) + palette({kWhite}) + object(1, c.w, c.h, c.coded) + kEnd, 1, 0);
        loader.decodePacket(clearing(), 2, 0);
        EXPECT_EQ(loader.embeddedTrack->subtitleCount(), c.image ? 1u : 0u) << c.name;
    }
}

TEST(PGSLoader, HostileSizesAreRefused) {
    // An object larger than the declared video, or than the area cap even inside a huge declared video, makes no
    // picture and allocates nothing of its size.
    for (auto [vw, vh, w, h] : {std::array<unsigned, 4>{720, 480, 721, 10}, {65535, 65535, 65535, 65535}, {65535, 65535, 8192, 8192}}) {
        SubtitleLoader_PGS loader;
        loader.embeddedTrack = SubtitleTrack::make();
        loader.decodePacket(composition(vw, vh, {{1, 0, 0}}) + palette({kWhite}) + object(1, w, h, line(w, 1)) + kEnd, 1, 0);
        loader.decodePacket(clearing(vw, vh), 2, 0);
        EXPECT_EQ(loader.embeddedTrack->subtitleCount(), 0u) << w << "x" << h;
        EXPECT_TRUE(loader.objects.empty());
    }
    // Palette and object ids beyond their caps are ignored.
    SubtitleLoader_PGS loader;
    std::string many;
    for (unsigned id = 0; id < 12; ++id) many += palette({kWhite}, id);
    for (unsigned id = 0; id < 80; ++id) many += object(id, 1, 1, line(1, 1));
    loader.decodeSegments(composition(720, 480, {}) + many, 0);
    EXPECT_EQ(loader.palettes.size(), SubtitleLoader_PGS::maximumPalettes);
    EXPECT_EQ(loader.objects.size(), SubtitleLoader_PGS::maximumObjects);
}

TEST(PGSLoader, AResetDropsTheSubtitleShowingAndKeepsPalettes) {
    SubtitleLoader_PGS loader;
    loader.embeddedTrack = SubtitleTrack::make();
    loader.decodePacket(showing(0, 0), 10, 0);
    loader.reset();
    loader.decodePacket(clearing(), 12, 0);
    EXPECT_EQ(loader.embeddedTrack->subtitleCount(), 0u);
    EXPECT_EQ(loader.palettes.size(), 1u);
    // The palette is still there for a display set that defines none.
    loader.decodePacket(composition(720, 480, {{1, 0, 0}}) + object(1, 4, 2, block(4, 2, 1)) + kEnd, 20, 0);
    loader.decodePacket(clearing(), 21, 0);
    EXPECT_EQ(loader.embeddedTrack->subtitleCount(), 1u);
}

// The generated file (fragmented objects, two objects in one set, an object placed outside the video, a last set
// never cleared) read by the reader, and its pictures composited over black beside FFmpeg's decoder's.
TEST(PGSLoader, AGeneratedFileMatchesFFmpegsDecoder) {
    const auto path = fixture("../bitmap/sample.sup");
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    auto tracks = SubtitleReader::read(path);
    SubtitleLoader_PGS::backgroundLoads().wait();
    ASSERT_EQ(tracks.size(), 1u);
    const auto& track = *tracks[0];
    EXPECT_EQ(track.codec().id, "pgs");
    EXPECT_EQ(track.encodedSize(), (Size{720, 480}));
    auto list = track.subtitles();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_DOUBLE_EQ((*list)[0].start(), 1.0);
    EXPECT_DOUBLE_EQ((*list)[0].duration(), 2.5);
    EXPECT_DOUBLE_EQ((*list)[1].start(), 5.0);
    EXPECT_DOUBLE_EQ((*list)[1].duration(), 2.0);
    EXPECT_EQ((*list)[1].contents.size(), 2u);
    EXPECT_EQ(imageOf((*list)[2])->position(), (Point{0, 0}));  // placed past the video width

    for (auto [index, time] : {std::pair{0, "1.5"}, {1, "5.5"}}) {
        auto reference = platform::Image::load(fixture((std::string("../bitmap/sample-") + time + ".png").c_str()));
        ASSERT_TRUE(reference) << time;
        std::vector<uint32_t> ours(720 * 480, 0xFF000000);
        for (const auto& content : (*list)[size_t(index)].contents) {
            const auto* image = dynamic_cast<const SubtitleImage*>(content.get());
            ASSERT_TRUE(image);
            const int left = int(image->position()->x), top = int(-image->position()->y);
            const int w = image->image.pixelsWide(), h = image->image.pixelsHigh();
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint32_t p = image->image.pixels()[size_t(y) * size_t(w) + size_t(x)];
                    if (p) ours[size_t(top + y) * 720 + size_t(left + x)] = p | 0xFF000000;  // over black
                }
        }
        int worst = 0, lit = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 720; ++x) {
                const auto c = reference->pixel(x, y);
                const uint32_t p = ours[size_t(y) * 720 + size_t(x)];
                const int want[3] = {int(std::lround(c.red * 255)), int(std::lround(c.green * 255)), int(std::lround(c.blue * 255))};
                const int got[3] = {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
                for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(want[k] - got[k]));
                lit += (p & 0xFFFFFF) != 0;
            }
        EXPECT_LE(worst, 3) << "at " << time;
        EXPECT_GT(lit, 1000) << time;
    }
}

TEST(PGSLoader, AMatroskaStreamIsReadOnTheEmbeddedRoad) {
    const auto path = fixture("../bitmap/pgs.mkv");
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    // The reader reads Matroska subtitle files by their ".mks" name.
    std::filesystem::path mks = std::filesystem::temp_directory_path() / ("tavren-pgs-" + std::to_string(::getpid()) + ".mks");
    std::filesystem::copy_file(path, mks, std::filesystem::copy_options::overwrite_existing);
    auto embedded = SubtitleReader::read(mks);
    std::filesystem::remove(mks);
    ASSERT_EQ(embedded.size(), 1u);
    EXPECT_EQ(embedded[0]->codec().id, "pgs");
    EXPECT_EQ(embedded[0]->subtitleCount(), 3u);
    EXPECT_EQ(embedded[0]->encodedSize(), (Size{720, 480}));
}
