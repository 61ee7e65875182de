// The player window at real time on a private Xvfb display: the product's wiring and Qt host play the file in a
// 1280×720 window to the null audio device for a while; our CPU seconds and the picture probe's presented, dropped
// and late counts are printed beside mpv's on the same display (CPU from wait4, its drop and delay counters from a
// small Lua script).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/foundation/Settings.h"
#include "application/media/player/Player.h"
#include "application/shell/AppDelegate.h"
#include "application/shell/Application.h"
#include "application/window/PlayerWindowImpl.h"
#include "application/wiring/DocumentShell.h"
#include "application/wiring/ProductWiring.h"
#include "platform/appkit/qt/QtHost.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"

using namespace tavren;

namespace {

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }
double cpuOf(const rusage& u) { return seconds(u.ru_utime) + seconds(u.ru_stime); }

// Starts Xvfb with one 1920×1080 screen; its display number, or "" when it does not start.
std::string startXvfb(pid_t* pid) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    *pid = fork();
    if (*pid == 0) {
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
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
    return number.empty() ? "" : ":" + number;
}

struct MpvFigures {
    double cpu = 0;
    long dropped = -1, delayed = -1;
    bool ran = false;
};

MpvFigures runMpv(const std::string& vo, const std::string& path, double duration, const std::filesystem::path& folder) {
    MpvFigures figures;
    const auto script = folder / "counts.lua";
    std::ofstream(script) << "local dropped, delayed = -1, -1\n"
                             "mp.observe_property('frame-drop-count', 'number', function(_, v) if v then dropped = v end end)\n"
                             "mp.observe_property('vo-delayed-frame-count', 'number', function(_, v) if v then delayed = v end end)\n"
                             "mp.register_event('shutdown', function() print('counts ' .. dropped .. ' ' .. delayed) end)\n";
    const auto out = folder / ("mpv-" + vo + ".txt");
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        freopen(out.c_str(), "w", stdout);
        dup2(fileno(stdout), fileno(stderr));
        std::string voArg = "--vo=" + vo, length = "--length=" + std::to_string(duration),
                    scriptArg = "--script=" + script.string();
        execlp("mpv", "mpv", "--no-config", voArg.c_str(), "--ao=null", "--geometry=1280x720", length.c_str(),
               scriptArg.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return figures;
    figures.ran = true;
    figures.cpu = cpuOf(usage);
    std::ifstream in(out);
    std::string word;
    while (in >> word)
        if (word == "counts") in >> figures.dropped >> figures.delayed;
    return figures;
}

void pump(double duration) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(duration);
    while (std::chrono::steady_clock::now() < end) {
        platform::QtHost::processEvents();
        platform::DispatchQueue::drainMain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_window FILE [--seconds S]\n");
        return 2;
    }
    const std::string path = std::filesystem::absolute(argv[1]).string();
    double duration = 20;
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) duration = std::atof(argv[++i]);
    if (!std::filesystem::exists(path)) {
        std::fprintf(stderr, "bench_window: %s is missing (cmake --build build --target bench_window_run makes it)\n",
                     path.c_str());
        return 1;
    }
    const auto folder = std::filesystem::temp_directory_path() / ("bench-window-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "home");
    setenv("HOME", (folder / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder / "home/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder / "home/.local/share").c_str(), 1);
    setenv("TAVREN_AUDIO_OUTPUT", "null", 1);
    pid_t xvfb = -1;
    const std::string display = startXvfb(&xvfb);
    if (display.empty()) {
        std::fprintf(stderr, "bench_window: Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);

    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    platform::QtHost::createApplication(qtArgc, qtArgv);
    installProductWiring();
    auto documents = std::make_shared<DocumentShell>(DocumentController::shared());
    auto application = tavren::Application::make(documents);
    auto delegate = std::make_shared<AppDelegate>(application);
    application->setDelegate(delegate);
    platform::QtHost::start(qtArgc, qtArgv, platform::QtHostOptions{false});
    application->finishLaunching();
    auto store = platform::UserDefaults::standard();
    store->set(defaults::storedName(defaults::Key::defaultSizeWindowed), platform::PlistValue(int64_t(0)));
    store->set(defaults::storedName(defaults::Key::autoPlay), platform::PlistValue(true));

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
        kill(xvfb, SIGTERM);
        return 1;
    }
    window->platformWindow()->setFrame({0, 1080 - 720, 1280, 720});
    pump(1.0);
    auto probe = window->picturePresenter()->probe();
    const auto presented0 = probe->presented(), dropped0 = probe->dropped(), late0 = probe->late();
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    pump(duration);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const double cpu = cpuOf(after) - cpuOf(before);
    std::printf("tavren window 1280x720, %.0f s: CPU %.2f s, pictures presented %llu, dropped %llu, late %llu, "
                "recompositions %llu, mean lateness %.4f s\n",
                duration, cpu, static_cast<unsigned long long>(probe->presented() - presented0),
                static_cast<unsigned long long>(probe->dropped() - dropped0),
                static_cast<unsigned long long>(probe->late() - late0),
                static_cast<unsigned long long>(window->picturePresenter()->recompositions()), probe->meanLateness());
    std::fflush(stdout);
    for (auto& d : DocumentController::shared()->documents()) d->close();
    pump(0.5);

    for (const char* vo : {"x11", "gpu"}) {
        MpvFigures mpv = runMpv(vo, path, duration, folder);
        if (!mpv.ran) {
            std::printf("mpv --no-config --vo=%s --ao=null --geometry=1280x720: did not run here\n", vo);
            continue;
        }
        std::printf("mpv --no-config --vo=%s --ao=null --geometry=1280x720, %.0f s: CPU %.2f s, frame-drop-count %ld, "
                    "vo-delayed-frame-count %ld; CPU ratio tavren / mpv %.2f (target: at most 1.20)\n",
                    vo, duration, mpv.cpu, mpv.dropped, mpv.delayed, mpv.cpu > 0 ? cpu / mpv.cpu : 0.0);
    }
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    std::filesystem::remove_all(folder);
    return 0;
}
