// Transfers 4K HDR10 pictures (PQ, BT.2020) to 1080p '420v' through the pixel-buffer transformer with each tone-map
// method and prints transfers per second beside ffmpeg's zscale/tonemap hable chain scaling the same pictures to
// 1080p NV12 (`ffmpeg -f null`).
//
//   bench_tonemap PICTURES.p010 WIDTH HEIGHT COUNT [SECONDS]
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "application/engine/video/PixelBufferTransformer.h"

// Handed to posix_spawnp so that the child gets this program's environment; POSIX leaves the
// declaration to the program.
extern char** environ;

using namespace tavren;
using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

// Both the transformer and the ffmpeg chain scale to this size, which keeps their rates
// comparable.
constexpr int kOutputWidth = 1920, kOutputHeight = 1080;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs a program found on PATH and waits for it. True means it exited by itself with status 0; a
// failed start, a signal or another status gives false. No shell is involved, so arguments with
// spaces need no quoting.
bool runToEnd(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers refer to the strings in `argv`, which live until the child has ended.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    // posix_spawnp returns an error number instead of -1, hence the test against 0.
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s PICTURES.p010 WIDTH HEIGHT COUNT [SECONDS]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]), count = std::atoi(argv[4]);
    const double seconds = argc > 5 ? std::atof(argv[5]) : 5.0;
    // atoi and atof give 0 for text that is not a number, so this also turns away malformed
    // arguments. The later code relies on count being at least 1, for pictures[0] and for the
    // remainder by count.
    if (width <= 0 || height <= 0 || count <= 0 || seconds <= 0) return 2;

    std::ifstream in(path, std::ios::binary);
    std::vector<CVPixelBufferRef> pictures;
    // The pictures are loaded into memory before the timing starts, so reading the file does not
    // count in the transformer's rates.
    for (int n = 0; n < count; ++n) {
        CVPixelBufferRef buffer;
        if (CVPixelBuffer::create(width, height, kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange, nullptr, &buffer) !=
            kCVReturnSuccess)
            return 1;
        for (size_t p = 0; p < 2; ++p) {
            // Rows lie packed in the file but may be padded in the buffer, so each is read to its
            // own start. At a width of 3840 both planes have rows of 7680 bytes: 3840 samples of 2
            // bytes, then 1920 chroma pairs of 4.
            const size_t row = size_t(buffer->widthOfPlane(p)) * size_t(buffer->layout().planes[p].bytesPerPixel);
            for (int y = 0; y < buffer->heightOfPlane(p); ++y)
                in.read(
                    reinterpret_cast<char*>(buffer->baseAddressOfPlane(p) + size_t(y) * buffer->bytesPerRowOfPlane(p)),
                    std::streamsize(row));
        }
        // A failed read leaves the stream failed and later reads do nothing, so one test after
        // both planes is enough. It also catches a file that could not be opened.
        if (!in) {
            std::fprintf(stderr, "%s: fewer than %d pictures\n", path.c_str(), count);
            return 1;
        }
        // Raw samples carry no colour description, so it is attached here; the ffmpeg command
        // below states the same primaries, transfer and matrix through its input options.
        buffer->setAttachment(kCVImageBufferColorPrimariesKey, kCVImageBufferColorPrimaries_ITU_R_2020,
                              kCVAttachmentMode_ShouldPropagate);
        buffer->setAttachment(kCVImageBufferTransferFunctionKey, kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ,
                              kCVAttachmentMode_ShouldPropagate);
        buffer->setAttachment(kCVImageBufferYCbCrMatrixKey, kCVImageBufferYCbCrMatrix_ITU_R_2020,
                              kCVAttachmentMode_ShouldPropagate);
        pictures.push_back(buffer);
    }

    std::printf("%dx%d HDR10 -> %dx%d 420v, %d pictures, %.0f s per method\n", width, height, kOutputWidth,
                kOutputHeight, count, seconds);
    double coreImageRate = 0, videoToolboxRate = 0;
    for (auto method : {ToneMapMethod::off, ToneMapMethod::videoToolbox, ToneMapMethod::coreImage}) {
        // A new transformer for each method, so nothing built for one method carries over to the
        // next.
        PixelBufferTransformer transformer(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, method, width, height,
                                           kOutputWidth, kOutputHeight);
        CVPixelBufferRef destination;
        CVPixelBuffer::create(kOutputWidth, kOutputHeight, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, nullptr,
                              &destination);
        transformer.transfer(pictures[0], *destination);  // graphs built outside the timing
        int transfers = 0;
        // The loop goes round the pictures (0, 1, 2, 0, ... for three) and looks at the clock
        // before each transfer, so the last one may end after the time is up.
        const auto start = Clock::now();
        while (secondsSince(start) < seconds) transformer.transfer(pictures[size_t(transfers++ % count)], *destination);
        // Divides by the time really taken and not by the time asked for: 151 transfers ending at
        // 5.03 s make 30.02 per second.
        const double rate = transfers / secondsSince(start);
        // Kept for the ratios at the end, and the higher of the two sets ffmpeg's share of work:
        // 40 and 60 transfers/s over 5 s give it 300 pictures, or `count` if that is larger. The
        // rate without tone mapping is just printed.
        if (method == ToneMapMethod::coreImage) coreImageRate = rate;
        if (method == ToneMapMethod::videoToolbox) videoToolboxRate = rate;
        std::printf("  %-13s %8.2f transfers/s\n", rawValue(method), rate);
    }

    // ffmpeg's chain over the same pictures, looped to about as many pictures as the slower method did.
    const int frames = std::max(count, int(std::max(coreImageRate, videoToolboxRate) * seconds));
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const auto start = Clock::now();
    // Options before -i describe the headerless input. The input loops without end and -frames:v
    // stops it. The chain goes to linear light in float RGB first, because the tonemap filter
    // works on linear values, and then converts to BT.709 and scales. The null output drops the
    // pictures.
    const bool ok = runToEnd({"ffmpeg",
                              "-nostdin",
                              "-loglevel",
                              "error",
                              "-f",
                              "rawvideo",
                              "-pix_fmt",
                              "p010le",
                              "-s",
                              size,
                              "-color_trc",
                              "smpte2084",
                              "-color_primaries",
                              "bt2020",
                              "-colorspace",
                              "bt2020nc",
                              "-color_range",
                              "tv",
                              "-stream_loop",
                              "-1",
                              "-i",
                              path,
                              "-frames:v",
                              std::to_string(frames),
                              "-vf",
                              "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
                              "zscale=t=bt709:m=bt709:r=tv:w=" +
                                  std::to_string(kOutputWidth) + ":h=" + std::to_string(kOutputHeight) + ",format=nv12",
                              "-f",
                              "null",
                              "-"});
    if (!ok) {
        std::printf("  ffmpeg chain failed\n");
        return 1;
    }
    // The time spans the whole ffmpeg process, so its start and its file reading count against it.
    const double reference = frames / secondsSince(start);
    std::printf("  %-13s %8.2f pictures/s (%d pictures)\n", "ffmpeg chain", reference, frames);
    // A value of 0.9 means nine tenths of ffmpeg's speed, such as 45 transfers/s against 50
    // pictures/s. The target is printed for the reader; missing it does not change the exit
    // status.
    std::printf("  coreImage / ffmpeg = %.2f, videoToolbox / ffmpeg = %.2f (target >= 0.9)\n",
                coreImageRate / reference, videoToolboxRate / reference);
    return 0;
}
