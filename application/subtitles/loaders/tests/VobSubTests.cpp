// DVD bitmap subtitles: the index file, subpicture units assembled from the program stream, control sequences,
// colours and run-length coded fields, on units built here and on files ffmpeg encoded.
#include "application/subtitles/loaders/VobSubLoader.h"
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

const std::string kMarker = "# VobSub index file, v7 (do not modify this line!)\n";

std::string vobBE16(unsigned v) { return {char(v >> 8), char(v & 0xFF)}; }

// A subpicture unit (normal header): pixel data, then one control sequence with the given commands at `date`,
// optionally followed by a stop sequence at `stop`.
std::string unit(const std::string& pixels, const std::string& commands, int stop = -1, unsigned date = 0) {
    const size_t c = 4 + pixels.size();
    std::string seq1 = vobBE16(date) + vobBE16(0) + commands;
    std::string seq2;
    if (stop >= 0) seq2 = vobBE16(unsigned(stop)) + vobBE16(0) + std::string("\x02\xFF", 2);
    const size_t c2 = c + seq1.size();
    seq1.replace(2, 2, vobBE16(unsigned(stop >= 0 ? c2 : c)));
    if (stop >= 0) seq2.replace(2, 2, vobBE16(unsigned(c2)));
    std::string u = vobBE16(0) + vobBE16(unsigned(c)) + pixels + seq1 + seq2;
    u.replace(0, 2, vobBE16(unsigned(u.size())));
    return u;
}

// Display area command (0x05) for x1..x2, y1..y2.
std::string area(unsigned x1, unsigned x2, unsigned y1, unsigned y2) {
    return std::string{0x05, char(x1 >> 4), char((x1 & 0xF) << 4 | x2 >> 8), char(x2 & 0xFF), char(y1 >> 4),
                       char((y1 & 0xF) << 4 | y2 >> 8), char(y2 & 0xFF)};
}
std::string colors(unsigned c3, unsigned c2, unsigned c1, unsigned c0) {
    return std::string{0x03, char(c3 << 4 | c2), char(c1 << 4 | c0)};
}
std::string contrast(unsigned c3, unsigned c2, unsigned c1, unsigned c0) {
    return std::string{0x04, char(c3 << 4 | c2), char(c1 << 4 | c0)};
}
std::string fields(unsigned f0, unsigned f1) { return std::string{0x06} + vobBE16(f0) + vobBE16(f1); }

// Two fields of `lines` lines each, every line one run filling it with pixel value v (nibbles 0 0 0 v: rest of
// line), each line a whole number of bytes: 0x00, 0x0v.
std::string filledLines(unsigned lines, unsigned v) {
    std::string s;
    for (unsigned i = 0; i < lines; ++i) s += std::string{0, char(v)};
    return s;
}

// A unit showing a w × h area at (x, y) filled with pixel value 1, palette indexes and contrasts as given.
std::string shownUnit(unsigned x, unsigned y, unsigned w, unsigned h, std::string colorCmd, std::string contrastCmd,
                      int stop = 175) {
    const unsigned half = (h + 1) / 2;
    std::string pixels = filledLines(half, 1) + filledLines(h / 2, 1);
    std::string cmds = std::string("\x01", 1) + colorCmd + contrastCmd + area(x, x + w - 1, y, y + h) +
                       fields(4, 4 + unsigned(half) * 2) + std::string("\xFF", 1);
    return unit(pixels, cmds, stop);
}

uint32_t firstPixel(const Subtitle& s) {
    return dynamic_cast<const SubtitleImage*>(s.contents.at(0).get())->image.pixels()[0];
}

}  // namespace

TEST(VobSubLoader, RecognisesIndexFiles) {
    const std::string pad(64, '\n');
    EXPECT_TRUE(SubtitleLoader_VobSub::canLoad(kMarker + pad));
    EXPECT_TRUE(SubtitleLoader_VobSub::canLoad("# VOBSUB INDEX FILE, V7\n" + pad));
    EXPECT_FALSE(SubtitleLoader_VobSub::canLoad("# VobSub index file, v7\n"));  // under 65 characters
    EXPECT_FALSE(SubtitleLoader_VobSub::canLoad(std::string(60, ' ') + "# VobSub index file, v7" + pad));
    EXPECT_FALSE(SubtitleLoader_VobSub::canLoad(kMarker + "\xff\xfe" + pad));
}

