// Network playback through the disk cache beside the same open without it and beside `mpv --no-config --cache=yes`:
// a loopback HTTP server of this program serves FILE throttled to twice its average bit rate. Each run opens the URL
// and times open→picture, waits a few seconds as a viewer would (read-ahead runs), then times seek→picture to 40 s
// and back to 5 s (a keyframe seek each; "picture" is the first decoded video frame, or mpv's "playback-restart"
// event through its JSON IPC). Each figure is the median of RUNS runs (3 unless given). The picture is decoded by
// libavcodec threaded as the engine's video codec is (frame threads: the first picture needs a few packets);
// --slice-threads makes it come out of the first packet instead (decoding then weighs more than the network).
// Targets: start ≤ 1.2× uncached; seeks into cached data ≥ 3× faster than uncached and no slower than mpv.
//
//   bench_cache FILE [--no-reference] [--runs RUNS] [--slice-threads]
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "application/engine/input/FFCache.h"
#include "application/engine/input/FFMovieAsset.h"
#include "application/engine/input/tests/RangeServer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace tavren;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kWatchSeconds = 4;
constexpr double kFarSeek = 40;
constexpr double kBackSeek = 5;
bool sliceThreads = false;
bool profileSeeks = false;

struct Run {
    std::optional<double> open, far, back;  // seconds; none when it failed
};

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string fileBytes(const std::filesystem::path& path) {
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[1 << 16];
        size_t count;
        while ((count = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, count);
        std::fclose(f);
    }
    return bytes;
}

double durationOf(const std::filesystem::path& path) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return 0;
    avformat_find_stream_info(context, nullptr);
    const double seconds = context->duration > 0 ? double(context->duration) / AV_TIME_BASE : 0;
    avformat_close_input(&context);
    return seconds;
}

