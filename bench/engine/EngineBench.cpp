// Plays the first 20 s of a file at real time through the playback engine, sound to the null audio device (paced by
// the system clock) and pictures to the video sink (asked 60 times a second), and prints the CPU seconds it took beside
// those of `mpv --no-config --vo=null --ao=null --length=20` playing the same file.
//
//   bench_engine FILE [--seconds S] [--no-reference]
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

#include "application/engine/playback/FFMoviePlayer.h"
#include "application/engine/playback/tests/FFVideoSink.h"
#include "platform/coreaudio/AudioHardware.h"

using namespace tavren;

namespace {

struct Figures {
    double cpu = 0, wall = 0;
    long peakKiB = 0;
};

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

double cpuOf(const rusage& usage) { return seconds(usage.ru_utime) + seconds(usage.ru_stime); }

bool playWithEngine(const std::string& path, double duration, Figures* figures, size_t* shown, double* mediaTime) {
    platform::AudioHardware::setShared(platform::AudioHardware::makeNull());
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    auto asset = FFMovieAsset::make(platform::URL::fileURL(path), nullptr, false);
    if (!asset) return false;
    auto sink = std::make_shared<FFVideoSink>();
    auto player = FFMoviePlayer::make(asset, sink);
    if (!player->prepare()) return false;
    sink->startDisplay(60);
    player->setRate(1);
    // Like the reference, it stops after `duration` seconds of the media (a loaded machine may take longer to get
    // there: at most three times as long).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(3 * duration);
    while (player->currentTime() < duration && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    *mediaTime = player->currentTime();
    player->close();
    sink->stopDisplay();
    *shown = sink->shown().size();
    player.reset();
    figures->wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    figures->cpu = cpuOf(after) - cpuOf(before);
    figures->peakKiB = after.ru_maxrss;
    return true;
}

bool playWithMpv(const std::string& path, double duration, Figures* figures) {
    auto start = std::chrono::steady_clock::now();
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        std::string length = "--length=" + std::to_string(duration);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execlp("mpv", "mpv", "--no-config", "--vo=null", "--ao=null", length.c_str(), path.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    figures->wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures->cpu = cpuOf(usage);
    figures->peakKiB = usage.ru_maxrss;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_engine FILE [--seconds S] [--no-reference]\n");
        return 2;
    }
    std::string path = argv[1];
    double duration = 20;
    bool reference = true;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-reference") == 0) reference = false;
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) duration = std::atof(argv[++i]);
    }
    if (!std::filesystem::exists(path)) {
        std::fprintf(stderr, "bench_engine: no file %s\n", path.c_str());
        return 1;
    }
    std::printf("file: %s, its first %.0f s at real time\n", path.c_str(), duration);
    Figures ours;
    size_t shown = 0;
    double mediaTime = 0;
    if (!playWithEngine(path, duration, &ours, &shown, &mediaTime)) {
        std::fprintf(stderr, "bench_engine: the engine could not play the file\n");
        return 1;
    }
    std::printf("engine: CPU %.2f s, wall %.2f s, peak memory %ld MiB, pictures shown %zu, media time reached %.2f s\n",
                ours.cpu, ours.wall, ours.peakKiB / 1024, shown, mediaTime);
    if (!reference) return 0;
    Figures mpv;
    if (!playWithMpv(path, duration, &mpv)) {
        std::fprintf(stderr, "bench_engine: mpv did not run (is it installed?)\n");
        return 1;
    }
    std::printf("mpv --no-config --vo=null --ao=null --length=%.0f: CPU %.2f s, wall %.2f s, peak memory %ld MiB\n",
                duration, mpv.cpu, mpv.wall, mpv.peakKiB / 1024);
    std::printf("CPU ratio engine / mpv: %.2f (target: at most 1.00)\n", ours.cpu / mpv.cpu);
    return 0;
}
