// Start-up of the real `tavren` program: from the moment the process is started to its first lit window, its first
// picture on the screen and its first sound at the sink, each run a fresh process with fresh settings, beside
// `mpv --no-config --vo=x11 --ao=pulse` on the same file, display and sink; the launches alternate between the two
// players, and the load average is printed with the medians. Everything runs on a private Xvfb display, a private
// PulseAudio daemon with one null sink and a private session bus, started here and stopped by their PIDs.
// The window is seen when the middle of the screen is lit, the picture when it is mostly coloured (the screen is
// black before, and the player's window is grey until the film's first picture), both read through Xlib; the sound
// by reading the null sink's monitor (parec, 48 kHz s16le stereo) until a sample is loud.
//   bench_shell TAVREN FILE [RUNS]
// With --many: launches given 100 and 10,000 films of one folder on the command line (links to FILE, the first in
// name order first), each to its first picture, beside each other; linear start-up means the 10,000-film launch
// takes at most 100 times the 100-film one plus a constant (the program's own start-up).
//   bench_shell TAVREN FILE --many [RUNS]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Starts a program with extra environment, its output to a log (or to a pipe when `out` is given); its PID.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const fs::path& log,
            int* out = nullptr) {
    int fds[2] = {-1, -1};
    if (out && pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        setpgid(0, 0);
        for (auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
        const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (logFd >= 0) {
            dup2(logFd, 2);
            if (!out) dup2(logFd, 1);
        }
        if (out) {
            dup2(fds[1], 1);
            close(fds[0]);
        }
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (out) {
        close(fds[1]);
        *out = fds[0];
        fcntl(*out, F_SETFL, O_NONBLOCK);
    }
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The share of lit pixels in the middle 320×180 of the screen; with `coloured`, of pixels with a strong colour (the
// test film is coloured everywhere, while a window's grey background or a white status text is not).
double litShare(Display* display, bool coloured = false) {
    const int width = DisplayWidth(display, 0), height = DisplayHeight(display, 0);
    XImage* image = XGetImage(display, RootWindow(display, 0), width / 2 - 160, height / 2 - 90, 320, 180, AllPlanes,
                              ZPixmap);
    if (!image) return 0;
    int lit = 0, all = 0;
    for (int y = 0; y < 180; y += 4)
        for (int x = 0; x < 320; x += 4) {
            const unsigned long p = XGetPixel(image, x, y);
            const int r = int((p >> 16) & 0xFF), g = int((p >> 8) & 0xFF), b = int(p & 0xFF);
            if (coloured)
                lit += std::max({r, g, b}) - std::min({r, g, b}) > 64;
            else
                lit += r + g + b > 120;
            ++all;
        }
    XDestroyImage(image);
    return double(lit) / all;
}

struct Run {
    double window = -1, picture = -1, sound = -1;
};

struct Peers {
    fs::path folder;
    std::string display, pulseServer, busAddress;
    Display* x = nullptr;
};

// One launch: the program starts now; the first picture and the first loud sample are timed from then.
Run launch(const Peers& peers, const std::vector<std::string>& argv, int index) {
    const fs::path home = peers.folder / ("run-" + std::to_string(index));
    fs::remove_all(home);
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all);
    std::map<std::string, std::string> env = {{"DISPLAY", peers.display},
                                              {"QT_QPA_PLATFORM", "xcb"},
                                              {"PULSE_SERVER", peers.pulseServer},
                                              {"DBUS_SESSION_BUS_ADDRESS", peers.busAddress},
                                              {"XDG_RUNTIME_DIR", (home / "runtime").string()},
                                              {"XDG_CONFIG_HOME", (home / "config").string()},
                                              {"XDG_DATA_HOME", (home / "data").string()},
                                              {"HOME", home.string()}};
    // The sink's monitor, flowing before the program starts.
    int audio = -1;
    const pid_t recorder = spawn({"parec", "-d", "null.monitor", "--raw", "--format=s16le", "--rate=48000",
                                  "--channels=2", "--latency-msec=5"},
                                 {{"PULSE_SERVER", peers.pulseServer}}, peers.folder / "parec.log", &audio);
    std::vector<char> buffer(1 << 16);
    for (bool started = false; !started;) {
        const ssize_t n = read(audio, buffer.data(), buffer.size());
        if (n > 0) {
            started = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Drain what is buffered, then count bytes from the start.
    while (read(audio, buffer.data(), buffer.size()) > 0) {
    }
    Run result;
    const auto start = Clock::now();
    const pid_t program = spawn(argv, env, home / "program.log");
    size_t bytes = 0;
    while (secondsSince(start) < 30 && (result.picture < 0 || result.sound < 0)) {
        // The window (anything lit in the middle of the screen), then the film's own picture in it.
        if (result.window < 0 && litShare(peers.x) > 0.3) result.window = secondsSince(start);
        if (result.picture < 0 && litShare(peers.x, /*coloured*/ true) > 0.3) result.picture = secondsSince(start);
        for (ssize_t n; (n = read(audio, buffer.data(), buffer.size())) > 0;) {
            if (result.sound < 0) {
                const auto* samples = reinterpret_cast<const int16_t*>(buffer.data());
                for (ssize_t i = 0; i < n / 2; ++i)
                    if (std::abs(int(samples[i])) > 1000) {
                        // The sample's time: the bytes read since the start, at 192,000 bytes a second.
                        result.sound = double(bytes + size_t(i) * 2) / 192000.0;
                        break;
                    }
            }
            bytes += size_t(n);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop(program);
    stop(recorder);
    close(audio);
    // The screen is black again before the next run.
    for (int i = 0; i < 500 && litShare(peers.x) > 0.01; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return result;
}

double median(std::vector<double> values) {
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }), values.end());
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string readAll(int fd) {
    std::string text;
    char chunk[256];
    for (int i = 0; i < 1000; ++i) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            text.append(chunk, size_t(n));
            if (text.find('\n') != std::string::npos) break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return text.substr(0, text.find('\n'));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TAVREN FILE [RUNS] | TAVREN FILE --many [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string tavren = argv[1], file = argv[2];
    const bool many = argc > 3 && std::string(argv[3]) == "--many";
    const int runsArgument = many ? 4 : 3;
    const int runs = argc > runsArgument ? std::max(1, std::atoi(argv[runsArgument])) : (many ? 3 : 5);
    if (!fs::exists(file)) {
        std::fprintf(stderr, "missing %s (cmake --build build --target bench_shell_run makes it)\n", file.c_str());
        return 1;
    }
    Peers peers;
    peers.folder = fs::temp_directory_path() / ("tavren-bench-shell-" + std::to_string(getpid()));
    fs::create_directories(peers.folder);

    int displayPipe = -1;
    const pid_t xvfb = spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, {},
                             peers.folder / "xvfb.log", &displayPipe);
    peers.display = ":" + readAll(displayPipe);
    peers.x = XOpenDisplay(peers.display.c_str());
    if (!peers.x) {
        std::fprintf(stderr, "Xvfb did not start\n");
        stop(xvfb);
        return 1;
    }
    const fs::path pulseFolder = peers.folder / "pulse";
    fs::create_directories(pulseFolder);
    const pid_t pulse = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                               "--load=module-null-sink sink_name=null",
                               "--load=module-native-protocol-unix socket=" + (pulseFolder / "native").string()},
                              {{"PULSE_RUNTIME_PATH", pulseFolder.string()}, {"PULSE_STATE_PATH", pulseFolder.string()},
                               {"HOME", peers.folder.string()}},
                              peers.folder / "pulse.log");
    peers.pulseServer = "unix:" + (pulseFolder / "native").string();
    for (int i = 0; i < 500 && !fs::exists(pulseFolder / "native"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int busPipe = -1;
    const pid_t bus = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {},
                            peers.folder / "bus.log", &busPipe);
    peers.busAddress = readAll(busPipe);

    // The load the figures were taken under, then the peers stopped by their PIDs and their folder removed.
    const auto finish = [&] {
        double load[3] = {0, 0, 0};
        if (getloadavg(load, 3) == 3) std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
        XCloseDisplay(peers.x);
        stop(bus);
        stop(pulse);
        stop(xvfb);
        fs::remove_all(peers.folder);
    };
    if (many) {
        // The films: links to the file, numbered so that the first in name order is the first given.
        const fs::path films = peers.folder / "films";
        fs::create_directories(films);
        const int counts[] = {100, 10000};
        std::vector<std::string> names;
        for (int i = 0; i < counts[1]; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "film %05d.mp4", i);
            fs::create_symlink(fs::absolute(file), films / name);
            names.push_back((films / name).string());
        }
        std::printf("films on the command line to the first picture, private Xvfb and null sink, %d launches each, "
                    "alternating\n", runs);
        std::vector<double> pictures[2];
        for (int i = 0; i < runs; ++i)
            for (int c = 0; c < 2; ++c) {
                std::vector<std::string> line{tavren, "--"};
                line.insert(line.end(), names.begin(), names.begin() + counts[c]);
                pictures[c].push_back(launch(peers, line, i * 2 + c).picture);
            }
        const double reference = median(pictures[0]), large = median(pictures[1]);
        for (int c = 0; c < 2; ++c) {
            std::string text;
            for (double v : pictures[c]) text += v < 0 ? " never" : " " + std::to_string(v);
            std::printf("tavren, %6d films: first picture median %.3f s (runs:%s)\n", counts[c], median(pictures[c]),
                        text.c_str());
        }
        // The program's own start-up is the constant: the 100-film launch holds it, and 100 times it is allowed.
        const bool linear = reference > 0 && large > 0 && large <= 100 * reference + 1.0;
        std::printf("10,000 films / 100 films: %.2f (linear: at most 100 plus a constant) %s\n",
                    reference > 0 ? large / reference : -1.0, linear ? "ok" : "TOO SLOW");
        finish();
        return linear ? 0 : 1;
    }

    std::printf("start-up on a private Xvfb 1920x1080 display and PulseAudio null sink, %d fresh launches each, alternating\n", runs);
    std::printf("file: %s\n", file.c_str());
    struct Player {
        const char* name;
        std::vector<std::string> argv;
    } players[] = {{"tavren", {tavren, file}},
                   {"mpv --no-config --vo=x11 --ao=pulse", {"mpv", "--no-config", "--vo=x11", "--ao=pulse", file}}};
    // Launches alternate between the players, so a change of the machine's load during the bench weighs on both alike.
    constexpr size_t kPlayers = sizeof players / sizeof players[0];
    std::vector<double> windows[kPlayers], pictures[kPlayers], sounds[kPlayers];
    for (int i = 0; i < runs; ++i)
        for (size_t p = 0; p < kPlayers; ++p) {
            auto r = launch(peers, players[p].argv, i * int(kPlayers) + int(p));
            windows[p].push_back(r.window);
            pictures[p].push_back(r.picture);
            sounds[p].push_back(r.sound);
        }
    auto list = [](const std::vector<double>& values) {
        std::string text;
        for (double v : values) {
            char item[32];
            std::snprintf(item, sizeof item, v < 0 ? " never" : " %.3f", v);
            text += item;
        }
        return text;
    };
    for (size_t p = 0; p < kPlayers; ++p) {
        std::printf("%-40s first lit     median %.3f s (runs:%s)\n", players[p].name, median(windows[p]),
                    list(windows[p]).c_str());
        std::printf("%-40s first picture median %.3f s (runs:%s)\n", players[p].name, median(pictures[p]),
                    list(pictures[p]).c_str());
        std::printf("%-40s first sound   median %.3f s (runs:%s)\n", players[p].name, median(sounds[p]),
                    list(sounds[p]).c_str());
    }
    finish();
    return 0;
}
