// Runs the player's video filters over one 1920x1080 BGRA picture and prints milliseconds per frame for each case.
//
//   bench_filters PICTURE.bgra WIDTH HEIGHT [FRAMES [CASE]]
//
// Each line: "<case> <median ms per frame>". run.sh prints ffmpeg's figures for the same picture beside them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CIFilterChain.h"

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

struct FilterBenchCase {
    const char* name;
    std::vector<std::shared_ptr<CIFilter>> filters;
};

std::shared_ptr<CIFilter> benchFilter(const char* name, std::vector<std::pair<const char*, double>> values) {
    auto filter = CIFilter::make(name);
    for (const auto& [key, value] : values) filter->setNumberValue(key, value);
    return filter;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PICTURE.bgra WIDTH HEIGHT [FRAMES [CASE]]\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    const int frames = argc > 4 ? std::atoi(argv[4]) : 30;
    if (width <= 0 || height <= 0 || frames <= 0) return 2;
    const size_t stride = size_t(width) * 4;
    std::vector<uint8_t> picture(stride * size_t(height));
    std::ifstream in(argv[1], std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(picture.data()), std::streamsize(picture.size()))) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }

    const std::vector<FilterBenchCase> cases = {
        {"invert", {benchFilter("CIColorInvert", {})}},
        {"color-controls",
         {benchFilter("CIColorControls", {{"inputSaturation", 1.3}, {"inputBrightness", 0.05}, {"inputContrast", 1.2}})}},
        {"gamma", {benchFilter("CIGammaAdjust", {{"inputPower", 0.75}})}},
        {"blur-r10", {benchFilter("CIGaussianBlur", {{"inputRadius", 10}})}},
    };
    std::vector<uint8_t> work(picture.size());
    const std::string only = argc > 5 ? argv[5] : "";
    for (const auto& c : cases) {
        if (!only.empty() && only != c.name) continue;
        // One run to warm up the caches and the worker threads, then the timed frames.
        work = picture;
        CIFilterChain::apply(c.filters, work.data(), width, height, stride);
        std::vector<double> times;
        for (int n = 0; n < frames; ++n) {
            std::copy(picture.begin(), picture.end(), work.begin());
            const auto start = Clock::now();
            CIFilterChain::apply(c.filters, work.data(), width, height, stride);
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        // The median: on a shared machine single frames stall now and then.
        std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
        std::printf("%s %.2f\n", c.name, times[times.size() / 2]);
        std::fflush(stdout);
    }
    return 0;
}
