// The FFmpeg back end with its real video path: pictures decoded, converted into pixel buffers, picked on the display
// link's refreshes by the display-link renderer and shown by the display layer's renderer (the probe display), sound
// to the null audio device.
//
// 1. At real time for 20 s (system clock, 60 Hz display link): the CPU seconds it took, beside those of
//    `mpv --no-config --vo=null --ao=null --length=20` on the same file.
// 2. Untimed: a virtual clock moved on as soon as the next picture is ready, for the whole file (or --frames N
//    pictures): the pictures per second through decode, conversion and the renderer, beside the decode-only rate of
//    `ffmpeg -benchmark -i FILE -map 0:v:0 -f null -`.
//
//   bench_engine_video FILE [--seconds S] [--frames N] [--no-reference]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "application/engine/video/DisplayLinkRenderer.h"
#include "application/engine/video/FFPlayer.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/engine/video/RendererFactory.h"
#include "application/media/Track.h"
#include "platform/avfoundation/SampleBufferDisplay.h"
#include "platform/coreaudio/AudioHardware.h"
#include "platform/corevideo/CVDisplayLink.h"
#include "platform/dispatch/Dispatch.h"

using namespace tavren;
using namespace platform;

namespace {

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }
double cpuOf(const rusage& usage) { return seconds(usage.ru_utime) + seconds(usage.ru_stime); }
double cpuNow() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuOf(usage);
}

// What the display showed.
class CountingProbe : public AVSampleBufferProbe {
public:
    void didDisplay(const CMSampleBufferRef&, CMTime, uint64_t) override { ++shown; }
    void didDrop(const CMSampleBufferRef&, CMTime) override { ++dropped; }
    std::atomic<uint64_t> shown{0};
    std::atomic<uint64_t> dropped{0};
};

// The little of a player the back end and the renderer need.
class BenchPlayer : public PlayerImplOwner, public PlayerRendererDelegate {
public:
    std::shared_ptr<FFPlayer> ff;
    std::shared_ptr<FFMedia> media;
    std::shared_ptr<PlayerRenderer> renderer;
    std::atomic<bool> playing{false};
    std::atomic<bool> ended{false};

    void implRateDidChange() override {
        const float rate = ff ? ff->rate() : 0;
        playing = rate != 0;
        if (renderer) renderer->setRate(playing, rate);
    }
    void implOutputMediaDataWillChange(const std::optional<std::string>& reason) override {
        if (renderer) renderer->outputMediaDataWillChange(reason);
    }
    void didPlayToEndTime() override { ended = true; }
    void thumbnailsDidLoad(const TrackImpl&) override {}
    void videoDecodeStatusDidChange(const TrackImpl&) override {}
    void implRangesWillChange(const std::string&) override {}
    void implRangesDidChange(const std::string&) override {}
    std::shared_ptr<PlayerImpl> impl() const override { return ff; }
    std::shared_ptr<MediaImpl> mediaImpl() const override { return media; }
    bool isPlaying() const override { return playing; }
    float playSpeed() const override { return 1; }
    void rendererDidDisplayFrame(const RendererOutput&) override {}
    void rendererTimeDidChange(double) override {}
};

struct Session {
    std::shared_ptr<BenchPlayer> player = std::make_shared<BenchPlayer>();
    std::shared_ptr<PlayerLayer> layer;
    std::shared_ptr<CountingProbe> probe = std::make_shared<CountingProbe>();

    bool open(const std::string& path) {
        player->media = FFMedia::make(URL::fileURL(path), {});
        if (!player->media) return false;
        player->ff = FFPlayer::make(std::weak_ptr<PlayerImplOwner>(player), player->media);
        if (!player->ff->prepare(PlayerOptions())) return false;
        player->renderer = makePlayerRenderer(RendererMode::displayLink, player);
        layer = PlayerLayer::make();
        layer->layer()->setFrame({0, 0, 1920, 1080});
        for (auto& impl : player->media->tracks()) {
            if (impl->mediaType() != MediaType::video || !impl->isEnabled()) continue;
            auto track = Track::make(impl);
            layer->addTrack(track);
            player->renderer->addVideoLayer(layer, track);
            break;
        }
        layer->video()->sampleBufferDisplayLayer()->sampleBufferRenderer()->setProbe(probe);
        return true;
    }
    void close() {
        if (player->renderer) player->renderer->invalidate();
        player->ff->player()->close();
        DispatchQueue::drainMain();
        player->renderer.reset();
        player->ff.reset();
    }
};

struct Run {
    double cpu = 0, wall = 0, mediaTime = 0;
    uint64_t shown = 0, dropped = 0;
};

