// Speed of the AirPlay HLS presentation beside FFmpeg on the same file:
//  1. every segment in order (video and audio of each index, as a receiver playing through asks for them) beside
//     `ffmpeg -c copy -f hls -hls_segment_type fmp4 -hls_time 2`: wall, CPU and peak RSS, each in its own process;
//  2. request-to-ready of far segments (a jump) beside `ffmpeg -ss T -t 2 -c copy` of the same span: p50 and p95.
// Prints the ratios (targets: 1.5x on wall and CPU, 2x on p95).
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "application/airplay/hls/AirPlayHLSStreamImpl.h"
#include "application/airplay/session/AirPlayPlayerSource.h"
#include "application/engine/input/FFMedia.h"
#include "application/media/Track.h"
#include "bench/support/BenchMeasure.h"

using namespace tavren;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Figures {
    double wall = 0, cpu = 0;
    long peakKiB = 0;
};

// Runs a command line in a child process (exec, so the child starts clean); its wall time, CPU time and peak RSS.
Figures inChild(const std::vector<std::string>& args) {
    const auto run = bench::runChild(args, bench::ChildOutput::discarded);
    if (!run || !run->succeeded()) std::fprintf(stderr, "child failed (status %d)\n", run ? run->status : -1);
    if (!run) return {};
    return {run->wall, run->cpu, run->peakKiB};
}

int shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0 ? 0 : 1; }

AirPlayPlaybackPlan planFor(const fs::path& file) {
    auto m = FFMedia::make(platform::URL::fileURL(file), {});
    std::vector<std::shared_ptr<Track>> tracks;
    for (const auto& impl : m->tracks()) tracks.push_back(Track::make(impl));
    AirPlayPlaybackPlan plan;
    plan.snapshot = makeAirPlaySourceSnapshot(platform::URL::fileURL(file), tracks, m, true, Time(0));
    plan.mode = AirPlayMode::remuxAV;
    return plan;
}

