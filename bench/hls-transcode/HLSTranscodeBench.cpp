// Speed of AirPlay transcoding beside ffmpeg on the same file: transcodeAV of every segment in order (video and
// audio of each index, as a receiver playing through asks for them) beside
//   ffmpeg -c:v libx264 -preset veryfast -bf 0 -b:v B -force_key_frames "expr:gte(t,n_forced*2)" -c:a aac -b:a 192k
//          -f hls -hls_segment_type fmp4 -hls_time 2
// with B the bit rate the transcoder picks for the output size. Each runs in its own process on the cores this
// program was given; prints wall time, frames per second and their ratio (target at least 0.9x ffmpeg's fps).
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "application/airplay/hls/AirPlayHLSStreamImpl.h"
#include "application/airplay/session/AirPlayPlayerSource.h"
#include "application/engine/input/FFMedia.h"
#include "application/media/Track.h"
#include "bench/support/BenchMeasure.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace tavren;
namespace fs = std::filesystem;

namespace {

// Wall time of a command line run in a child process (exec, so the child starts clean).
double childWallSeconds(const std::vector<std::string>& args) {
    const auto run = bench::runChild(args, bench::ChildOutput::discarded);
    if (!run || !run->succeeded()) std::fprintf(stderr, "child failed (status %d)\n", run ? run->status : -1);
    return run ? run->wall : 0;
}

AirPlayPlaybackPlan transcodePlan(const fs::path& file) {
    auto m = FFMedia::make(platform::URL::fileURL(file), {});
    std::vector<std::shared_ptr<Track>> tracks;
    for (const auto& impl : m->tracks()) tracks.push_back(Track::make(impl));
    AirPlayPlaybackPlan plan;
    plan.snapshot = makeAirPlaySourceSnapshot(platform::URL::fileURL(file), tracks, m, true, Time(0));
    plan.mode = AirPlayMode::transcodeAV;
    return plan;
}

int transcodeInOrder(const fs::path& file) {
    auto stream = AirPlayHLSStreamImpl::make(transcodePlan(file), {});
    stream->start();
    auto g = stream->mediaGenerator();
    size_t n = g->segmentQueue().descriptorCount();
    for (size_t i = 0; i < n; ++i)
        for (HLSFileKind k : {HLSFileKind::video, HLSFileKind::audio})
            if (g->hasSegmenter(k) &&
                stream->waitUntilFileReady(HLSFileCatalog::segmentName(k, int64_t(i)), AirPlayHTTPRequestSource::remote,
                                           120) != AirPlayHTTPFileReadiness::ready)
                return 1;
    stream->stop(true);
    return 0;
}

struct SourceFacts {
    int64_t frames = 0;
    int width = 0, height = 0;
};

SourceFacts factsOf(const fs::path& file) {
    SourceFacts facts;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, file.c_str(), nullptr, nullptr) < 0) return facts;
    avformat_find_stream_info(context, nullptr);
    int index = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index >= 0) {
        AVStream* s = context->streams[index];
        facts.width = s->codecpar->width;
        facts.height = s->codecpar->height;
        facts.frames = s->nb_frames;
        if (facts.frames <= 0 && s->avg_frame_rate.den)
            facts.frames = int64_t(double(context->duration) / AV_TIME_BASE * av_q2d(s->avg_frame_rate));
    }
    avformat_close_input(&context);
    return facts;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--in-order") return transcodeInOrder(argv[2]);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MEDIA...\n", argv[0]);
        return 2;
    }
    cpu_set_t cpus;
    sched_getaffinity(0, sizeof cpus, &cpus);
    const int cores = CPU_COUNT(&cpus);
    for (int a = 1; a < argc; ++a) {
        fs::path file = argv[a];
        SourceFacts facts = factsOf(file);
        AirPlaySettings settings;
        platform::Size out = fittedSize(settings.transcodeResolution, platform::Size{double(facts.width), double(facts.height)});
        const int64_t bitrate = settings.resolvedVideoBitrate(out.width, out.height);
        std::printf("== %s (%lld frames, %dx%d → %.0fx%.0f at %lld b/s) on %d cores\n", file.filename().c_str(),
                    (long long)facts.frames, facts.width, facts.height, out.width, out.height, (long long)bitrate, cores);
        fs::path work = fs::temp_directory_path() / ("hls-transcode-bench-" + std::to_string(getpid()));
        fs::create_directories(work);
        double ours = childWallSeconds({"/proc/self/exe", "--in-order", file.string()});
        double reference = childWallSeconds({"ffmpeg", "-nostdin", "-y", "-i", file.string(), "-c:v", "libx264", "-preset",
                                     "veryfast", "-bf", "0", "-b:v", std::to_string(bitrate), "-s",
                                     std::to_string(int(out.width)) + "x" + std::to_string(int(out.height)),
                                     "-force_key_frames", "expr:gte(t,n_forced*2)", "-c:a", "aac", "-b:a", "192k", "-f",
                                     "hls", "-hls_segment_type", "fmp4", "-hls_time", "2", "-hls_playlist_type", "vod",
                                     (work / "out.m3u8").string()});
        const double ourFPS = double(facts.frames) / ours, refFPS = double(facts.frames) / reference;
        std::printf("transcodeAV in order        wall %6.2f s  %6.1f fps\n", ours, ourFPS);
        std::printf("ffmpeg libx264 veryfast hls wall %6.2f s  %6.1f fps\n", reference, refFPS);
        std::printf("ratio                       %.2fx ffmpeg's fps  (target at least 0.90x)\n", ourFPS / refFPS);
        fs::remove_all(work);
    }
    return 0;
}
