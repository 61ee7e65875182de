// CPU seconds for 20 s of playback on the second back end (null audio, a 60 Hz probe display pulling pictures),
// beside the same 20 s in gst-launch-1.0 playbin with synced fakesinks and in mpv with null outputs.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "application/engine/qtplayer/QTMedia.h"
#include "application/engine/qtplayer/QTPlayer.h"
#include "application/engine/qtplayer/QTProbeDisplay.h"
#include "application/media/PlayerOptions.h"

namespace {

// Our player runs inside this process and is charged the difference of two usage readings; the
// others run as child processes and are charged what the kernel reports when they are reaped. The
// child commands spell out their own 20, so a change here must be made there too, or the ratios
// compare unequal spans.
constexpr double kSeconds = 20;

// User plus system time: 1 s 500000 µs user and 0 s 250000 µs system give 1.75.
double cpuSeconds(const rusage& usage) {
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// Runs a command (no shell) and answers the CPU seconds it and its waited-for children used, or -1.
double childCPU(const std::vector<std::string>& argv) {
    // Text still buffered at the fork would exist in both processes, and the child's freopen would
    // flush its copy too, printing it twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execvp(args[0], args.data());
        // Reached only when execvp fails; _exit skips the parent's inherited exit handlers.
        _exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0) return -1;
    // Only 127 counts as not run, and timeout also answers it for a missing command. Other
    // statuses keep their figure, since timeout exits with 124 after a normal full run.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return -1;
    return cpuSeconds(usage);
}

double ourCPU(const std::filesystem::path& file) {
    using namespace tavren;
    auto media = QTMedia::make(platform::URL::fileURL(file), nullptr, nullptr, 30, "fakesink");
    auto player = QTPlayer::make({}, media);
    player->prepare(PlayerOptions{});
    QTProbeDisplay display(player, media->tracks().front(), 60);
    rusage before{}, after{};
    // Read after prepare, so opening the media is left out, while the children's figures include
    // their start-up. RUSAGE_SELF covers every thread of the process.
    getrusage(RUSAGE_SELF, &before);
    display.start();
    player->setRate(1);
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    player->setRate(0);
    display.stop();
    getrusage(RUSAGE_SELF, &after);
    std::printf("  (%llu pictures reached the probe display, played to %.1f s)\n",
                (unsigned long long)display.picturesShown(), player->currentTime());
    return cpuSeconds(after) - cpuSeconds(before);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::filesystem::exists(argv[1])) {
        std::fprintf(stderr, "usage: bench_qtplayer FILE (the 1080p fixture)\n");
        return 1;
    }
    const std::filesystem::path file = std::filesystem::absolute(argv[1]);
    const std::string uri = "file://" + file.string();
    std::printf("20 s of %s\n", file.filename().c_str());
    const double ours = ourCPU(file);
    // The synced sinks hold playbin to real time, so 20 s on the clock is about 20 s of film; -e
    // turns the interrupt into an orderly end of stream.
    const double gst = childCPU({"timeout", "-s", "INT", "20", "gst-launch-1.0", "-q", "-e", "playbin", "uri=" + uri,
                                 "video-sink=fakesink sync=true", "audio-sink=fakesink sync=true"});
    const double mpv = childCPU({"mpv", "--no-config", "--vo=null", "--ao=null", "--length=20", file.string()});
    std::printf("%-34s %8.2f CPU s\n", "second back end (QTPlayer)", ours);
    // Keeps out both the -1 of a failed run and a zero divisor. With ours 2.30 and gst 2.00 the
    // ratio is 1.15, just on target.
    if (gst > 0)
        std::printf("%-34s %8.2f CPU s   ratio %.2f (target <= 1.15)\n", "gst-launch-1.0 playbin, fakesinks", gst,
                    ours / gst);
    else
        std::printf("gst-launch-1.0 did not run\n");
    if (mpv > 0)
        std::printf("%-34s %8.2f CPU s   ratio %.2f\n", "mpv --vo=null --ao=null", mpv, ours / mpv);
    else
        std::printf("mpv did not run\n");
    return 0;
}