std::vector<HLSFileKind> kindsOf(const HLSMediaStreamGenerator& g) {
    std::vector<HLSFileKind> kinds;
    for (HLSFileKind k : {HLSFileKind::video, HLSFileKind::audio})
        if (g.hasSegmenter(k)) kinds.push_back(k);
    return kinds;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// The child of the in-order run: every segment of the file, in order.
// The player has probed the media before AirPlay starts: that probe is left out of the figures, which the child
// writes (wall and CPU seconds) to `figuresPath`.
int generateInOrder(const fs::path& file, const fs::path& figuresPath) {
    auto plan = planFor(file);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    auto begin = Clock::now();
    auto stream = AirPlayHLSStreamImpl::make(plan, {});
    stream->start();
    auto started = Clock::now();
    auto g = stream->mediaGenerator();
    size_t n = g->segmentQueue().descriptorCount();
    for (size_t i = 0; i < n; ++i)
        for (HLSFileKind k : kindsOf(*g))
            if (stream->waitUntilFileReady(HLSFileCatalog::segmentName(k, int64_t(i)), AirPlayHTTPRequestSource::remote, 60) !=
                AirPlayHTTPFileReadiness::ready)
                return 1;
    auto generated = Clock::now();
    stream->stop(true);
    getrusage(RUSAGE_SELF, &after);
    auto secondsBetween = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    std::fprintf(stderr, "start %.3f s, segments %.3f s, stop %.3f s\n", secondsBetween(begin, started),
                 secondsBetween(started, generated), secondsBetween(generated, Clock::now()));
    double cpu = bench::cpuSeconds(after) - bench::cpuSeconds(before);
    FILE* out = std::fopen(figuresPath.c_str(), "w");
    if (!out) return 1;
    std::fprintf(out, "%.6f %.6f\n", std::chrono::duration<double>(Clock::now() - begin).count(), cpu);
    std::fclose(out);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--in-order") return generateInOrder(argv[2], argv[3]);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MEDIA...\n", argv[0]);
        return 2;
    }
    for (int a = 1; a < argc; ++a) {
        fs::path file = argv[a];
        std::printf("== %s\n", file.filename().c_str());
        size_t segments = 0;
        fs::path work = fs::temp_directory_path() / ("hls-bench-" + std::to_string(getpid()));
        fs::create_directories(work);
        Figures ours = inChild({"/proc/self/exe", "--in-order", file.string(), (work / "figures").string()});
        if (FILE* in = std::fopen((work / "figures").c_str(), "r")) {
            if (std::fscanf(in, "%lf %lf", &ours.wall, &ours.cpu) != 2) std::fprintf(stderr, "no figures\n");
            std::fclose(in);
        }
        Figures reference = inChild({"ffmpeg", "-nostdin", "-y", "-i", file.string(), "-c", "copy", "-f", "hls",
                                     "-hls_segment_type", "fmp4", "-hls_time", "2", "-hls_playlist_type", "vod",
                                     (work / "out.m3u8").string()});
        {
            auto stream = AirPlayHLSStreamImpl::make(planFor(file), {});
            stream->start();
            segments = stream->mediaGenerator()->segmentQueue().descriptorCount();
            stream->stop(true);
        }
        std::printf("in order (%zu segments)   wall %.2f s  cpu %.2f s  peak %ld MiB\n", segments, ours.wall, ours.cpu, ours.peakKiB / 1024);
        std::printf("ffmpeg -c copy -f hls     wall %.2f s  cpu %.2f s  peak %ld MiB\n", reference.wall, reference.cpu, reference.peakKiB / 1024);
        std::printf("ratio                     wall %.2fx  cpu %.2fx  (target 1.5x)\n", ours.wall / reference.wall, ours.cpu / reference.cpu);

        // Jumps: request-to-ready of far segments on a running presentation, each far from the previous one.
        std::vector<double> ourLatency, refLatency;
        {
            auto stream = AirPlayHLSStreamImpl::make(planFor(file), {});
            stream->start();
            auto g = stream->mediaGenerator();
            const auto& d = g->segmentQueue().descriptors();
            // Jumps back and forth, each target outside what earlier requests read ahead (a window of 8).
            std::vector<size_t> targets;
            for (size_t k = 1; k <= 16; ++k) targets.push_back((d.size() * (k * 7 % 17)) / 17);
            fs::path folder = stream->outputDirectory()->url();
            for (size_t t : targets) {
                if (t < 8 || fs::exists(folder / HLSFileCatalog::segmentName(HLSFileKind::video, int64_t(t)))) continue;
                auto begin = Clock::now();
                stream->waitUntilFileReady(HLSFileCatalog::segmentName(HLSFileKind::video, int64_t(t)), AirPlayHTTPRequestSource::remote, 60);
                ourLatency.push_back(std::chrono::duration<double>(Clock::now() - begin).count());
                char ss[64];
                std::snprintf(ss, sizeof ss, "%.3f", d[t].startTime);
                auto rbegin = Clock::now();
                shell("ffmpeg -nostdin -y -ss " + std::string(ss) + " -t 2 -i '" + file.string() + "' -c copy '" +
                      (work / "span.mp4").string() + "'");
                refLatency.push_back(std::chrono::duration<double>(Clock::now() - rbegin).count());
            }
            stream->stop(true);
        }
        std::printf("far segment ready         p50 %.3f s  p95 %.3f s\n", percentile(ourLatency, 0.5), percentile(ourLatency, 0.95));
        std::printf("ffmpeg -ss T -t 2 -c copy p50 %.3f s  p95 %.3f s\n", percentile(refLatency, 0.5), percentile(refLatency, 0.95));
        std::printf("ratio                     p95 %.2fx  (target 2x)\n",
                    percentile(ourLatency, 0.95) / std::max(1e-9, percentile(refLatency, 0.95)));
        fs::remove_all(work);
    }
    return 0;
}
