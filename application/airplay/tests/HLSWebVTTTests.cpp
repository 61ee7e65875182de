// The WebVTT segment files: golden texts (also under a locale whose decimal mark is a comma), clipping at segment
// edges, cue-text cleaning with "&", "<" and ">" written as references, times, and the file written in place.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "application/airplay/hls/HLSSubtitleWebVTT.h"
#include "platform/testsupport/TestSupport.h"

namespace tavren {
namespace {

namespace fs = std::filesystem;

// Runs `body` in the current locale, then again under de_DE.UTF-8 (built with localedef when the system lacks it).
void withGermanNumbersToo(const std::function<void()>& body) {
    body();
    const char* previous = std::setlocale(LC_ALL, nullptr);
    std::string saved = previous ? previous : "C";
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        fs::path localeDir = testsupport::makeTempDir("webvtt-locale");
        std::string command = "localedef -i de_DE -f UTF-8 '" + (localeDir / "de_DE.UTF-8").string() + "' 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << "localedef could not build de_DE.UTF-8 (package locales)";
        ::setenv("LOCPATH", localeDir.c_str(), 1);
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    }
    char decimal[16];
    std::snprintf(decimal, sizeof decimal, "%.1f", 1.5);
    EXPECT_STREQ(decimal, "1,5");
    body();
    std::setlocale(LC_ALL, saved.c_str());
}

HLSSegmentDescriptor webVTTSegment(int64_t index, double start, double end) {
    HLSSegmentDescriptor d;
    d.index = index;
    d.startTime = start;
    d.endTime = end;
    return d;
}

const char* const kWebVTTHeader = "WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:00.000,MPEGTS:0\n\n";

TEST(HLSWebVTT, GoldenSegmentsInEveryLocale) {
    withGermanNumbersToo([] {
        const std::vector<HLSSubtitleCue> cues{{10.5, 14, "Hello\nworld"}};
        // The cue spans two segments: written, clipped, in both.
        EXPECT_EQ(HLSWebVTTSegmentWriter::webVTTText(cues, webVTTSegment(1, 6, 12)),
                  std::string(kWebVTTHeader) + "00:00:10.500 --> 00:00:12.000\nHello\nworld\n\n");
        EXPECT_EQ(HLSWebVTTSegmentWriter::webVTTText(cues, webVTTSegment(2, 12, 18)),
                  std::string(kWebVTTHeader) + "00:00:12.000 --> 00:00:14.000\nHello\nworld\n\n");
        EXPECT_EQ(HLSWebVTTSegmentWriter::webVTTText(cues, webVTTSegment(3, 18, 24)), kWebVTTHeader);
        // Overlapping cues stay as they come, unsorted; cues of 1 ms or less and empty ones are left out.
        const std::vector<HLSSubtitleCue> several{{3.25, 5, "Second"}, {2.5, 3.75, "First"}, {4, 4.0005, "blink"},
                                                  {0, 2, "ends at the start"}, {2.1, 3, " \t\x01 "}};
        EXPECT_EQ(HLSWebVTTSegmentWriter::webVTTText(several, webVTTSegment(1, 2, 4)),
                  std::string(kWebVTTHeader) + "00:00:03.250 --> 00:00:04.000\nSecond\n\n"
                                               "00:00:02.500 --> 00:00:03.750\nFirst\n\n");
        const std::vector<std::pair<double, std::string>> times{
            {-0.2, "00:00:00.000"}, {0, "00:00:00.000"},       {0.0005, "00:00:00.001"},  {0.0004, "00:00:00.000"},
            {1.5, "00:00:01.500"},  {59.9996, "00:01:00.000"}, {3600, "01:00:00.000"},    {3723.456, "01:02:03.456"},
            {360000, "100:00:00.000"}, {std::nan(""), "00:00:00.000"}, {-INFINITY, "00:00:00.000"}};
        for (const auto& [t, text] : times) EXPECT_EQ(HLSWebVTTSegmentWriter::timestamp(t), text) << t;
    });
}

TEST(HLSWebVTT, CueTextIsCleanedAndMarkupCharactersAreReferences) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"one\r\ntwo\rthree", "one\ntwo\nthree"},
        {" \t\x01\x1f\x7f ", std::nullopt},
        {"", std::nullopt},
        {"x --> y", "x -&gt; y"},
        {"a --->b", "a --&gt;b"},  // no arrow is left behind by the replacement
        {"I <3 you", "I &lt;3 you"},
        {"Tom & Jerry > <i>cats</i>", "Tom &amp; Jerry &gt; &lt;i&gt;cats&lt;/i&gt;"},
        {"&amp; stays text", "&amp;amp; stays text"},
        {"  first  \n\n\t second\t\n \xC2\xA0\xE3\x80\x80 ", "first\nsecond"},
        {"bell\x07 and tab\tinside", "bell and tab\tinside"},
        {"C1 \xC2\x85 stays", "C1 \xC2\x85 stays"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(HLSWebVTTSegmentWriter::cueText(in), out) << in;
    // End to end in a file: a reader sees "I <3 you" and not an opening tag.
    EXPECT_EQ(HLSWebVTTSegmentWriter::webVTTText({{0, 1, "I <3 you & me"}}, webVTTSegment(0, 0, 2)),
              std::string(kWebVTTHeader) + "00:00:00.000 --> 00:00:01.000\nI &lt;3 you &amp; me\n\n");
}

TEST(HLSWebVTT, SegmentFilesAreWrittenWholeUnderTheirCatalogName) {
    fs::path folder = testsupport::makeTempDir("webvtt");
    HLSWebVTTSegmentWriter writer;
    std::ofstream(folder / "subtitle-000007.vtt") << "old contents that are longer than the new ones, by far, yes";
    writer.writeSegment({{14.5, 15, "Seven"}}, webVTTSegment(7, 14, 16), folder);
    std::ifstream in(folder / "subtitle-000007.vtt", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, std::string(kWebVTTHeader) + "00:00:14.500 --> 00:00:15.000\nSeven\n\n");
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, 1u);  // no temporary left behind
    EXPECT_THROW(writer.writeSegment({}, webVTTSegment(0, 0, 2), folder / "missing"), fs::filesystem_error);
}

}  // namespace
}  // namespace tavren