TEST(VobSubLoader, ReadsTheIndex) {
    SubtitleLoader_VobSub loader;
    ASSERT_TRUE(loader.parseIndex(platform::toUtf16(kMarker +
                                                   "size: 720x576\n"
                                                   "palette: ff0000, 00ff00\n"
                                                   "# a comment: timestamp: 00:00:01:000, filepos: 1\n"
                                                   "timestamp: 00:00:01:000, filepos: 000000010\n"  // no stream yet
                                                   "id: en, index: 0\n"
                                                   "alt:  Commentary\n"
                                                   "delay: 00:00:01:500\n"
                                                   "timestamp: 00:00:10:000, filepos: 00000a000\n"
                                                   "delay: -00:00:00:500\n"
                                                   "timestamp: 00:00:20:000, filepos: 00000b000\n"
                                                   "id: , index: 1\n"
                                                   "timestamp: 00:00:30:000, filepos: nothex\n")));
    EXPECT_EQ(loader.encodedSize, (Size{720, 576}));
    ASSERT_TRUE(loader.palettes);
    EXPECT_EQ((*loader.palettes)[0], 0xFF000000u);
    EXPECT_EQ((*loader.palettes)[1], 0x00FF0000u);
    EXPECT_EQ((*loader.palettes)[2], 0u);
    ASSERT_EQ(loader.streams.size(), 2u);
    EXPECT_EQ(loader.streams[0].languageCode, LanguageCode::init("en"));
    EXPECT_EQ(loader.streams[0].extraInfo, "  Commentary");
    ASSERT_EQ(loader.streams[0].items.size(), 2u);
    EXPECT_DOUBLE_EQ(loader.streams[0].items[0].baseTime, 11.5);
    EXPECT_EQ(loader.streams[0].items[0].dataOffset, 0xa000u);
    EXPECT_DOUBLE_EQ(loader.streams[0].items[1].baseTime, 19.5);
    EXPECT_FALSE(loader.streams[1].languageCode);
    EXPECT_TRUE(loader.streams[1].items.empty());
}

TEST(VobSubLoader, SubpictureUnitsBecomeTimedPictures) {
    struct Case {
        const char* name;
        std::string unit;
        bool shown;
        double start = 0, duration = 0;
        Point position{};
        int width = 0, height = 0;
    };
    const Case cases[] = {
        {"two seconds", shownUnit(10, 20, 10, 9, colors(0, 0, 1, 0), contrast(0, 0, 15, 0)), true, 100, 2.0, {10, -20}, 10, 9},
        {"no stop date", shownUnit(10, 20, 10, 9, colors(0, 0, 1, 0), contrast(0, 0, 15, 0), -1), false},
        {"a control offset past the unit", std::string("\x00\x08\x00\x40\x00\x00\x00\x00", 8), false},
        {"too short", std::string("\x00\x02", 2), false},
        {"empty area", unit("", std::string("\x01", 1) + area(5, 4, 5, 5) + "\xFF", 175), false},
    };
    for (const auto& c : cases) {
        SubtitleLoader_VobSub loader;
        auto s = loader.parseSubpicture(c.unit, 100);
        ASSERT_EQ(s.has_value(), c.shown) << c.name;
        if (!s) continue;
        EXPECT_DOUBLE_EQ(s->start(), c.start) << c.name;
        EXPECT_DOUBLE_EQ(s->duration(), c.duration) << c.name;
        const auto* image = dynamic_cast<const SubtitleImage*>(s->contents.at(0).get());
        EXPECT_EQ(image->position(), c.position) << c.name;
        EXPECT_EQ(image->image.pixelsWide(), c.width) << c.name;
        EXPECT_EQ(image->image.pixelsHigh(), c.height) << c.name;
    }
}

