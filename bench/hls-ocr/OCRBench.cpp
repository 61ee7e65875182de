// Milliseconds per bitmap subtitle for the AirPlay subtitle rendition's text recognition, beside `tesseract IMG
// stdout` on the very same pictures (subtitle lines drawn white on transparent, padded as the subtitle decoder pads
// them, written as PNG). The recognizer keeps its engine between pictures, as the decoder does for a track; its first
// picture (which loads the language data) is shown on its own. The command line starts afresh for every picture, as
// it is run; it is timed with its default OpenMP threads and with OMP_THREAD_LIMIT=1. Target: no slower.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "application/airplay/hls/HLSSubtitleDecoderImpl.h"
#include "platform/foundation/AttributedString.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/ImageContext.h"
#include "platform/graphics/TextAttributes.h"
#include "platform/graphics/TextLayout.h"
#include "platform/vision/ImageRecognizer.h"

using namespace platform;
namespace fs = std::filesystem;
using BenchClock = std::chrono::steady_clock;

namespace {

// Measures every line before drawing, because the canvas must fit the widest line and the bitmap
// size is fixed once the context exists. main passes the result through paddedImage, so the margin
// here comes on top of the decoder's own padding.
Image benchSubtitlePicture(const std::vector<std::u16string>& lines, double points) {
    std::vector<AttributedString> texts;
    double width = 0, lineHeight = 0;
    for (const auto& line : lines) {
        AttributedString s{std::u16string(line)};
        s.addAttribute(TextAttribute::font, Font::systemFont(points), s.fullRange());
        s.addAttribute(TextAttribute::foregroundColor, Color::whiteColor(), s.fullRange());
        Size measured = measureText(s);
        width = std::max(width, measured.width);
        // One height, the tallest, serves all rows, so they are evenly spaced even if one line
        // measures lower.
        lineHeight = std::max(lineHeight, measured.height);
        texts.push_back(std::move(s));
    }
    ImageContext context(int(width) + 16, int(lineHeight * double(lines.size())) + 16);
    double y = 8 + Font::systemFont(points).descent();
    // Counts down so that the last line gets the smallest y and the first line the largest. The
    // test runs before the decrement, so the unsigned index reaches 0 without wrapping, and an
    // empty list draws nothing.
    for (size_t i = texts.size(); i-- > 0;) {
        drawText(context, texts[i], {8, y});
        y += lineHeight;
    }
    return context.makeImage();
}

double msSince(BenchClock::time_point start) { return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count(); }

// Takes its own copy, so sorting leaves the caller's order alone. An even count gives the upper of
// the two middle values: {1, 2, 3, 4} yields 3. No values yield 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs `tesseract IMG stdout` with its output thrown away; the wall time in milliseconds, or a negative value.
double tesseractMs(const fs::path& image, bool oneThread) {
    // The child inherits a copy of unwritten stdio buffers, and freopen flushes them there.
    // Without these flushes, lines already printed could appear twice.
    std::fflush(stdout);
    std::fflush(stderr);
    // The clock starts before the fork, so process creation and the loading of language data count
    // as part of the command line's time.
    auto start = BenchClock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // Changes the child's environment only. The default case removes the variable, so a limit
        // set in the calling shell can't slip into that figure.
        if (oneThread) setenv("OMP_THREAD_LIMIT", "1", 1);
        else unsetenv("OMP_THREAD_LIMIT");
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
        // Returns only if the program could not be started. _exit then ends the child without
        // running exit handlers or flushing buffers that it shares in copy with the parent.
        execlp("tesseract", "tesseract", image.c_str(), "stdout", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal, a failure inside tesseract and the child's own 126 and 127 all end up
    // here as -1. Its stderr is discarded, so the status is the only sign of trouble.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return msSince(start);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that isn't a number becomes 0 in atoi and is raised to 1, so at least one round runs.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::vector<std::pair<std::vector<std::u16string>, double>> shapes{
        {{u"Hello world"}, 32},
        {{u"Where are you going tonight?"}, 28},
        {{u"I told you, we can't stay here", u"any longer. They are coming."}, 30},
        {{u"Small print at the bottom"}, 18},
        {{u"One more line of dialogue", u"spread over two rows"}, 40},
    };
    fs::path folder = fs::temp_directory_path() / ("tavren-bench-ocr-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::vector<Image> pictures;
    std::vector<fs::path> files;
    for (size_t i = 0; i < shapes.size(); ++i) {
        // The same padded picture is kept in memory for the recognizer and written as PNG for the
        // command line, so both see the same pixels.
        auto padded = tavren::HLSSubtitleDecoderImpl::paddedImage(benchSubtitlePicture(shapes[i].first, shapes[i].second));
        if (!padded) return 1;
        pictures.push_back(*padded);
        files.push_back(folder / ("subtitle-" + std::to_string(i) + ".png"));
        if (!padded->writePNG(files.back())) {
            std::fprintf(stderr, "cannot write %s\n", files.back().c_str());
            return 1;
        }
    }

    ImageRecognizerSettings settings;
    settings.recognitionLanguages = std::vector<std::string>{"en"};
    settings.automaticallyDetectsLanguage = false;
    ImageRecognizer recognizer(settings, [](const std::string& e) { std::fprintf(stderr, "recognition failed: %s\n", e.c_str()); });
    // Timed before the rounds, so the loading cost stays out of `ours`. Picture 0 is recognized
    // again in every round.
    auto first = BenchClock::now();
    auto firstText = recognizer.recognize(pictures[0]);
    double firstMs = msSince(first);
    std::vector<double> ours, cliDefault, cliOne;
    double ourCpuMs = 0;
    // User plus system time of this whole process, all threads included. RUSAGE_SELF leaves out
    // the tesseract children. 1 s and 500000 µs give 1500 ms.
    auto cpuNowMs = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
               usage.ru_stime.tv_usec / 1e3;
    };
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < pictures.size(); ++i) {
            auto start = BenchClock::now();
            double cpuStart = cpuNowMs();
            auto results = recognizer.recognize(pictures[i]);
            ours.push_back(msSince(start));
            ourCpuMs += cpuNowMs() - cpuStart;
            // The text is printed once, after both clocks have been read, so building and printing
            // it isn't timed.
            if (r == 0) {
                std::string text;
                for (const auto& res : results) text += (text.empty() ? "" : " / ") + res.string;
                std::printf("  picture %zu (%dx%d): %s\n", i, pictures[i].pixelsWide(), pictures[i].pixelsHigh(), text.c_str());
            }
            // All three measurements of a picture follow one another, so a slow spell of the
            // machine tends to hit each of them rather than one column.
            double d = tesseractMs(files[i], false);
            double o = tesseractMs(files[i], true);
            if (d < 0 || o < 0) {
                std::fprintf(stderr, "the tesseract command line failed (Debian package tesseract-ocr)\n");
                return 1;
            }
            cliDefault.push_back(d);
            cliOne.push_back(o);
        }
    std::printf("text recognition, ms per picture (median of %zu; %d rounds over %zu pictures)\n", ours.size(), rounds,
                pictures.size());
    std::printf("  recognizer (engine kept)        %8.1f\n", median(ours));
    double ourWall = 0;
    for (double v : ours) ourWall += v;
    // Sums are divided, not medians: 900 ms of CPU over 1000 ms of wall time prints 0.90. A value
    // well above 1 would mean several threads were at work.
    std::printf("  recognizer CPU / wall           %8.2f  (one thread per recognition)\n", ourCpuMs / ourWall);
    std::printf("  recognizer, first picture       %8.1f  (loads the language data; %zu lines)\n", firstMs, firstText.size());
    std::printf("  tesseract IMG stdout            %8.1f\n", median(cliDefault));
    std::printf("  tesseract IMG stdout, 1 thread  %8.1f\n", median(cliOne));
    // Compares with the run on default threads: 40 ms against 80 ms prints 0.50.
    std::printf("  ratio recognizer / tesseract    %8.2f  (target <= 1)\n", median(ours) / median(cliDefault));
    fs::remove_all(folder);
    return 0;
}
