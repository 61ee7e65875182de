// What a person sees of the player window, beside mpv on the same display and clip. A private Xvfb display (one
// 1920×1080 screen) and a private PulseAudio daemon with a null sink; for each clip (1080p24 H.264, 1080p30 and
// 720p30 VP9, each with a subtitle file beside it, which the player adds and switches on), windowed (1280×720) and
// full screen, with the pointer moving over the window so the controls show:
//   - pictures on screen: ffmpeg grabs the middle of the picture from the X server at 50 fps for a few seconds; the
//     runs of distinct frame hashes are the pictures that reached the screen;
//   - process CPU over the same span and peak memory (VmHWM), read from /proc for both players;
//   - the player's own probe: pictures drawn into the window against those replaced before any paint drew them.
// And the A/V offset a person sees and hears: a clip whose picture flashes white with a beep every 0.5 s; the time
// each flash reaches the X server (a small square in the middle of the picture read back about every millisecond)
// against the time its beep reaches the null sink (its monitor recorded in 2 ms fragments), both on the monotonic
// clock, for both players (`--av-sync` runs these rows alone).
// The player runs as a child of this program (`bench_window --play FILE [--full-screen]`), so each run has its own
// process figures; mpv runs as `mpv --no-config --vo=x11 --ao=pulse`.
// And the memory a user meets: the product itself (`tavren FILE`: its default window, its menus, panels, media
// controls and second back end, no subtitle file, no pointer movement) beside plain mpv, CPU and peak memory after
// 8 and after 20 seconds of playing (`--plain` runs these rows alone).
#include <fcntl.h>
#include <poll.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/foundation/Settings.h"
#include "application/media/Track.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/playlist/Playlist.h"
#include "application/shell/AppDelegate.h"
#include "application/shell/Application.h"
#include "application/window/PlayerWindowImpl.h"
#include "application/wiring/DocumentShell.h"
#include "application/wiring/ProductWiring.h"
#include "platform/appkit/qt/QtHost.h"
#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/PulseAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"

// Last: Xlib's macros (Status, None, Bool) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace tavren;