TEST(VobSubLoader, ColoursComeFromCustomColoursThePaletteOrGreys) {
    struct Case {
        const char* name;
        std::string index;
        std::array<unsigned, 4> indexes, contrasts;
        std::array<uint32_t, 4> want;
    };
    const Case cases[] = {
        {"greys for two indexes", "", {1, 2, 0, 0}, {15, 15, 0, 0}, {0x000000FF, 0xFFFFFFFF, 0, 0}},
        {"greys for three", "", {1, 2, 3, 0}, {15, 15, 3, 0}, {0x000000FF, 0x7F7F7FFF, 0xFFFFFFFF, 0}},
        {"the same index twice", "", {4, 4, 5, 0}, {1, 15, 15, 0}, {0x000000FF, 0x000000FF, 0xFFFFFFFF, 0}},
        // The fault: one visible index with no palette divided by zero; it is drawn white.
        {"one index alone is white", "", {7, 0, 0, 0}, {15, 0, 0, 0}, {0xFFFFFFFF, 0, 0, 0}},
        {"none visible", "", {1, 2, 3, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"palette", "palette: ff0000, 00ff00\n", {1, 0, 5, 0}, {15, 3, 0, 0}, {0x00FF00FF, 0xFF0000FF, 0, 0}},
        {"custom colours by slot", "palette: ff0000\ncustom colors: ON, tridx: 0000, colors: 000001, 000002, 000003, 000004\n",
         {9, 9, 9, 9}, {15, 15, 15, 15}, {0x000001FF, 0x000002FF, 0x000003FF, 0x000004FF}},
        {"custom colours off", "custom colors: ON, tridx: 0, colors: 111111, 2, 3, 4\ncustom colors: OFF\npalette: 00ff00\n",
         {0, 0, 0, 0}, {15, 0, 0, 0}, {0x00FF00FF, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SubtitleLoader_VobSub loader;
        loader.parseIndex(platform::toUtf16(kMarker + c.index));
        EXPECT_EQ(loader.makePixelColors(c.indexes, c.contrasts), c.want) << c.name;
    }
    // A contrast of 3 draws as opaque as 15.
    SubtitleLoader_VobSub loader;
    auto low = loader.parseSubpicture(shownUnit(0, 0, 4, 2, colors(0, 0, 1, 0), contrast(0, 0, 3, 0)), 0);
    ASSERT_TRUE(low);
    EXPECT_EQ(firstPixel(*low), 0xFFFFFFFFu);
}

TEST(VobSubLoader, UnitsAreAssembledFromPrivateStreamPackets) {
    const std::string u = shownUnit(0, 0, 4, 2, colors(0, 0, 1, 0), contrast(0, 0, 15, 0));
    auto pes = [](const std::string& payload) {
        // 00 00 01 BD, length, flags 0x81 0x00, header length 0, sub-stream 0x20, payload
        const std::string body = std::string("\x81\x00\x00\x20", 4) + payload;
        return std::string("\x00\x00\x01\xBD", 4) + vobBE16(unsigned(body.size())) + body;
    };
    const std::string pack = std::string("\x00\x00\x01\xBA", 4) + std::string(9, '\0') + std::string(1, '\0');
    const std::string padding = std::string("\x00\x00\x01\xBE", 4) + vobBE16(4) + std::string(4, '\xFF');
    const size_t third = u.size() / 3;
    const std::string whole = pack + pes(u.substr(0, third)) + padding + pes(u.substr(third, third)) + pack +
                              pes(u.substr(2 * third)) + padding;
    SubtitleLoader_VobSub loader;
    auto assembled = loader.readSubpicture(whole, 0);
    ASSERT_TRUE(assembled);
    EXPECT_EQ(*assembled, u);
    const std::string video = std::string("\x00\x00\x01\xE0", 4) + vobBE16(2) + "xx";
    EXPECT_FALSE(loader.readSubpicture(pack + pes(u.substr(0, third)) + video + pes(u.substr(third)) + padding, 0));
    EXPECT_FALSE(loader.readSubpicture(whole, int64_t(whole.size())));
    EXPECT_FALSE(loader.readSubpicture("junk-junk-junk", 0));
}

TEST(VobSubLoader, HostileUnitsEndCleanly) {
    SubtitleLoader_VobSub loader;
    // A stop sequence pointing back at the first: each sequence is read once, and the unit still gives its picture.
    std::string loop = unit("", std::string("\x01", 1) + area(0, 9, 0, 9) + "\xFF", 175);
    const size_t second = loop.size() - 6;
    loop.replace(second + 2, 2, vobBE16(4));
    auto looped = loader.parseSubpicture(loop, 0);
    ASSERT_TRUE(looped);
    EXPECT_DOUBLE_EQ(looped->duration(), 2.0);
    // Field offsets far past the unit draw nothing (every nibble past the pixel data reads as a line's end).
    auto empty = loader.parseSubpicture(unit("", std::string("\x01", 1) + colors(0, 0, 1, 0) + contrast(0, 0, 15, 0) +
                                                    area(0, 99, 0, 50) + fields(60000, 61000) + "\xFF", 175),
                                        0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(firstPixel(*empty), 0u);
    // A command whose parameters run past the unit ends the sequence: the display area is never set.
    std::string cut = unit("", std::string("\x01", 1), 175);
    cut += std::string("\x05\x00", 2);
    cut.replace(0, 2, vobBE16(unsigned(cut.size())));
    EXPECT_FALSE(loader.parseSubpicture(cut, 0));
}

// The pair ffmpeg encoded from the generated PGS pictures: the index names the data file's units; their pictures
// cover the same pixels as ffmpeg's DVD subtitle decoder draws, in the palette's colours.
TEST(VobSubLoader, AnFFmpegEncodedPairIsReadAndMatchesItsDecoder) {
    const auto idx = fixture("../bitmap/dvd.idx");
    const auto sub = fixture("../bitmap/dvd.sub");
    ASSERT_TRUE(std::filesystem::exists(idx) && std::filesystem::exists(sub));
    SubtitleReader::Options options;
    options.loaderOptions = SubtitleLoader::Options{};
    options.loaderOptions->counterpartURL = platform::URL::fileURL(sub);
    auto tracks = SubtitleReader::read(idx, &options);
    SubtitleLoader_VobSub::backgroundLoads().wait();
    ASSERT_EQ(tracks.size(), 1u);
    const auto& track = *tracks[0];
    EXPECT_EQ(track.codec().id, "vobsub");
    EXPECT_EQ(track.language(), LanguageCode::init("en"));
    EXPECT_EQ(track.encodedSize(), (Size{720, 480}));
    auto list = track.subtitles();
    ASSERT_EQ(list->size(), 3u);
    // ffmpeg's units count dates in 1024/90000 s, this format's in 1/87.5 s: within a few hundredths.
    const double starts[] = {1.0, 5.0, 7.0}, durations[] = {2.5, 2.0, 1.0};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR((*list)[i].start(), starts[i], 0.05) << i;
        EXPECT_NEAR((*list)[i].duration(), durations[i], 0.05) << i;
    }

    auto reference = platform::Image::load(fixture("../bitmap/dvd-1.5.png"));
    ASSERT_TRUE(reference);
    const auto* image = dynamic_cast<const SubtitleImage*>((*list)[0].contents.at(0).get());
    ASSERT_TRUE(image);
    const int left = int(image->position()->x), top = int(-image->position()->y);
    int same = 0, differ = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 720; ++x) {
            const auto c = reference->pixel(x, y);
            const bool litThere = c.red + c.green + c.blue > 0.05;
            uint32_t ours = 0;
            const int ix = x - left, iy = y - top;
            if (ix >= 0 && iy >= 0 && ix < image->image.pixelsWide() && iy < image->image.pixelsHigh())
                ours = image->image.pixels()[size_t(iy) * size_t(image->image.pixelsWide()) + size_t(ix)];
            const bool litHere = (ours & 0xFFFFFF) != 0;
            (litThere == litHere ? same : differ)++;
        }
    EXPECT_LT(differ, 50) << same;
}

TEST(VobSubLoader, AMatroskaStreamIsReadOnTheEmbeddedRoad) {
    const auto path = fixture("../bitmap/dvd.mkv");
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    std::filesystem::path mks = std::filesystem::temp_directory_path() / ("tavren-dvd-" + std::to_string(::getpid()) + ".mks");
    std::filesystem::copy_file(path, mks, std::filesystem::copy_options::overwrite_existing);
    auto embedded = SubtitleReader::read(mks);
    std::filesystem::remove(mks);
    ASSERT_EQ(embedded.size(), 1u);
    EXPECT_EQ(embedded[0]->codec().id, "vobsub");
    EXPECT_EQ(embedded[0]->encodedSize(), (Size{720, 480}));
    EXPECT_GE(embedded[0]->subtitleCount(), 3u);
}

// DVB subtitles have no loader: the stream gives no track, and the other streams of the file are read as usual.
TEST(BitmapSubtitles, ADVBStreamIsLeftAlone) {
    const auto path = fixture("../bitmap/dvb.mkv");
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    std::filesystem::path mks = std::filesystem::temp_directory_path() / ("tavren-dvb-" + std::to_string(::getpid()) + ".mks");
    std::filesystem::copy_file(path, mks, std::filesystem::copy_options::overwrite_existing);
    auto tracks = SubtitleReader::read(mks);
    std::filesystem::remove(mks);
    EXPECT_TRUE(tracks.empty());
}
