#pragma once
// Shared by the video tests: generated fixtures, pictures decoded straight through FFmpeg, pixel buffers laid out as
// ffmpeg's raw video, PSNR, and images made by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "application/engine/video/FFImage.h"
#include "platform/corevideo/CVPixelBuffer.h"
#include "platform/testsupport/TestSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace videotest {

inline std::filesystem::path fixture(const std::string& name) { return testsupport::fixture("video/" + name); }

#define REQUIRE_VIDEO_FIXTURE(name)                                                              \
    do {                                                                                         \
        if (!std::filesystem::exists(videotest::fixture(name))) GTEST_FAIL() << "fixture missing: " << name; \
    } while (0)

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// A file's first video stream with its decoded pictures (up to `count`).
class DecodedFile {
public:
    DecodedFile(const std::filesystem::path& path, int count) {
        if (avformat_open_input(&format_, path.c_str(), nullptr, nullptr) < 0) return;
        avformat_find_stream_info(format_, nullptr);
        const int index = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index < 0) return;
        stream = format_->streams[index];
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        codec_ = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(codec_, stream->codecpar);
        codec_->thread_count = 1;
        if (avcodec_open2(codec_, codec, nullptr) < 0) return;
        AVPacket* packet = av_packet_alloc();
        auto receive = [&] {
            for (;;) {
                FramePtr frame(av_frame_alloc());
                if (avcodec_receive_frame(codec_, frame.get()) < 0) return;
                if (int(frames.size()) < count) frames.push_back(std::move(frame));
            }
        };
        while (int(frames.size()) < count && av_read_frame(format_, packet) >= 0) {
            if (packet->stream_index == index) avcodec_send_packet(codec_, packet);
            av_packet_unref(packet);
            receive();
        }
        avcodec_send_packet(codec_, nullptr);
        receive();
        av_packet_free(&packet);
    }
    ~DecodedFile() {
        avcodec_free_context(&codec_);
        avformat_close_input(&format_);
    }
    AVStream* stream = nullptr;
    std::vector<FramePtr> frames;
    AVFormatContext* format() const { return format_; }

private:
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
};

inline std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The buffer's planes one after the other without row padding (ffmpeg's raw video layout).
inline std::vector<uint8_t> packedPlanes(const platform::CVPixelBuffer& buffer) {
    std::vector<uint8_t> bytes;
    const auto& layout = buffer.layout();
    for (size_t i = 0; i < layout.planes.size(); ++i) {
        const size_t row = size_t(buffer.widthOfPlane(i)) * size_t(layout.planes[i].bytesPerPixel);
        const uint8_t* base = buffer.baseAddressOfPlane(i);
        for (int y = 0; y < buffer.heightOfPlane(i); ++y) {
            const uint8_t* line = base + size_t(y) * buffer.bytesPerRowOfPlane(i);
            bytes.insert(bytes.end(), line, line + row);
        }
    }
    return bytes;
}

// PSNR of two sample runs: bytes (8-bit samples) or little-endian 16-bit samples with a peak of 2^bits − 1 (10-bit
// samples in the low or high bits alike: the peak is taken from the word size then).
inline double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool words = false) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    size_t n = 0;
    double peak = 255;
    if (!words) {
        for (size_t i = 0; i < a.size(); ++i, ++n) sum += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
    } else {
        peak = 65535;
        for (size_t i = 0; i + 1 < a.size(); i += 2, ++n) {
            const double x = a[i] | (a[i + 1] << 8), y = b[i] | (b[i + 1] << 8);
            sum += (x - y) * (x - y);
        }
    }
    if (sum == 0) return 99;
    return 10 * std::log10(peak * peak / (sum / double(n)));
}

// A small picture (y420) filled with one grey level, standing for a decoded picture.
inline platform::CVPixelBufferRef grayBuffer(int width = 16, int height = 16, uint8_t level = 128) {
    platform::CVPixelBufferRef buffer;
    platform::CVPixelBuffer::create(width, height, platform::kCVPixelFormatType_420YpCbCr8Planar, nullptr, &buffer);
    for (size_t p = 0; p < 3; ++p)
        for (int y = 0; y < buffer->heightOfPlane(p); ++y)
            std::fill_n(buffer->baseAddressOfPlane(p) + size_t(y) * buffer->bytesPerRowOfPlane(p),
                        buffer->widthOfPlane(p), p == 0 ? level : 128);
    return buffer;
}

inline tavren::FFImagePtr image(double time, tavren::FFMovieState mode = tavren::FFMovieState::playing,
                                bool display = true, bool keyFrame = false) {
    return std::make_shared<tavren::FFImage>(grayBuffer(), time, display, keyFrame, mode);
}

}  // namespace videotest
