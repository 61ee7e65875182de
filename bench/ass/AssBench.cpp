// Milliseconds per frame of the libass renderer (render, merge into pictures, paint) over 60 s at 24 fps of a busy
// 1080p script (karaoke, moves, ten lines at once), beside ffmpeg's subtitles filter on the same script: the run
// with the filter less the same run without it, per frame. Usage: bench_ass [seconds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "application/media/Track.h"
#include "application/subtitles/model/Libass.h"

using namespace tavren;
namespace fs = std::filesystem;

namespace {

std::string busyScript(int seconds) {
    std::string s =
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 1920\nPlayResY: 1080\nWrapStyle: 0\n\n"
        "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
        "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
        "MarginL, MarginR, MarginV, Encoding\n"
        "Style: Default,DejaVu Sans,54,&H00FFFFFF,&H0000FFFF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,3,2,2,40,40,40,1\n\n"
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    auto clock = [](double t) {
        char b[32];
        std::snprintf(b, sizeof b, "%d:%02d:%02d.%02d", int(t) / 3600, int(t) / 60 % 60, int(t) % 60, int(t * 100) % 100);
        return std::string(b);
    };
    for (int t = 0; t < seconds; t += 2)
        for (int line = 0; line < 10; ++line) {
            const int y = 80 + line * 95;
            std::string text;
            if (line % 3 == 0)
                text = "{\\move(100," + std::to_string(y) + ",1500," + std::to_string(y) + ")}Moving line " + std::to_string(line);
            else if (line % 3 == 1)
                text = "{\\pos(960," + std::to_string(y) + ")\\an8}{\\k20}Ka{\\k20}ra{\\k20}o{\\k20}ke {\\k30}sing{\\k30}ing "
                       "{\\k40}a{\\k40}long";
            else
                text = "{\\pos(200," + std::to_string(y) + ")\\an7\\fad(200,200)\\blur2}A fading, blurred line " + std::to_string(t);
            s += "Dialogue: 0," + clock(t) + "," + clock(t + 2) + ",Default,,0,0,0,," + text + "\n";
        }
    return s;
}

double runSeconds(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return rc == 0 ? s : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int fps = 24, frames = seconds * fps;
    const std::string script = busyScript(seconds);
    const fs::path file = fs::temp_directory_path() / ("tavren-bench-" + std::to_string(::getpid()) + ".ass");
    std::ofstream(file) << script;

    auto processor = libass::Processor::makeForScript(script);
    if (!processor) {
        std::fprintf(stderr, "libass could not read the script\n");
        return 1;
    }
    auto impl = SubtitleTrack::make();
    impl->setProcessor(processor);
    auto track = Track::make(impl);
    libass::Renderer renderer(processor);
    renderer.attachTrack(track);
    renderer.setSupportsHiDPI(false);
    renderer.setFrameSize({1920, 1080});
    size_t pictures = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f)
        if (auto shots = renderer.render({}, Time(double(f) / fps))) pictures += shots->size();
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const std::string base = "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i color=s=1920x1080:r=24:d=" +
                             std::to_string(seconds) + " ";
    const double without = runSeconds(base + "-f null -");
    const double with = runSeconds(base + "-vf subtitles=" + file.string() + " -f null -");
    fs::remove(file);
    std::printf("libass renderer: %.3f ms per frame (%d frames, %zu pictures)\n", 1000 * ours / frames, frames, pictures);
    if (with > 0 && without > 0) {
        const double reference = 1000 * (with - without) / frames;
        std::printf("ffmpeg -vf subtitles: %.3f ms per frame (%.2f s with the filter, %.2f s without)\n", reference, with,
                    without);
        std::printf("ratio: %.2f (target within 1.2)\n", reference > 0 ? (1000 * ours / frames) / reference : 0.0);
    } else {
        std::printf("ffmpeg did not run\n");
    }
    return 0;
}
