// Time to the first picture of a file opened through a document: every run is a fresh process that sends
// "openMedia:" to a document whose playlist holds the file (real Media and Player on the FFmpeg back end, the null
// audio device, a player layer taking the video) and ends when the player hands out its first picture, asked for as a
// display link asks. Printed beside `mpv --no-config --vo=null --ao=null --frames=1` on the same file, both timed
// from the fork of their process; the longest main-thread stall of our open is printed too (the longest single run
// of the main queue between "openMedia:" and the first picture).
//
//   bench_open FILE [--runs N] [--no-reference]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/foundation/Settings.h"
#include "application/media/PlayerImpl.h"
#include "application/media/Track.h"
#include "application/media/TrackImpl.h"
#include "bench/support/HeadlessPlayerWindow.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"

using namespace tavren;
using tavren::bench::HeadlessController;
using WallClock = std::chrono::steady_clock;

namespace {

double millisecondsSince(WallClock::time_point t) {
    return std::chrono::duration<double, std::milli>(WallClock::now() - t).count();
}

std::shared_ptr<TrackImpl> enabledVideoTrack(const tavren::Document& document) {
    auto media = document.player()->media();
    if (!media) return nullptr;
    for (const auto& resource : *media->resources())
        for (const auto& track : resource.tracks)
            if (track->isEnabled() && track->impl()->mediaType() == MediaType::video) return track->impl();
    return nullptr;
}

// The child: opens the file and writes "<open ms> <picture ms> <stall ms>" to the pipe at its first picture.
int runChild(const std::string& path, int out) {
    const auto start = WallClock::now();
    platform::DispatchQueue::setMainThread();
    defaults::registerAppDefaults(*platform::UserDefaults::standard());
    platform::UserDefaults::standard()->set(defaults::storedName(defaults::Key::autoPlay), platform::PlistValue(true));
    setPlayerWindowControllerFactory([] { return HeadlessController::make(); });
    DocumentController::setShared(std::make_shared<DocumentController>());
    auto document = tavren::Document::make();
    document->makeWindowControllers();
    document->playlist()->append({MediaItem::make(platform::URL::fileURL(path))}, nullptr);
    platform::DispatchQueue::drainMain();

    const auto opened = WallClock::now();
    document->perform("openMedia:", nullptr);
    double stall = 0;
    for (;;) {
        const auto t = WallClock::now();
        platform::DispatchQueue::drainMain();
        stall = std::max(stall, millisecondsSince(t));
        if (document->mediaState() == tavren::Document::MediaState::none) return 3;  // the open failed
        if (auto impl = document->player()->impl()) {
            if (auto track = enabledVideoTrack(*document)) {
                platform::CVTimeStamp now;
                now.hostTime = platform::hostTimeNow();
                if (auto picture = impl->copyPixelBuffer(*track, now)) {
                    char line[96];
                    const int n = std::snprintf(line, sizeof line, "%.2f %.2f %.2f\n",
                                                std::chrono::duration<double, std::milli>(opened - start).count(),
                                                millisecondsSince(opened), stall);
                    if (write(out, line, size_t(n)) != n) return 4;
                    // The process ends here, at its first picture, as mpv's ends after its first frame.
                    std::_Exit(0);
                }
            }
        }
        if (millisecondsSince(opened) > 60000) return 5;
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
}

struct Run {
    double total = -1, beforeOpen = -1, openToPicture = -1, stall = -1;
};

Run runOurs(const char* self, const std::string& path, const std::filesystem::path& home) {
    Run run;
    int fds[2];
    if (pipe(fds) != 0) return run;
    std::fflush(stdout);
    const auto start = WallClock::now();
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        setenv("TAVREN_AUDIO_OUTPUT", "null", 1);
        execl(self, self, "--child", path.c_str(), fd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buffer[128] = {};
    size_t got = 0;
    while (got < sizeof buffer - 1) {
        const ssize_t n = read(fds[0], buffer + got, sizeof buffer - 1 - got);
        if (n <= 0) break;
        got += size_t(n);
        if (std::memchr(buffer, '\n', got)) break;
    }
    const double total = millisecondsSince(start);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (std::sscanf(buffer, "%lf %lf %lf", &run.beforeOpen, &run.openToPicture, &run.stall) == 3) run.total = total;
    return run;
}

double runMpv(const std::string& path) {
    std::fflush(stdout);
    const auto start = WallClock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) _exit(126);
        execlp("mpv", "mpv", "--no-config", "--vo=null", "--ao=null", "--frames=1", path.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return millisecondsSince(start);
}

double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) return runChild(argv[2], std::atoi(argv[3]));
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_open FILE [--runs N] [--no-reference]\n");
        return 2;
    }
    const std::string path = std::filesystem::absolute(argv[1]).string();
    int runs = 7;
    bool reference = true;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        if (std::strcmp(argv[i], "--no-reference") == 0) reference = false;
    }
    if (!std::filesystem::exists(path)) {
        std::fprintf(stderr, "bench_open: %s is missing (cmake --build build --target bench_open_run makes it)\n",
                     path.c_str());
        return 1;
    }
    const auto home = std::filesystem::temp_directory_path() / ("bench-open-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();

    std::vector<double> totals, befores, pictures, stalls, mpv;
    for (int i = 0; i < runs; ++i) {
        Run run = runOurs(self.c_str(), path, home);
        if (run.total < 0) {
            std::fprintf(stderr, "bench_open: run %d did not reach a picture\n", i + 1);
            std::filesystem::remove_all(home);
            return 1;
        }
        totals.push_back(run.total);
        befores.push_back(run.beforeOpen);
        pictures.push_back(run.openToPicture);
        stalls.push_back(run.stall);
        if (reference) {
            const double m = runMpv(path);
            if (m >= 0) mpv.push_back(m);
        }
    }
    std::filesystem::remove_all(home);
    std::printf("%s, median of %d fresh processes\n", std::filesystem::path(path).filename().c_str(), runs);
    std::printf("tavren openMedia: → first picture: %.1f ms (process start → first picture %.1f ms, of which main() "
                "to openMedia: %.1f ms), longest main-thread stall %.1f ms (worst run %.1f ms)\n",
                median(pictures), median(totals), median(befores), median(stalls),
                *std::max_element(stalls.begin(), stalls.end()));
    if (!reference) return 0;
    if (mpv.empty()) {
        std::printf("mpv --no-config --vo=null --ao=null --frames=1: did not run here\n");
        return 0;
    }
    const double m = median(mpv);
    std::printf("mpv --no-config --vo=null --ao=null --frames=1: process start → exit after its first frame %.1f ms\n",
                m);
    std::printf("ratio tavren / mpv (process start → first picture): %.2f (target: at most 1.00)\n", median(totals) / m);
    return 0;
}
