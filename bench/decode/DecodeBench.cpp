// Decodes every audio and video packet of a file through the engine's decoders (the FFmpeg software codecs behind
// FFVideoDecoder and FFAudioDecoder, as playback uses them) and prints CPU seconds, wall seconds and peak memory
// beside `ffmpeg -threads 0 -i FILE -f null -` on the same file.
//
//   bench_decode FILE [--no-reference]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "application/engine/input/FFAudioDecoder.h"
#include "application/engine/input/FFMovieAsset.h"
#include "application/engine/input/FFVideoDecoder.h"
#include "bench/support/BenchMeasure.h"


extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

using namespace tavren;

namespace {

struct Figures {
    double cpu = 0, wall = 0;
    long peakKiB = 0;
};

class Sink : public FFVideoDecoderDelegate, public FFAudioDecoderDelegate {
public:
    bool quitRequested() const override { return false; }
    bool canDecode(FFDecoder&, const FFFramePtr&) override { return true; }
    void didDecodeFrame(FFVideoDecoder&, AVFrame*, FFMovieState, const std::shared_ptr<const PtsToTime>&, AVStream*,
                        double) override {
        ++pictures;
    }
    void decoderDidDecodeAudioFrame(AVFrame* frame, double, AVStream*) override { samples += frame->nb_samples; }
    void decoderDidOutputDigitalAudio(const uint8_t*, double, int32_t, AVStream*) override {}
    std::atomic<long> pictures{0};
    long samples = 0;
};

bool decodeWithEngine(const std::string& path, long* pictures, long* samples) {
    auto asset = FFMovieAsset::make(platform::URL::fileURL(path), nullptr, false);
    if (!asset) return false;
    auto sink = std::make_shared<Sink>();
    std::map<int, std::shared_ptr<FFDecoder>> decoders;
    for (const auto& track : asset->tracks()) {
        if (track->mediaType() == MediaType::video) {
            auto decoder = FFVideoDecoder::make(track, std::static_pointer_cast<FFVideoDecoderDelegate>(sink));
            if (decoder->openCodec()) decoders[track->stream()->index] = decoder;
        } else {
            auto decoder = FFAudioDecoder::make(track, std::static_pointer_cast<FFAudioDecoderDelegate>(sink));
            if (decoder->openCodec()) decoders[track->stream()->index] = decoder;
        }
    }
    auto& context = *asset->formatContext();
    for (;;) {
        FFReadStatus status = FFReadStatus::none;
        auto frame = context.readFrame(status);
        if (!frame) {
            if (status == FFReadStatus::endOfFile || status == FFReadStatus::failed) break;
            continue;
        }
        auto it = decoders.find(*frame->streamIndex());
        if (it == decoders.end()) continue;
        // Back-pressure as the playback loop applies it: wait while the video decoder's queue is full, polling every
        // 10 ms as the engine does.
        while (it->second->isFull()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        it->second->decode(frame, false);
    }
    for (auto& [index, decoder] : decoders) {
        while (!decoder->isEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        decoder->drain();
        decoder->close();
    }
    *pictures = sink->pictures.load();
    *samples = sink->samples;
    return true;
}

bool runReference(const std::string& path, Figures* figures) {
    const auto run = bench::runChild(
        {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "0", "-i", path, "-f", "null", "-"},
        bench::ChildOutput::kept);
    if (!run) return false;
    figures->wall = run->wall;
    figures->cpu = run->cpu;
    figures->peakKiB = run->peakKiB;
    return run->succeeded();
}

}  // namespace

int main(int argc, char** argv) {
    const auto arguments = bench::mediaBenchArguments(argc, argv, "bench_decode");
    if (!arguments) return 2;
    const std::string& path = arguments->path;
    const bool reference = arguments->reference;

    Figures ours;
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    long pictures = 0, samples = 0;
    if (!decodeWithEngine(path, &pictures, &samples)) {
        std::fprintf(stderr, "bench_decode: %s did not open\n", path.c_str());
        return 1;
    }
    ours.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    ours.cpu = bench::cpuSeconds(after) - bench::cpuSeconds(before);
    ours.peakKiB = after.ru_maxrss;

    std::printf("file: %s\n", path.c_str());
    std::printf("decoded: %ld pictures, %ld audio samples\n", pictures, samples);
    std::printf("%-28s %10s %10s %14s\n", "", "CPU s", "wall s", "peak MiB");
    std::printf("%-28s %10.2f %10.2f %14.1f\n", "tavren decoders", ours.cpu, ours.wall, ours.peakKiB / 1024.0);
    if (!reference) return 0;
    Figures theirs;
    if (!runReference(path, &theirs)) {
        std::fprintf(stderr, "bench_decode: the ffmpeg reference run failed\n");
        return 1;
    }
    std::printf("%-28s %10.2f %10.2f %14.1f\n", "ffmpeg -threads 0 -f null", theirs.cpu, theirs.wall,
                theirs.peakKiB / 1024.0);
    const double ratio = theirs.cpu > 0 ? ours.cpu / theirs.cpu : 0;
    std::printf("CPU ratio (tavren / ffmpeg): %.3f  (target: at most 1.10)\n", ratio);
    return 0;
}