// The first video stream's software decoder over an asset's format context.
class CacheBenchPictureReader {
public:
    explicit CacheBenchPictureReader(std::shared_ptr<FFMovieAsset> asset) : asset_(std::move(asset)) {
        AVFormatContext* format = asset_->avFormatContext();
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                stream_ = int(i);
                break;
            }
        if (stream_ < 0) return;
        const AVCodec* codec = avcodec_find_decoder(format->streams[stream_]->codecpar->codec_id);
        codec_ = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(codec_, format->streams[stream_]->codecpar);
        codec_->thread_count = 0;
        if (sliceThreads) codec_->thread_type = FF_THREAD_SLICE;
        if (avcodec_open2(codec_, codec, nullptr) < 0) avcodec_free_context(&codec_);
        frame_ = av_frame_alloc();
    }
    ~CacheBenchPictureReader() {
        av_frame_free(&frame_);
        avcodec_free_context(&codec_);
    }
    bool ready() const { return codec_ != nullptr; }

    // Where the time of the last seek went (--profile).
    struct Profile {
        double seek = 0, flush = 0, read = 0, decode = 0;
        int packets = 0, videoPackets = 0;
    };
    const Profile& profile() const { return profile_; }

    // Reads and decodes until a picture comes out.
    bool nextPicture() {
        for (int guard = 0; guard < 100000; ++guard) {
            FFReadStatus status = FFReadStatus::none;
            auto at = Clock::now();
            auto packet = asset_->formatContext()->readFrame(status);
            profile_.read += since(at);
            if (!packet) {
                if (status == FFReadStatus::endOfFile || status == FFReadStatus::failed) return false;
                continue;
            }
            ++profile_.packets;
            if (packet->streamIndex() != stream_) continue;
            ++profile_.videoPackets;
            at = Clock::now();
            const bool sent = avcodec_send_packet(codec_, packet->packet()) >= 0;
            const bool picture = sent && avcodec_receive_frame(codec_, frame_) == 0;
            profile_.decode += since(at);
            if (picture) return true;
        }
        return false;
    }

    bool seekToPicture(double seconds) {
        profile_ = {};
        auto at = Clock::now();
        if (av_seek_frame(asset_->avFormatContext(), -1, int64_t(seconds * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        profile_.seek = since(at);
        at = Clock::now();
        avcodec_flush_buffers(codec_);
        profile_.flush = since(at);
        return nextPicture();
    }

private:
    std::shared_ptr<FFMovieAsset> asset_;
    int stream_ = -1;
    AVCodecContext* codec_ = nullptr;
    AVFrame* frame_ = nullptr;
    Profile profile_;
};

Run runEngine(const std::string& url, bool cached) {
    FFMovieAsset::setCacheContextFactory(cached ? makeDiskCacheContextFactory() : nullptr);
    Run run;
    auto start = Clock::now();
    auto asset = FFMovieAsset::make(*platform::URL::make(url), nullptr, cached);
    if (!asset) return run;
    CacheBenchPictureReader reader(asset);
    if (!reader.ready() || !reader.nextPicture()) return run;
    run.open = since(start);
    std::this_thread::sleep_for(std::chrono::duration<double>(kWatchSeconds));
    start = Clock::now();
    if (reader.seekToPicture(kFarSeek)) run.far = since(start);
    start = Clock::now();
    if (reader.seekToPicture(kBackSeek)) run.back = since(start);
    if (profileSeeks) {
        const auto& p = reader.profile();
        std::printf("  %-9s back seek: seek %.1f ms, flush %.1f ms, reads %.1f ms (%d packets, %d video), decode %.1f ms\n",
                    cached ? "cache" : "no cache", p.seek * 1e3, p.flush * 1e3, p.read * 1e3, p.packets, p.videoPackets,
                    p.decode * 1e3);
    }
    FFMovieAsset::setCacheContextFactory(nullptr);
    return run;
}

// mpv over its JSON IPC socket: events come one JSON object a line.
class CacheBenchMPV {
public:
    explicit CacheBenchMPV(const std::string& url) {
        socketPath_ = (std::filesystem::temp_directory_path() / ("bench-cache-mpv-" + std::to_string(::getpid()))).string();
        std::filesystem::remove(socketPath_);
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string ipc = "--input-ipc-server=" + socketPath_;
            ::execlp("mpv", "mpv", "--no-config", "--cache=yes", "--vo=null", "--ao=null", "--no-terminal",
                     "--idle=no", ipc.c_str(), url.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~CacheBenchMPV() {
        if (fd_ >= 0) {
            command(R"({"command":["quit"]})");
            ::close(fd_);
        }
        if (pid_ > 0) {
            for (int i = 0; i < 100; ++i) {
                if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (pid_ > 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        std::filesystem::remove(socketPath_);
    }

    bool connect(double timeout) {
        const auto start = Clock::now();
        while (since(start) < timeout) {
            fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
            ::close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    void command(const std::string& json) {
        const std::string line = json + "\n";
        (void)::send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
    }
    // Waits for a line holding `event`; false after `timeout` seconds or when mpv goes.
    bool waitFor(const std::string& event, double timeout) {
        const auto start = Clock::now();
        const std::string needle = "\"event\":\"" + event + "\"";
        while (since(start) < timeout) {
            for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
                const std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (line.find(needle) != std::string::npos) return true;
            }
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0) continue;
            char chunk[4096];
            const ssize_t count = ::recv(fd_, chunk, sizeof chunk, 0);
            if (count <= 0) return false;
            buffer_.append(chunk, size_t(count));
        }
        return false;
    }

private:
    std::string socketPath_;
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
};

Run runMPV(const std::string& url) {
    Run run;
    auto start = Clock::now();
    CacheBenchMPV mpv(url);
    if (!mpv.connect(10) || !mpv.waitFor("playback-restart", 60)) return run;
    run.open = since(start);
    std::this_thread::sleep_for(std::chrono::duration<double>(kWatchSeconds));
    auto seek = [&](double seconds) -> std::optional<double> {
        const auto at = Clock::now();
        mpv.command(R"({"command":["seek",")" + std::to_string(seconds) + R"(","absolute+keyframes"]})");
        if (!mpv.waitFor("playback-restart", 60)) return std::nullopt;
        return since(at);
    };
    run.far = seek(kFarSeek);
    run.back = seek(kBackSeek);
    return run;
}

std::string ms(std::optional<double> seconds) {
    if (!seconds) return "failed";
    char text[32];
    std::snprintf(text, sizeof text, "%.0f ms", *seconds * 1000);
    return text;
}

void print(const char* name, const Run& run) {
    std::printf("%-26s open→picture %10s   seek→picture %gs %10s   back to %gs %10s\n", name, ms(run.open).c_str(),
                kFarSeek, ms(run.far).c_str(), kBackSeek, ms(run.back).c_str());
}

}  // namespace

// The median of each figure over the runs; none when any run failed it.
Run median(const std::vector<Run>& runs) {
    auto of = [&](std::optional<double> Run::*member) -> std::optional<double> {
        std::vector<double> values;
        for (const auto& run : runs) {
            if (!(run.*member)) return std::nullopt;
            values.push_back(*(run.*member));
        }
        if (values.empty()) return std::nullopt;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return Run{of(&Run::open), of(&Run::far), of(&Run::back)};
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_cache FILE [--no-reference] [--runs RUNS] [--slice-threads]\n");
        return 2;
    }
    const std::filesystem::path file = argv[1];
    bool reference = true;
    int runs = 3;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-reference") == 0) reference = false;
        else if (std::strcmp(argv[i], "--slice-threads") == 0) sliceThreads = true;
        else if (std::strcmp(argv[i], "--profile") == 0) profileSeeks = true;
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::clamp(std::atoi(argv[++i]), 1, 99);
    }
    const std::string body = fileBytes(file);
    const double duration = durationOf(file);
    if (body.empty() || duration <= kFarSeek) {
        std::fprintf(stderr, "bench_cache: %s is missing or shorter than %g s\n", file.c_str(), kFarSeek);
        return 1;
    }
    const auto rate = int64_t(2 * double(body.size()) / duration);
    std::printf("%s: %.1f MB, %.0f s; served on loopback at %.2f MB/s (twice its average rate); median of %d runs, %s threads\n",
                file.c_str(), double(body.size()) / 1e6, duration, double(rate) / 1e6, runs,
                sliceThreads ? "slice" : "frame");

    // A server per run, so that no run finds another's connection warm.
    auto serve = [&] { return std::make_unique<cachetest::RangeServer>(body, cachetest::RangeServer::Behaviour{rate, {}}); };
    std::vector<Run> cachedRuns, uncachedRuns, mpvRuns;
    for (int i = 0; i < runs; ++i) {
        {
            auto server = serve();
            cachedRuns.push_back(runEngine(server->url("clip"), true));
        }
        {
            auto server = serve();
            uncachedRuns.push_back(runEngine(server->url("clip"), false));
        }
        if (reference) {
            auto server = serve();
            mpvRuns.push_back(runMPV(server->url("clip")));
        }
    }
    const Run cached = median(cachedRuns), uncached = median(uncachedRuns), mpv = median(mpvRuns);
    print("disk cache", cached);
    print("no cache", uncached);
    if (reference) print("mpv --cache=yes", mpv);

    auto ratio = [](std::optional<double> a, std::optional<double> b) { return a && b && *b > 0 ? *a / *b : 0.0; };
    std::printf("start: cache/no cache %.2fx (target ≤ 1.2x)\n", ratio(cached.open, uncached.open));
    std::printf("seek back into cached data: no cache/cache %.1fx (target ≥ 3x)", ratio(uncached.back, cached.back));
    if (reference) std::printf(", mpv/cache %.2fx (target ≥ 1x)", ratio(mpv.back, cached.back));
    std::printf("\n");
    return cached.open && cached.far && cached.back ? 0 : 1;
}
