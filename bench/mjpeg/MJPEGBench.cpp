// Decodes every picture of a Motion JPEG file through the engine's video decoder, once with TurboJPEG (the codec the
// "libjpeg-turbo" MJPEG setting selects, four packets at once) and once with FFmpeg's MJPEG decoder, and prints
// pictures per second (wall clock) and CPU seconds beside `ffmpeg -i FILE -an -f null -` on the same file.
//
//   bench_mjpeg FILE [--no-reference]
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

#include "application/engine/input/FFMJPEGCodec.h"
#include "application/engine/input/FFMovieAsset.h"
#include "application/engine/input/FFVideoDecoder.h"
#include "bench/support/BenchMeasure.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace tavren;

namespace {

struct MjpegFigures {
    long pictures = 0;
    double cpu = 0, wall = 0;
    // Tells which codec was really opened, not which one was asked for.
    bool turbo = false;
};

// Accepts every frame and keeps none, so the figures hold decoding and not display. The count is
// atomic because pictures can arrive on another thread while mjpegDecode feeds packets.
class MjpegSink : public FFVideoDecoderDelegate {
public:
    bool quitRequested() const override { return false; }
    bool canDecode(FFDecoder&, const FFFramePtr&) override { return true; }
    void didDecodeFrame(FFVideoDecoder&, AVFrame*, FFMovieState, const std::shared_ptr<const PtsToTime>&, AVStream*,
                        double) override {
        ++pictures;
    }
    std::atomic<long> pictures{0};
};

// Reads packets on the calling thread and hands them to the decoder, waiting whenever its queue is
// full. Returns false only if the file, its video track or the codec can't be opened; a run that
// got another codec than requested still returns true.
bool mjpegDecode(const std::string& path, bool turbo, MjpegFigures* figures) {
    auto asset = FFMovieAsset::make(platform::URL::fileURL(path), nullptr, false);
    if (!asset || !asset->mainVideoTrack()) return false;
    auto track = asset->mainVideoTrack();
    auto sink = std::make_shared<MjpegSink>();
    auto decoder = FFVideoDecoder::make(track, std::static_pointer_cast<FFVideoDecoderDelegate>(sink));
    // Has to be set before openCodec, since the codec is settled there and inspected right after.
    decoder->allowLIBJPEG = turbo;
    if (!decoder->openCodec()) return false;
    figures->turbo = std::dynamic_pointer_cast<FFMJPEGCodec>(decoder->codec()) != nullptr;
    rusage before{}, after{};
    // Measuring starts once the file and codec are open, so that work is left out here, whereas
    // the reference run is timed as a whole process.
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    auto& context = *asset->formatContext();
    const int index = track->stream()->index;
    for (;;) {
        FFReadStatus status = FFReadStatus::none;
        auto frame = context.readFrame(status);
        if (!frame) {
            // A missing frame alone doesn't end the loop; only end of file or a failed read does.
            if (status == FFReadStatus::endOfFile || status == FFReadStatus::failed) break;
            continue;
        }
        // Skips audio and other streams. A frame without a stream index never equals the wanted
        // one, so it is skipped too.
        if (frame->streamIndex() != std::optional<int32_t>(index)) continue;
        while (decoder->isFull()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        decoder->decode(frame, false);
    }
    while (!decoder->isEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Comes after the queue has emptied and before close. The clock stops and the count is read
    // only after both, so pictures delivered late are still included.
    decoder->drain();
    decoder->close();
    figures->wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    figures->cpu = bench::cpuSeconds(after) - bench::cpuSeconds(before);
    figures->pictures = sink->pictures.load();
    return true;
}

// Fills in times but no picture count, so main divides the count from the TurboJPEG run by this
// wall time.
bool mjpegReference(const std::string& path, MjpegFigures* figures) {
    const auto run = bench::runChild(
        {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", path, "-an", "-f", "null", "-"},
        bench::ChildOutput::kept);
    if (!run) return false;
    figures->wall = run->wall;
    figures->cpu = run->cpu;
    return run->succeeded();
}

}  // namespace

int main(int argc, char** argv) {
    const auto arguments = bench::mediaBenchArguments(argc, argv, "bench_mjpeg");
    if (!arguments) return 2;
    const std::string& path = arguments->path;
    const bool reference = arguments->reference;
    // Must precede the first mjpegDecode, whose decoder needs the factory when it opens its codec.
    // It stays set for both runs; allowLIBJPEG tells them apart.
    FFVideoDecoder::setMJPEGCodecFactory(makeMJPEGCodecFactory());
    MjpegFigures turbo, ffmpegInEngine;
    // The runs follow one another, so they don't compete for cores.
    if (!mjpegDecode(path, true, &turbo) || !mjpegDecode(path, false, &ffmpegInEngine)) {
        std::fprintf(stderr, "bench_mjpeg: %s did not decode\n", path.c_str());
        return 1;
    }
    // Only a warning: the first row is still printed, with the speed of whichever codec was opened
    // instead.
    if (!turbo.turbo) std::fprintf(stderr, "bench_mjpeg: TurboJPEG did not take the stream (not full-range MJPEG?)\n");
    std::printf("file: %s (%ld pictures)\n", path.c_str(), turbo.pictures);
    std::printf("%-34s %10s %10s %10s\n", "", "fps", "CPU s", "wall s");
    // The count is a separate argument because the reference has none of its own. 600 pictures in
    // 2.5 s print 240.0 fps; a wall time of 0 prints 0.0 instead of dividing by it.
    auto row = [](const char* name, const MjpegFigures& f, long pictures) {
        std::printf("%-34s %10.1f %10.2f %10.2f\n", name, f.wall > 0 ? double(pictures) / f.wall : 0.0, f.cpu, f.wall);
    };
    row("tavren TurboJPEG (4 at once)", turbo, turbo.pictures);
    row("tavren FFmpeg mjpeg decoder", ffmpegInEngine, ffmpegInEngine.pictures);
    if (!reference) return 0;
    MjpegFigures theirs;
    if (!mjpegReference(path, &theirs)) {
        std::fprintf(stderr, "bench_mjpeg: the ffmpeg reference run failed\n");
        return 1;
    }
    row("ffmpeg -i F -an -f null -", theirs, turbo.pictures);
    return 0;
}