namespace {

using Clock = std::chrono::steady_clock;

std::string capture(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    return out;
}

void pump(double duration) {
    const auto end = Clock::now() + std::chrono::duration<double>(duration);
    while (Clock::now() < end) {
        platform::QtHost::processEvents();
        platform::DispatchQueue::drainMain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// ---- the player, in a child process ---------------------------------------------------------------------------------

// Plays FILE in a window until its standard input closes; prints "playing" once the picture is placed, and the
// probe's counts at the end.
int play(const std::string& path, bool fullScreen) {
    int qtArgc = 1;
    static char name[] = "bench_window";
    char* qtArgv[] = {name, nullptr};
    platform::QtHost::createApplication(qtArgc, qtArgv);
    installProductWiring();
    if (const char* server = std::getenv("PULSE_SERVER"))
        platform::AudioHardware::setShared(platform::AudioHardware::makePulseAudio(server));
    auto documents = std::make_shared<DocumentShell>(DocumentController::shared());
    auto application = tavren::Application::make(documents);
    auto delegate = std::make_shared<AppDelegate>(application);
    application->setDelegate(delegate);
    platform::QtHost::start(qtArgc, qtArgv, platform::QtHostOptions{false});
    application->finishLaunching();
    auto store = platform::UserDefaults::standard();
    store->set(defaults::storedName(defaults::Key::defaultSizeWindowed), platform::PlistValue(int64_t(0)));
    store->set(defaults::storedName(defaults::Key::autoPlay), platform::PlistValue(true));
    store->set(defaults::storedName(defaults::Key::animatesWindowResize), platform::PlistValue(false));

    DocumentController::shared()->openMediaURLs({platform::URL::fileURL(path)});
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    for (int i = 0; i < 3000 && !(document && window && document->isPlaying()); ++i) {
        pump(0.01);
        const auto& list = DocumentController::shared()->documents();
        document = list.empty() ? nullptr : list.front();
        auto windows = document ? document->playerWindows() : std::vector<std::shared_ptr<PlayerWindow>>{};
        window = windows.empty() ? nullptr : std::dynamic_pointer_cast<PlayerWindowImpl>(windows.front());
    }
    if (!document || !window || !document->isPlaying()) {
        std::fprintf(stderr, "bench_window: the file did not start playing in a window\n");
        return 1;
    }
    // The subtitle file beside the clip, added as a user adds one (it shows a line for the whole clip).
    const auto subtitle = std::filesystem::path(path).replace_extension(".srt");
    if (std::filesystem::exists(subtitle)) {
        const auto url = platform::URL::fileURL(subtitle.string());
        document->addExternalURLsToCurrentItem({url}, document->playlist()->currentItem());
        // Loaded in the background; switched on once it is there (a file without a language may not be chosen).
        for (int i = 0; i < 500; ++i) {
            pump(0.01);
            auto tracks = document->player()->media()->tracksForURL(url);
            if (tracks.empty()) continue;
            for (auto& track : tracks)
                if (!track->isEnabled()) track->setEnabled(true);
            break;
        }
    }
    window->platformWindow()->setFrame({0, 1080 - 720, 1280, 720});
    if (fullScreen) {
        window->platformWindow()->toggleFullScreen(nullptr);
        for (int i = 0; i < 1000 && !window->platformWindow()->isFullScreen(); ++i) pump(0.01);
    }
    pump(1.0);
    auto probe = window->picturePresenter()->probe();
    const auto shown0 = probe->onScreen(), missed0 = probe->neverDrawn();
    std::printf("playing\n");
    std::fflush(stdout);
    // Measured as the product runs: its own event loop, which sleeps until there is work (a loop polling here would
    // add its wake-ups to the player's CPU). Closing standard input ends the run.
    std::thread([probe, shown0, missed0] {
        char c;
        while (read(STDIN_FILENO, &c, 1) > 0) {
        }
        std::printf("probe %llu %llu\n", static_cast<unsigned long long>(probe->onScreen() - shown0),
                    static_cast<unsigned long long>(probe->neverDrawn() - missed0));
        std::fflush(stdout);
        std::_Exit(0);  // the measurement is over; nothing is gained by tearing the windows down
    }).detach();
    application->run();
    std::_Exit(0);
}

// ---- measuring ------------------------------------------------------------------------------------------------------

// CPU seconds (user + system) of a process so far, from /proc; -1 when it is gone.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) {
            stime = std::stod(field);
            break;
        }
    }
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Peak resident memory of a process in MiB (VmHWM), or -1.
double peakMiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return -1;
}

// The pictures that reached the screen in a region over `seconds`: runs of distinct frame hashes of a 50 fps grab.
long picturesOnScreen(const std::string& display, int x, int y, int w, int h, double seconds) {
    const std::string out = capture("ffmpeg -nostdin -loglevel error -f x11grab -framerate 50 -video_size " +
                                    std::to_string(w) + "x" + std::to_string(h) + " -i " + display + "+" +
                                    std::to_string(x) + "," + std::to_string(y) + " -t " + std::to_string(seconds) +
                                    " -f framemd5 -");
    std::istringstream lines(out);
    std::string line, last;
    long runs = 0;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto comma = line.rfind(',');
        std::string hash = line.substr(comma + 1);
        hash.erase(0, hash.find_first_not_of(' '));
        if (hash != last) ++runs;
        last = hash;
    }
    return runs;
}