bool realTime(const std::string& path, double duration, Run* run) {
    const double cpu0 = cpuNow();
    const auto start = std::chrono::steady_clock::now();
    Session session;
    if (!session.open(path)) return false;
    session.player->ff->setRate(1);
    const auto end = start + std::chrono::duration<double>(duration);
    while (std::chrono::steady_clock::now() < end) {
        DispatchQueue::drainMain();  // the renderer starts its display link from the main queue
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run->mediaTime = session.player->ff->currentTime();
    session.close();
    run->shown = session.probe->shown.load();
    run->dropped = session.probe->dropped.load();
    run->wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run->cpu = cpuNow() - cpu0;
    return true;
}

// The clock moves one refresh at a time as soon as the output holds a picture beyond the clock.
bool untimed(const std::string& path, uint64_t frames, Run* run) {
    auto clock = std::make_shared<VirtualClock>();
    ScopedClock scoped(clock);
    const double cpu0 = cpuNow();
    const auto start = std::chrono::steady_clock::now();
    Session session;
    if (!session.open(path)) return false;
    auto& ff = *session.player->ff;
    ff.setRate(1);
    auto display = session.layer->video()->sampleBufferDisplayLayer()->sampleBufferRenderer();
    const uint64_t step = 1'000'000'000ULL / 60;
    const auto deadline = start + std::chrono::minutes(10);
    while (!session.player->ended.load() && session.probe->shown.load() < frames &&
           std::chrono::steady_clock::now() < deadline) {
        DispatchQueue::drainMain();
        auto units = ff.videoOut()->units();
        auto syncer = ff.player()->avSyncer;
        bool ready = true;
        if (!units.empty() && ff.player()->context->state() == FFMovieState::playing && syncer->hostTime0.load() != 0) {
            const double now = syncer->hostTimeWithRawValue(clock->now() + 2 * step);
            auto images = units[0]->queuedImages();
            auto decoder = ff.player()->video->mainVideoDecoder();
            ready = (!images.empty() && images.back()->time > now) || (decoder && decoder->isEmpty());
        }
        if (!ready) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            continue;
        }
        clock->advance(step);
        display->present();
    }
    run->mediaTime = ff.currentTime();
    session.close();
    run->shown = session.probe->shown.load();
    run->dropped = session.probe->dropped.load();
    run->wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run->cpu = cpuNow() - cpu0;
    return true;
}

// Runs a reference tool with its output to a file; the CPU seconds of the child and its wall time.
bool runTool(const std::vector<std::string>& args, const std::string& log, double* cpu, double* wall) {
    const auto start = std::chrono::steady_clock::now();
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        freopen(log.c_str(), "w", stderr);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    *wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *cpu = cpuOf(usage);
    return true;
}

// The number of frames ffmpeg's null output reports ("frame=  N").
uint64_t ffmpegFrames(const std::string& log) {
    FILE* f = std::fopen(log.c_str(), "r");
    if (!f) return 0;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    uint64_t frames = 0;
    for (size_t at = text.find("frame="); at != std::string::npos; at = text.find("frame=", at + 1))
        frames = std::strtoull(text.c_str() + at + 6, nullptr, 10);
    return frames;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_engine_video FILE [--seconds S] [--frames N] [--no-reference]\n");
        return 2;
    }
    const std::string path = argv[1];
    double duration = 20;
    uint64_t frames = UINT64_MAX;
    bool reference = true;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-reference") == 0) reference = false;
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) duration = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) frames = std::strtoull(argv[++i], nullptr, 10);
    }
    if (!std::filesystem::exists(path)) {
        std::fprintf(stderr, "bench_engine_video: no file %s\n", path.c_str());
        return 1;
    }
    CVSetActiveDisplays({CVDisplayDescription{1, 60}});
    AudioHardware::setShared(AudioHardware::makeNull());

    std::printf("file: %s\n", path.c_str());
    Run timed;
    if (!realTime(path, duration, &timed)) {
        std::fprintf(stderr, "bench_engine_video: the back end could not play the file\n");
        return 1;
    }
    std::printf("real time, %.0f s: CPU %.2f s, wall %.2f s, pictures shown %llu, dropped %llu, media time %.2f s\n",
                duration, timed.cpu, timed.wall, (unsigned long long)timed.shown, (unsigned long long)timed.dropped,
                timed.mediaTime);
    Run fast;
    if (!untimed(path, frames, &fast)) {
        std::fprintf(stderr, "bench_engine_video: the untimed run failed\n");
        return 1;
    }
    const double fps = double(fast.shown) / fast.wall;
    std::printf("untimed: %llu pictures shown in %.2f s wall (CPU %.2f s): %.1f pictures/s\n",
                (unsigned long long)fast.shown, fast.wall, fast.cpu, fps);
    if (!reference) return 0;

    double mpvCpu = 0, mpvWall = 0;
    const std::string length = "--length=" + std::to_string(duration);
    if (!runTool({"mpv", "--no-config", "--vo=null", "--ao=null", length, path}, "/dev/null", &mpvCpu, &mpvWall)) {
        std::fprintf(stderr, "bench_engine_video: mpv did not run (is it installed?)\n");
        return 1;
    }
    std::printf("mpv --no-config --vo=null --ao=null --length=%.0f: CPU %.2f s, wall %.2f s\n", duration, mpvCpu,
                mpvWall);
    const std::string log = std::filesystem::temp_directory_path() / ("bench_engine_video_ffmpeg_" +
                                                                      std::to_string(getpid()) + ".log");
    std::vector<std::string> ffmpeg = {"ffmpeg", "-nostdin", "-hide_banner", "-i", path, "-map", "0:v:0"};
    if (frames != UINT64_MAX) {
        ffmpeg.push_back("-frames:v");
        ffmpeg.push_back(std::to_string(frames));
    }
    ffmpeg.insert(ffmpeg.end(), {"-f", "null", "-"});
    double ffCpu = 0, ffWall = 0;
    if (!runTool(ffmpeg, log, &ffCpu, &ffWall)) {
        std::fprintf(stderr, "bench_engine_video: ffmpeg did not run (is it installed?)\n");
        return 1;
    }
    const uint64_t ffFrames = ffmpegFrames(log);
    std::filesystem::remove(log);
    const double ffFps = ffWall > 0 ? double(ffFrames) / ffWall : 0;
    std::printf("ffmpeg -i FILE -map 0:v:0 -f null - (decode only): %llu frames in %.2f s wall (CPU %.2f s): %.1f "
                "frames/s\n",
                (unsigned long long)ffFrames, ffWall, ffCpu, ffFps);
    std::printf("CPU ratio back end / mpv at real time: %.2f\n", timed.cpu / mpvCpu);
    std::printf("untimed rate ratio back end / ffmpeg decode only: %.2f\n", ffFps > 0 ? fps / ffFps : 0);
    return 0;
}
