// Figures for the text machinery:
//  1. detection and decoding throughput (MB/s) on a 10 MB subtitle-like text in CP949 and in UTF-8, beside the
//     iconv command line decoding the same file;
//  2. layout plus drawing time of a two-line styled subtitle with ruby at 1920 points width.
// Usage: bench_text [work folder]   (default: a temporary folder)
#include "application/foundation/CompactEncDet.h"
#include "application/foundation/SubtitleText.h"
#include "bench/support/BenchMeasure.h"
#include "platform/foundation/EncodingDetector.h"
#include "platform/foundation/StringEncoding.h"
#include "platform/graphics/ImageContext.h"
#include "platform/graphics/RecordingContext.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tavren;
using Clock = std::chrono::steady_clock;

namespace {

// Median processor time of the runs (all threads of the process), so that other work on a shared machine does not
// count; the wall-clock median is kept beside it.
double lastWall = 0;

// Leaves the wall-clock median of this call in lastWall, which the next call overwrites, so each
// figure has to be printed before the following step is timed.
double seconds(const std::function<void()>& body, int repeat) {
    const bench::MedianRun run = bench::medianRun(body, repeat);
    lastWall = run.wall;
    return run.cpu;
}

// Builds numbered SRT cues, three seconds apart and half a second long, until the text holds at
// least `size` bytes. The size is checked before a cue is begun, so the text ends on a whole cue
// and may run over by part of one.
std::string subtitleText(size_t size) {
    const char* lines[] = {"안녕하세요, 오늘 날씨가 정말 좋네요.", "우리 같이 공원에 산책하러 갈까요?",
                           "그럼 먼저 근처 식당에서 밥을 먹고 가요.", "다음 주에는 가족과 함께 바다에 여행을 가기로 했어요."};
    std::string out;
    for (int n = 1; out.size() < size; ++n) {
        // The cue number gives the start in seconds, split into hours, minutes and seconds: n =
        // 1300 gives s = 3900, written as 01:05:00.
        int s = n * 3;
        char stamp[96];
        std::snprintf(stamp, sizeof stamp, "%d\n%02d:%02d:%02d,000 --> %02d:%02d:%02d,500\n", n, s / 3600, s / 60 % 60,
                      s % 60, s / 3600, s / 60 % 60, s % 60);
        out += stamp;
        // Each cue takes two neighbouring sentences and wraps round at the end of the table: cue 3
        // uses lines[3] and then lines[0].
        out += lines[n % 4];
        out += "\n";
        out += lines[(n + 1) % 4];
        out += "\n\n";
    }
    return out;
}

// Wall-clock time of a whole shell command, process start included. A command that fails or is not
// found gives -1, which the caller takes as "no figure".
double commandSeconds(const std::string& command) {
    auto start = Clock::now();
    int status = std::system(command.c_str());
    double t = std::chrono::duration<double>(Clock::now() - start).count();
    return status == 0 ? t : -1;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    // The process number in the default name keeps two benches running at once out of each other's
    // folder.
    fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("tavren-bench-text-" + std::to_string(getpid()));
    fs::create_directories(work);

    std::string utf8 = subtitleText(10 * 1000 * 1000);
    // Goes through UTF-16, and yields nothing if the text cannot be written in CP949; the steps
    // below dereference the result without asking again.
    auto cp949 = platform::encodeString(platform::toUtf16(utf8), platform::StringEncoding::dosKorean);
    if (!cp949) {
        std::fprintf(stderr, "could not encode the text\n");
        return 1;
    }
    // The stream is a temporary that is closed at the end of this statement, so the file is
    // complete on disk before iconv opens it.
    std::ofstream(work / "cp949.srt", std::ios::binary) << *cp949;
    // A Hangul syllable takes two bytes in CP949 and three in UTF-8, so the same text has two
    // sizes. Each rate below divides the size of the bytes its own step reads.
    double mb949 = cp949->size() / 1e6, mb8 = utf8.size() / 1e6;

    std::printf("Text of %.1f MB (CP949) / %.1f MB (UTF-8), median of 5 runs\n\n", mb949, mb8);
    std::printf("%-44s %10s %10s\n", "step (processor time; wall clock)", "MB/s", "wall MB/s");
    // The result is dropped, as the time alone matters. With 10 MB and a median of 0.05 s the row
    // would show 200 MB/s.
    double detect949 = seconds([&] { platform::detectCharset(*cp949); }, 5);
    std::printf("%-44s %10.1f %10.1f\n", "detect (uchardet), CP949", mb949 / detect949, mb949 / lastWall);
    double decode949 = seconds([&] { platform::decodeString(*cp949, platform::StringEncoding::dosKorean); }, 5);
    std::printf("%-44s %10.1f %10.1f\n", "decode (ICU), CP949", mb949 / decode949, mb949 / lastWall);
    double full949 = seconds([&] { CompactEncDet::detectStringEncoding(*cp949); }, 5);
    std::printf("%-44s %10.1f %10.1f\n", "detect + correct + decode, CP949", mb949 / full949, mb949 / lastWall);
    double detect8 = seconds([&] { platform::detectCharset(utf8); }, 5);
    std::printf("%-44s %10.1f %10.1f\n", "detect (uchardet), UTF-8", mb8 / detect8, mb8 / lastWall);
    double full8 = seconds([&] { CompactEncDet::detectStringEncoding(utf8); }, 5);
    std::printf("%-44s %10.1f %10.1f\n", "detect + decode, UTF-8", mb8 / full8, mb8 / lastWall);
    // The output goes to /dev/null so that writing a result is not part of the time, and the
    // quotes keep a work folder with spaces in one argument.
    double iconvTime = commandSeconds("iconv -f CP949 -t UTF-8 '" + (work / "cp949.srt").string() + "' > /dev/null");
    // The processor column stays empty because the child's time is not in this process's clock.
    // The wall figure also covers starting the process and reading the file, which the steps in
    // memory do not have.
    if (iconvTime > 0) std::printf("%-44s %10s %10.1f\n", "reference: iconv -f CP949 -t UTF-8 (process)", "", mb949 / iconvTime);

    // A two-line subtitle: bold and italic runs, a coloured word, ruby over two characters, outline and shadow.
    platform::AttributedString text(u"The 漢字 reading aid shows above the base\nand the second line is italic and yellow");
    // Sizes are given for a width of 640 and scaled up to 1920: 24 becomes 1920 * 24 / 640 = 72
    // points.
    SubtitleBaseStyle style{platform::Font::systemFont(1920 * 24 / 640.0), platform::Color::whiteColor(), std::nullopt,
                            platform::Color::black(), 1, platform::TextAlignment::center, 0};
    // The scaled length is 1920 * 2 / 640 = 6, and 0.707 (about the cosine of 45 degrees) turns it
    // into a diagonal offset of about 4.24 each way.
    platform::Shadow shadow{{1920 * 2 / 640.0 * 0.707, -1920 * 2 / 640.0 * 0.707}, 1920 * 2 / 640.0,
                            platform::Color::black()};
    // The ranges are start and length, counted from the start of the whole string and not of a
    // line: {0, 3} is "The" and {4, 2} the two characters under the ruby. Editing the text moves
    // what they cover.
    text.addAttribute(SubtitleAttributeKey::bold, true, {0, 3});
    text.addAttribute(SubtitleAttributeKey::ruby, platform::AttributedString(u"かんじ"), {4, 2});
    text.addAttribute(SubtitleAttributeKey::italic, true, {60, 6});
    text.addAttribute(SubtitleAttributeKey::textColor, platform::Color::rgb(1, 1, 0), {71, 6});
    text.addAttribute(SubtitleAttributeKey::underline, true, {22, 5});

    // Works on a copy, so `text` keeps its plain subtitle attributes and each run has the full
    // conversion to do again.
    auto prepare = [&] {
        platform::AttributedString s = text;
        applySubtitleStyle(s, style, 1920);
        applySubtitleAttributes(s);
        return s;
    };
    // Made once outside the timing, so the layout and drawing steps below are measured without the
    // styling.
    platform::AttributedString prepared = prepare();
    SubtitleLines lines = layoutLines(prepared, 1920);
    // Leaves a margin of 20 on each side, matching the {20, 20} origin of the drawing rectangles.
    // The fraction is cut off: a width of 800.6 gives 840 pixels.
    int w = int(lines.width) + 40, h = int(lines.height) + 40;
    std::printf("\nTwo-line subtitle at 1920 points: text %.0f x %.0f, median of 200 runs\n\n", lines.width, lines.height);
    std::printf("%-44s %10s %10s\n", "step (processor time; wall clock)", "ms", "wall ms");
    double tStyle = seconds([&] { prepare(); }, 200);
    std::printf("%-44s %10.3f %10.3f\n", "style + attribute conversion", tStyle * 1000, lastWall * 1000);
    double tLayout = seconds([&] { layoutLines(prepared, 1920); }, 200);
    std::printf("%-44s %10.3f %10.3f\n", "layoutLines", tLayout * 1000, lastWall * 1000);
    // Each run makes its own context and its own copy of the string, and both are part of the
    // time; the copy keeps `prepared` unchanged for the steps that follow.
    double tRecord = seconds([&] {
        platform::AttributedString s = prepared;
        platform::RecordingContext rec({double(w), double(h)}, true);
        drawSubtitle(s, &rec, shadow, 1, {20, 20, lines.width, lines.height}, {0, 0, double(w), double(h)});
    }, 200);
    std::printf("%-44s %10.3f %10.3f\n", "drawSubtitle, recording context", tRecord * 1000, lastWall * 1000);
    // The same drawing without a shadow; the difference from the next step is what the shadow
    // costs.
    double tPlain = seconds([&] {
        platform::AttributedString s = prepared;
        platform::ImageContext image(w, h, true);
        drawSubtitle(s, &image, std::nullopt, 1, {20, 20, lines.width, lines.height}, {0, 0, double(w), double(h)});
    }, 200);
    std::printf("%-44s %10.3f %10.3f\n", "drawSubtitle to pixels, no shadow", tPlain * 1000, lastWall * 1000);
    double tShadow = seconds([&] {
        platform::AttributedString s = prepared;
        platform::ImageContext image(w, h, true);
        drawSubtitle(s, &image, shadow, 1, {20, 20, lines.width, lines.height}, {0, 0, double(w), double(h)});
    }, 200);
    std::printf("%-44s %10.3f %10.3f\n", "drawSubtitle to pixels, shadow depth 1", tShadow * 1000, lastWall * 1000);
    // The whole path from plain attributes to pixels. The text rectangle comes from the layout
    // made in this run, while the image keeps the size worked out above from the same text.
    double tTotal = seconds([&] {
        platform::AttributedString s = prepare();
        SubtitleLines l = layoutLines(s, 1920);
        platform::ImageContext image(w, h, true);
        drawSubtitle(s, &image, shadow, 1, {20, 20, l.width, l.height}, {0, 0, double(w), double(h)});
    }, 200);
    std::printf("%-44s %10.3f %10.3f   (target: well under 2 ms)\n", "all: style, layout, draw with shadow", tTotal * 1000,
                lastWall * 1000);
    // A second argument names a PNG file to look at the result, drawn outside the timing. The
    // backdrop is filled first so that both the white text and its black shadow can be seen.
    if (argc > 2) {
        platform::AttributedString s = prepared;
        platform::ImageContext image(w, h, true);
        image.fillAll(platform::Color::rgb(0.2, 0.3, 0.4));
        drawSubtitle(s, &image, shadow, 1, {20, 20, lines.width, lines.height}, {0, 0, double(w), double(h)});
        image.makeImage().writePNG(argv[2]);
    }
    // Removes the folder made here by default; a folder named by the user is kept, with cp949.srt
    // in it.
    if (argc <= 1) fs::remove_all(work);
    return 0;
}