// Moves the pointer back and forth over a rectangle of the screen until `stop` (the controls stay shown).
class PointerMover {
public:
    PointerMover(int x, int y, int w, int h) {
        thread_ = std::thread([this, x, y, w, h] {
            for (int step = 0; !stop_.load(); ++step) {
                const int px = x + w / 4 + (step % 2) * (w / 2), py = y + h / 2 + (step % 3) * 10;
                capture("xdotool mousemove " + std::to_string(px) + " " + std::to_string(py));
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
            }
        });
    }
    ~PointerMover() {
        stop_.store(true);
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Figures {
    bool ran = false;
    long pictures = 0;
    double cpu = 0, peak = 0;
    long probeShown = -1, probeMissed = -1;
};

struct Child {
    pid_t pid = -1;
    int in = -1, out = -1;
};

Child spawn(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    int toChild[2], fromChild[2];
    Child child;
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return child;
    std::fflush(stdout);
    child.pid = fork();
    if (child.pid == 0) {
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) dup2(err, STDERR_FILENO);
        close(toChild[1]);
        close(fromChild[0]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    child.in = toChild[1];
    child.out = fromChild[0];
    return child;
}

// A line from the child's output, waiting up to `seconds`; empty when none came.
std::string readLine(int fd, double seconds) {
    std::string line;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        if (read(fd, &c, 1) <= 0) break;
        if (c == '\n') return line;
        line.push_back(c);
    }
    return line;
}

struct Run {
    std::string clip;
    bool fullScreen;
};

// The region grabbed: the middle of the picture (a quarter of its width and height).
void middle(bool fullScreen, int* x, int* y, int* w, int* h) {
    const int sw = fullScreen ? 1920 : 1280, sh = fullScreen ? 1080 : 720;
    *w = sw / 4;
    *h = sh / 4;
    *x = (sw - *w) / 2;
    *y = (sh - *h) / 2;
}

// Waits until the child plays: the player says so; mpv is given three seconds. False (the child killed) when the
// player never did.
bool waitUntilPlaying(const Child& child, bool isPlayer) {
    if (child.pid <= 0) return false;
    if (!isPlayer) {
        std::this_thread::sleep_for(std::chrono::seconds(3));  // mpv's window up and playing
        return true;
    }
    if (readLine(child.out, 120) == "playing") return true;
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
    return false;
}

// Ends the child's run; the player's probe counts (drawn, never drawn) when it is the player.
std::pair<long, long> finish(const Child& child, bool isPlayer) {
    std::pair<long, long> probe{-1, -1};
    if (isPlayer) {
        close(child.in);
        std::string line;
        while (!(line = readLine(child.out, 10)).empty()) {
            long a = -1, b = -1;
            if (std::sscanf(line.c_str(), "probe %ld %ld", &a, &b) == 2) {
                probe = {a, b};
                break;
            }
        }
    } else {
        kill(child.pid, SIGTERM);
        close(child.in);
    }
    close(child.out);
    int status = 0;
    waitpid(child.pid, &status, 0);
    return probe;
}

Figures measure(Child child, const std::string& display, const Run& run, double seconds, bool isPlayer) {
    Figures f;
    if (!waitUntilPlaying(child, isPlayer)) return f;
    int x, y, w, h;
    middle(run.fullScreen, &x, &y, &w, &h);
    {
        PointerMover mover(0, 0, run.fullScreen ? 1920 : 1280, run.fullScreen ? 1080 : 720);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double cpu0 = cpuSeconds(child.pid);
        f.pictures = picturesOnScreen(display, x, y, w, h, seconds);
        const double cpu1 = cpuSeconds(child.pid);
        f.cpu = cpu1 - cpu0;
        f.peak = peakMiB(child.pid);
        f.ran = cpu0 >= 0 && cpu1 >= 0;
    }
    std::tie(f.probeShown, f.probeMissed) = finish(child, isPlayer);
    return f;
}

// The plain run: the child is left to play alone for `seconds` (no pointer, no grab); its CPU over that span and its
// peak memory at the end.
struct Plain {
    bool ran = false;
    double cpu = 0, peak = 0;
};

Plain measurePlain(Child child, double seconds) {
    Plain p;
    if (child.pid <= 0) return p;
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the window up and the film started
    const double cpu0 = cpuSeconds(child.pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu1 = cpuSeconds(child.pid);
    p.peak = peakMiB(child.pid);
    p.cpu = cpu1 - cpu0;
    p.ran = cpu0 >= 0 && cpu1 >= 0 && p.peak > 0;
    kill(child.pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(child.pid, nullptr, WNOHANG) == child.pid) {
            child.pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (child.pid > 0) {
        kill(child.pid, SIGKILL);
        waitpid(child.pid, nullptr, 0);
    }
    close(child.in);
    close(child.out);
    return p;
}

// ---- the A/V offset ------------------------------------------------------------------------------------------------

double monotonicSeconds() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

// Watches a 16×16 square of the screen centred on (cx, cy), reading it back from the X server about every
// millisecond: the monotonic time of each change from dark to white (the middle of the read that first saw it).
class FlashWatcher {
public:
    FlashWatcher(const std::string& display, int cx, int cy) {
        thread_ = std::thread([this, display, cx, cy] {
            Display* x = XOpenDisplay(display.c_str());
            if (!x) return;
            bool bright = false;
            while (!stop_.load()) {
                const double before = monotonicSeconds();
                XImage* image = XGetImage(x, RootWindow(x, 0), cx - 8, cy - 8, 16, 16, AllPlanes, ZPixmap);
                const double after = monotonicSeconds();
                if (image) {
                    double sum = 0;
                    for (int y = 0; y < 16; ++y)
                        for (int xx = 0; xx < 16; ++xx) {
                            const unsigned long pixel = XGetPixel(image, xx, y);
                            sum += double((pixel >> 16) & 0xff) + double((pixel >> 8) & 0xff) + double(pixel & 0xff);
                        }
                    XDestroyImage(image);
                    const double mean = sum / (16 * 16 * 3);
                    // The clip's pattern stays below 180 everywhere; a flash is white.
                    if (!bright && mean > 220) {
                        bright = true;
                        std::lock_guard lock(mutex_);
                        onsets_.push_back((before + after) / 2);
                    } else if (bright && mean < 180) {
                        bright = false;
                    }
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            XCloseDisplay(x);
        });
    }
    ~FlashWatcher() { stop(); }
    std::vector<double> stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        std::lock_guard lock(mutex_);
        return onsets_;
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<double> onsets_;
    std::thread thread_;
};

// Records the null sink's monitor (mono, 48 kHz, 2 ms fragments; the short fragments also make the sink render in
// short blocks, so a sample reaches the monitor within about 2 ms of its time at the sink): the monotonic time of
// each beep's onset (a loud sample after at least 10 ms of quiet). A sample's time is its index on the line through
// the earliest arrivals around it (a read that returns late only delays its own fragment), so the capture's latency
// is taken off the same way for both players.
class BeepListener {
public:
    static constexpr int rate = 48000;
    explicit BeepListener(const std::string& server) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.fragsize = uint32_t(sizeof(float) * rate / 500);
        int error = 0;
        pa_simple* stream = pa_simple_new(server.c_str(), "bench_window", PA_STREAM_RECORD, "null.monitor",
                                          "A/V offset", &spec, nullptr, &attr, &error);
        if (!stream) {
            std::fprintf(stderr, "bench_window: cannot record the sink's monitor: %s\n", pa_strerror(error));
            return;
        }
        thread_ = std::thread([this, stream] {
            std::vector<float> block(rate / 500);
            long index = 0, quiet = 0;
            while (!stop_.load()) {
                if (pa_simple_read(stream, block.data(), block.size() * sizeof(float), nullptr) < 0) break;
                const double now = monotonicSeconds();
                std::lock_guard lock(mutex_);
                for (float sample : block) {
                    if (std::fabs(sample) > 0.05f) {
                        if (quiet >= rate / 100) onsets_.push_back(index);
                        quiet = 0;
                    } else {
                        ++quiet;
                    }
                    ++index;
                }
                arrivals_.emplace_back(index, now);
            }
            pa_simple_free(stream);
        });
    }
    ~BeepListener() { stop(); }
    bool recording() const { return thread_.joinable(); }
    // The monotonic time of each beep heard so far; stops the recording.
    std::vector<double> stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        std::lock_guard lock(mutex_);
        std::vector<double> times;
        size_t first = 0;
        for (long onset : onsets_) {
            // The earliest arrival line over the second around the onset.
            while (first < arrivals_.size() && arrivals_[first].first < onset - rate) ++first;
            double origin = 1e300;
            for (size_t i = first; i < arrivals_.size() && arrivals_[i].first <= onset + rate; ++i)
                origin = std::min(origin, arrivals_[i].second - double(arrivals_[i].first) / rate);
            if (origin < 1e300) times.push_back(origin + double(onset) / rate);
        }
        return times;
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<long> onsets_;
    std::vector<std::pair<long, double>> arrivals_;  // samples read so far, monotonic time of that read
    std::thread thread_;
};

struct Offsets {
    bool ran = false;
    size_t flashes = 0;
    std::vector<double> offsets;  // picture minus sound, seconds, one for each flash paired with a beep
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

// Each flash against the beep nearest to it, within a quarter of a second (half the clip's interval).
std::vector<double> pairFlashesWithBeeps(const std::vector<double>& flashes, const std::vector<double>& beeps) {
    std::vector<double> result;
    for (double flash : flashes) {
        std::optional<double> best;
        for (double beep : beeps)
            if (std::fabs(flash - beep) < 0.25 && (!best || std::fabs(flash - beep) < std::fabs(*best)))
                best = flash - beep;
        if (best) result.push_back(*best);
    }
    return result;
}

// The A/V offset of a child playing the flash-and-beep clip, over `seconds` once it plays. The sink's monitor is
// recorded from before the child starts (`listener`), so the sink's blocks are short all along.
Offsets measureOffsets(Child child, BeepListener& listener, const std::string& display, bool fullScreen,
                       double seconds, bool isPlayer) {
    Offsets o;
    if (!waitUntilPlaying(child, isPlayer)) return o;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    FlashWatcher watcher(display, fullScreen ? 960 : 640, fullScreen ? 540 : 360);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto flashes = watcher.stop();
    // The beeps a little past the last flash, for a picture shown early.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    finish(child, isPlayer);
    const auto beeps = listener.stop();
    o.flashes = flashes.size();
    o.offsets = pairFlashesWithBeeps(flashes, beeps);
    o.ran = !flashes.empty();
    return o;
}

void printOffsets(const char* who, const Offsets& o) {
    if (!o.ran) {
        std::printf("  %s: no flash reached the screen\n", who);
        return;
    }
    std::vector<double> magnitudes;
    for (double offset : o.offsets) magnitudes.push_back(std::fabs(offset) * 1000);
    std::printf("  %s: %zu of %zu flashes paired with a beep; picture minus sound p50 %+.1f ms, |offset| p95 %.1f ms, "
                "max %.1f ms\n",
                who, o.offsets.size(), o.flashes, percentile(o.offsets, 0.5) * 1000, percentile(magnitudes, 0.95),
                percentile(magnitudes, 1.0));
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--play") == 0)
        return play(argv[2], argc >= 4 && std::strcmp(argv[3], "--full-screen") == 0);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_window FOLDER [--seconds S] [--only TEXT] [--windowed | --full-screen] [--av-sync] [--plain]\n"
                             "  (FOLDER holds the clips window.sh makes; --plain: the product's own rows alone)\n");
        return 2;
    }
    const std::filesystem::path clips = std::filesystem::absolute(argv[1]);
    double seconds = 8;
    std::string only;       // --only TEXT: the clips whose name holds it
    bool windowed = true, full = true;  // --windowed / --full-screen: that mode alone
    bool avSyncOnly = false;            // --av-sync: the A/V offset rows alone
    bool plainOnly = false;             // --plain: the product's own rows alone
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
        else if (std::strcmp(argv[i], "--windowed") == 0) full = false;
        else if (std::strcmp(argv[i], "--full-screen") == 0) windowed = false;
        else if (std::strcmp(argv[i], "--av-sync") == 0) avSyncOnly = true;
        else if (std::strcmp(argv[i], "--plain") == 0) plainOnly = true;
    }
    struct Clip {
        std::string file;
        double rate;
    };
    const std::vector<Clip> list{{"bench-h264-1080p24.mp4", 24}, {"bench-vp9-1080p30.webm", 30},
                                 {"bench-vp9-720p30.webm", 30}};
    const std::string avSyncClip = "bench-avsync-1080p24.mkv";
    for (const auto& file : {list[0].file, list[1].file, list[2].file, avSyncClip})
        if (!std::filesystem::exists(clips / file)) {
            std::fprintf(stderr,
                         "bench_window: %s is missing (cmake --build build --target bench_window_run makes it)\n",
                         (clips / file).c_str());
            return 1;
        }
    const auto folder = std::filesystem::temp_directory_path() / ("bench-window-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "home");
    setenv("HOME", (folder / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder / "home/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder / "home/.local/share").c_str(), 1);

    // The display: Xvfb writes its number once it is ready.
    int fds[2];
    if (pipe(fds) != 0) return 1;
    const pid_t xvfb = fork();
    if (xvfb == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        freopen("/dev/null", "w", stderr);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (number.empty()) {
        std::fprintf(stderr, "bench_window: Xvfb did not start\n");
        return 1;
    }
    const std::string display = ":" + number;
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The sound: a private daemon with a null sink, for both players.
    std::string error;
    auto pulse = platform::PulseAudioServer::start((folder / "pulse").string(), &error);
    if (!pulse) {
        std::fprintf(stderr, "bench_window: PulseAudio did not start: %s\n", error.c_str());
        kill(xvfb, SIGTERM);
        return 1;
    }
    setenv("PULSE_SERVER", pulse->address().c_str(), 1);

    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    // The product's own runs need a runtime folder of their own (its single-instance lock lives there).
    std::filesystem::create_directories(folder / "runtime");
    std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
    if (!avSyncOnly || plainOnly) {
        std::printf("the product itself (tavren FILE: default window, no subtitle file, no pointer movement) beside "
                    "plain mpv: process CPU over the span, peak memory at its end\n");
        for (const auto& clip : list) {
            if (clip.file.find(only) == std::string::npos) continue;
            for (double span : {8.0, 20.0}) {
                // A link alone in a folder of its own (the subtitle file beside the clip and the other clips stay out
                // of the playlist), and settings and media states of its own (no run resumes where one before
                // stopped).
                const auto run = folder / ("plain-" + std::to_string(&clip - list.data()) + "-" +
                                           std::to_string(int(span)));
                std::filesystem::create_directories(run / "clip");
                const auto link = run / "clip" / clip.file;
                std::error_code linked;
                std::filesystem::create_symlink(clips / clip.file, link, linked);
                const std::string path = link.string();
                const std::string config = getenv("XDG_CONFIG_HOME"), data = getenv("XDG_DATA_HOME");
                setenv("XDG_CONFIG_HOME", (run / "config").c_str(), 1);
                setenv("XDG_DATA_HOME", (run / "data").c_str(), 1);
                const Plain t = measurePlain(spawn({TAVREN_PROGRAM, path}, folder / "tavren.log"), span);
                setenv("XDG_CONFIG_HOME", config.c_str(), 1);
                setenv("XDG_DATA_HOME", data.c_str(), 1);
                const Plain m = measurePlain(
                    spawn({"mpv", "--no-config", "--vo=x11", "--ao=pulse", "--loop-file=inf", path}, folder / "mpv.log"),
                    span);
                std::printf("%s, %.0f s\n", clip.file.c_str(), span);
                if (t.ran) std::printf("  tavren: CPU %.2f s, peak %.0f MiB\n", t.cpu, t.peak);
                else std::printf("  tavren: did not play (see %s)\n", (folder / "tavren.log").c_str());
                if (m.ran) std::printf("  mpv --vo=x11 --ao=pulse: CPU %.2f s, peak %.0f MiB\n", m.cpu, m.peak);
                else std::printf("  mpv --vo=x11 --ao=pulse: did not run here\n");
                if (t.ran && m.ran)
                    std::printf("  tavren / mpv: CPU %.2f, peak memory %.2f\n", ratio(t.cpu, m.cpu), ratio(t.peak, m.peak));
                std::fflush(stdout);
            }
        }
    }
    if (plainOnly) {
        pulse.reset();
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
        std::filesystem::remove_all(folder);
        return 0;
    }
    if (!avSyncOnly)
        std::printf("pictures on screen in %.0f s (distinct x11grab hashes over the middle of the picture), process "
                    "CPU seconds over the same span, peak memory; the pointer moves over the window, a subtitle file "
                    "is switched on\n",
                    seconds);
    for (const auto& clip : list) {
        if (avSyncOnly) break;
        if (clip.file.find(only) == std::string::npos) continue;
        for (bool fullScreen : {false, true}) {
            if (!(fullScreen ? full : windowed)) continue;
            const Run run{(clips / clip.file).string(), fullScreen};
            const std::string mode = fullScreen ? "full screen" : "1280x720";
            std::vector<std::string> ours{self, "--play", run.clip};
            if (fullScreen) ours.push_back("--full-screen");
            const Figures t = measure(spawn(ours, folder / "player.log"), display, run, seconds, true);
            std::vector<std::string> theirs{"mpv", "--no-config", "--vo=x11", "--ao=pulse", "--loop-file=inf",
                                            "--geometry=1280x720+0+0", "--force-window=immediate"};
            if (fullScreen) theirs.push_back("--fs");
            theirs.push_back(run.clip);
            const Figures m = measure(spawn(theirs, folder / "mpv.log"), display, run, seconds, false);
            const double expected = clip.rate * seconds;
            std::printf("%s %s\n", clip.file.c_str(), mode.c_str());
            if (!t.ran) {
                std::printf("  tavren: did not play (see %s)\n", (folder / "player.log").c_str());
            } else {
                std::printf("  tavren: %ld pictures (%.1f%% of the film's %.0f), CPU %.2f s, peak %.0f MiB; its probe: "
                            "%ld drawn, %ld never drawn\n",
                            t.pictures, 100 * t.pictures / expected, expected, t.cpu, t.peak, t.probeShown,
                            t.probeMissed);
            }
            if (!m.ran) {
                std::printf("  mpv --vo=x11 --ao=pulse: did not run here\n");
            } else {
                std::printf("  mpv --vo=x11 --ao=pulse: %ld pictures (%.1f%%), CPU %.2f s, peak %.0f MiB\n",
                            m.pictures, 100 * m.pictures / expected, m.cpu, m.peak);
            }
            if (t.ran && m.ran)
                std::printf("  tavren / mpv: pictures %.2f, CPU %.2f, peak memory %.2f\n",
                            ratio(t.pictures, m.pictures), ratio(t.cpu, m.cpu), ratio(t.peak, m.peak));
            std::fflush(stdout);
        }
    }
    if (avSyncOnly || avSyncClip.find(only) != std::string::npos) {
        std::printf("A/V offset over %.0f s of %s (a white flash and a beep every 0.5 s): when each flash reached the "
                    "X server against when its beep reached the null sink\n",
                    seconds, avSyncClip.c_str());
        for (bool fullScreen : {false, true}) {
            if (!(fullScreen ? full : windowed)) continue;
            const std::string clip = (clips / avSyncClip).string();
            std::vector<std::string> ours{self, "--play", clip};
            if (fullScreen) ours.push_back("--full-screen");
            std::vector<std::string> theirs{"mpv", "--no-config", "--vo=x11", "--ao=pulse",
                                            "--geometry=1280x720+0+0", "--force-window=immediate"};
            if (fullScreen) theirs.push_back("--fs");
            theirs.push_back(clip);
            std::printf("%s %s\n", avSyncClip.c_str(), fullScreen ? "full screen" : "1280x720");
            for (bool isPlayer : {true, false}) {
                BeepListener listener(pulse->address());
                if (!listener.recording()) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                const auto child = spawn(isPlayer ? ours : theirs, folder / (isPlayer ? "player.log" : "mpv.log"));
                const Offsets o = measureOffsets(child, listener, display, fullScreen, seconds, isPlayer);
                printOffsets(isPlayer ? "tavren" : "mpv --vo=x11 --ao=pulse", o);
                std::fflush(stdout);
            }
        }
    }
    pulse.reset();
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    std::filesystem::remove_all(folder);
    return 0;
}
