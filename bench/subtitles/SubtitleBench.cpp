// Figures for the subtitle side:
//  1. reading a 10 MB SubRip file (detection, decoding, parsing, markup, track) and a SAMI file of about 10 MB with
//     two language classes, beside `ffmpeg -i FILE -f null -` reading the same SubRip file;
//  2. the built-in renderer's time per shot (style, layout, drawing with outline and shadow, to pixels) of a two-line
//     subtitle at 1080p and at 4K;
//  3. the hostile shapes of the loader tests (rules and tags left open line after line, one-character styles,
//     thousands of classes, long Format lines...) at 1x, 4x and 16x their size: reading in one pass, the cost grows
//     about 4x and 16x (a cost that rescans what it has read would grow 16x and 256x).
// Usage: bench_subtitles [work folder]   (default: a temporary folder, removed afterwards)
//        bench_subtitles --hostile       (section 3 only)
#include "application/foundation/SubtitleText.h"
#include "application/subtitles/loaders/SubtitleReader.h"
#include "application/subtitles/model/SubtitleRenderer.h"
#include "application/subtitles/loaders/tests/HostileShapes.h"
#include "bench/support/BenchMeasure.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace tavren;
using SteadyClock = std::chrono::steady_clock;

namespace {

double lastWall = 0;

// Median processor time of the runs (all threads of the process); the wall-clock median is kept beside it.
double seconds(const std::function<void()>& body, int repeat) {
    const bench::MedianRun run = bench::medianRun(body, repeat);
    lastWall = run.wall;
    return run.cpu;
}

double childSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Median processor time (user and system) of a command's runs, or −1 when it fails; the wall-clock median beside.
double commandSeconds(const std::string& command, int repeat) {
    std::vector<double> runs, walls;
    for (int i = 0; i < repeat; ++i) {
        auto start = SteadyClock::now();
        double cpu = childSeconds();
        if (std::system(command.c_str()) != 0) return -1;
        runs.push_back(childSeconds() - cpu);
        walls.push_back(std::chrono::duration<double>(SteadyClock::now() - start).count());
    }
    std::sort(runs.begin(), runs.end());
    std::sort(walls.begin(), walls.end());
    lastWall = walls[walls.size() / 2];
    return runs[runs.size() / 2];
}

const char* lines[] = {"The weather is <i>lovely</i> today, isn't it?", "오늘 날씨가 정말 좋네요.",
                       "Shall we go for a walk in the park?", "<font color=\"#ffff00\">우리 같이</font> 공원에 갈까요?",
                       "Then let's have lunch near by first &amp; go.", "다음 주에는 가족과 함께 바다에 가요."};

std::string clock(long ms) {
    char out[32];
    std::snprintf(out, sizeof out, "%02ld:%02ld:%02ld,%03ld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return out;
}

std::string subRip(size_t size, size_t* cues) {
    std::string out;
    long n = 0;
    for (; out.size() < size; ++n) {
        long start = n * 2500;
        out += std::to_string(n + 1) + "\n" + clock(start) + " --> " + clock(start + 2000) + "\n";
        out += lines[n % 6];
        out += "\n";
        out += lines[(n + 3) % 6];
        out += "\n\n";
    }
    *cues = size_t(n);
    return out;
}

std::string sami(size_t size, size_t* syncs) {
    std::string out =
        "<SAMI>\n<HEAD>\n<STYLE TYPE=\"text/css\">\n<!--\nP { margin-left:8pt; margin-right:8pt; }\n"
        ".KRCC { Name:Korean; lang:ko-KR; SAMIType:CC; }\n.ENCC { Name:English; lang:en-US; SAMIType:CC; }\n-->\n"
        "</STYLE>\n</HEAD>\n<BODY>\n";
    long n = 0;
    for (; out.size() < size; ++n) {
        long start = n * 2500;
        out += "<SYNC Start=" + std::to_string(start) + "><P Class=KRCC>" + lines[(n % 3) * 2 + 1] + "<br>" +
               lines[((n + 1) % 3) * 2 + 1] + "\n<P Class=ENCC>" + lines[(n % 3) * 2] + "\n";
        out += "<SYNC Start=" + std::to_string(start + 2000) + "><P Class=KRCC>&nbsp;\n<P Class=ENCC>&nbsp;\n";
    }
    out += "</BODY>\n</SAMI>\n";
    *syncs = size_t(n * 2);
    return out;
}

// Each shape at 1x, 4x and 16x; a row whose cost grows more than 8 times per 4 times of input (the geometric mean
// over the two steps) fails. False when a row fails or gives a wrong result.
bool hostileShapes() {
    std::printf("\nHostile shapes at 1x, 4x and 16x (processor time, median of 3; one pass grows ~4x per 4x, a square "
                "cost ~16x; over 8x fails)\n\n");
    std::printf("%-48s %9s %9s %9s %9s %7s %7s %7s\n", "shape", "count 1x", "1x s", "4x s", "16x s", "4x/1x", "16x/1x",
                "per 4x");
    bool passed = true;
    for (const auto& shape : hostile::shapes()) {
        size_t base = std::max<size_t>(shape.testCount / 4, 1000);
        double t[3];
        bool right = true;
        size_t factors[3] = {1, 4, 16};
        for (int i = 0; i < 3; ++i) {
            size_t count = base * factors[i];
            std::u16string text = shape.make(count);
            std::string result;
            t[i] = seconds([&] { result = shape.read(text); }, 3);
            right = right && result == shape.expected(count);
        }
        double perStep = std::sqrt(t[2] / std::max(t[0], 1e-6));
        bool grows = perStep > 8;
        passed = passed && right && !grows;
        std::printf("%-48s %9zu %9.4f %9.4f %9.4f %7.1f %7.1f %7.1f%s%s\n", shape.name, base, t[0], t[1], t[2],
                    t[1] / t[0], t[2] / t[0], perStep, right ? "" : "  (WRONG RESULT)", grows ? "  (FAILS: grows)" : "");
    }
    std::printf("\n%s\n", passed ? "every row passes" : "SOME ROWS FAIL");
    return passed;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc > 1 && std::string(argv[1]) == "--hostile") {
        return hostileShapes() ? 0 : 1;
    }
    fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("tavren-bench-subtitles-" + std::to_string(getpid()));
    fs::create_directories(work);

    size_t cues = 0, syncs = 0;
    std::string srt = subRip(10 * 1000 * 1000, &cues);
    std::string smi = sami(10 * 1000 * 1000, &syncs);
    fs::path srtPath = work / "large.srt", smiPath = work / "large.smi";
    std::ofstream(srtPath, std::ios::binary) << srt;
    std::ofstream(smiPath, std::ios::binary) << smi;

    std::printf("Reading subtitle files, median of 3 runs\n\n");
    std::printf("%-58s %10s %10s %10s\n", "file (processor time; wall clock)", "s", "wall s", "wall MB/s");
    size_t subtitles = 0;
    double tSrt = seconds([&] { subtitles = SubtitleReader::read(srtPath).front()->subtitleCount(); }, 3);
    std::printf("%-58s %10.3f %10.3f %10.1f\n",
                ("SubRip " + std::to_string(srt.size() / 1000000) + " MB, " + std::to_string(subtitles) + " cues").c_str(), tSrt,
                lastWall, srt.size() / 1e6 / lastWall);
    size_t tracks = 0;
    double tSmi = seconds([&] {
        auto read = SubtitleReader::read(smiPath);
        tracks = read.size();
        subtitles = read.empty() ? 0 : read.front()->subtitleCount();
    }, 3);
    std::printf("%-58s %10.3f %10.3f %10.1f\n",
                ("SAMI " + std::to_string(smi.size() / 1000000) + " MB, " + std::to_string(tracks) + " classes, " +
                 std::to_string(subtitles) + " per class")
                    .c_str(),
                tSmi, lastWall, smi.size() / 1e6 / lastWall);
    // `ffmpeg -i FILE -f null -` alone stops at once on a file of subtitles only ("Output file #0 does not contain
    // any stream": the null format has no subtitle codec), so the subtitle stream is mapped and decoded to ASS
    // events, which the null format drops.
    std::string path = "'" + srtPath.string() + "'";
    if (commandSeconds("ffmpeg -nostdin -v quiet -i " + path + " -f null - 2>/dev/null", 1) < 0)
        std::printf("%-58s\n", "reference: ffmpeg -i large.srt -f null -: no stream to write");
    double tFFmpeg = commandSeconds("ffmpeg -nostdin -v error -i " + path + " -map 0 -c:s ass -f null - 2>/dev/null", 3);
    if (tFFmpeg > 0)
        std::printf("%-58s %10.3f %10.3f %10.1f\n", "reference: ffmpeg -i large.srt -map 0 -c:s ass -f null -", tFFmpeg,
                    lastWall, srt.size() / 1e6 / lastWall);
    else
        std::printf("reference: ffmpeg did not run\n");

    // A two-line subtitle with markup, drawn for the whole screen area.
    auto track = SubtitleTrack::make();
    AttributedString text = AttributedString::fromUtf8("The weather is lovely today, isn't it?\n오늘 날씨가 정말 좋네요.");
    text.addAttribute(SubtitleAttributeKey::italic, true, {15, 6});
    text.addAttribute(SubtitleAttributeKey::textColor, Color::rgb(1, 1, 0), {39, 2});
    track->setSubtitles({Subtitle::text(TimeRange(Time(1), Time(2)), text)});
    auto wrapped = Track::make(track);
    std::printf("\nShot of a two-line subtitle (default style: outline, shadow of 4 passes), median of 100 runs\n\n");
    std::printf("%-58s %10s %10s\n", "screen (processor time; wall clock)", "ms", "wall ms");
    for (auto [name, size] : {std::pair{"1080p (1920 x 1080)", Size{1920, 1080}}, {"4K (3840 x 2160)", Size{3840, 2160}}}) {
        DefaultSubtitleRenderer renderer;
        renderer.attachTrack(wrapped);
        renderer.setScreenSize(size);
        renderer.setFrameSize(size);
        renderer.setScreenMargin({size.width * 0.02, size.height * 0.02});
        Size shot;
        double t = seconds([&] {
            auto shots = renderer.render(IndexSet{0}, Time(1));
            shot = shots->front().image.size();
        }, 100);
        std::printf("%-58s %10.3f %10.3f   (shot %.0f x %.0f)\n", name, t * 1000, lastWall * 1000, shot.width, shot.height);
    }
    bool passed = hostileShapes();
    if (argc <= 1) fs::remove_all(work);
    return passed ? 0 : 1;
}
