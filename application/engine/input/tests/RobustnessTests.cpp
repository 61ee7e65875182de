// Broken and random input: clear failures or partial results, never a crash, a hang or a leak. Built and run under
// the AddressSanitizer too.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "MediaFixtures.h"
#include "application/engine/input/FFAudioDecoder.h"
#include "application/engine/input/FFCodecPacketProcessor.h"
#include "application/engine/input/FFMedia.h"
#include "application/engine/input/FFMovieAsset.h"
#include "application/engine/input/FFVideoDecoder.h"
#include "application/values/BackEndError.h"
#include "application/values/OmbrelError.h"
#include "platform/coremedia/ParameterSets.h"
#include "platform/testsupport/TestSupport.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace tavren;

namespace {

class Sink : public FFVideoDecoderDelegate, public FFAudioDecoderDelegate {
public:
    bool quitRequested() const override { return false; }
    bool canDecode(FFDecoder&, const FFFramePtr&) override { return true; }
    void didDecodeFrame(FFVideoDecoder&, AVFrame*, FFMovieState, const std::shared_ptr<const PtsToTime>&, AVStream*,
                        double) override {
        ++pictures;
    }
    void decoderDidDecodeAudioFrame(AVFrame*, double, AVStream*) override { ++audio; }
    void decoderDidOutputDigitalAudio(const uint8_t*, double, int32_t, AVStream*) override {}
    std::atomic<int> pictures{0}, audio{0};
};

// Opens and decodes everything it can; returns the number of packets read, or −1 when the media did not open.
int decodeEverything(std::shared_ptr<FFFormatContextProtocol> context) {
    if (!context) return -1;
    auto sink = std::make_shared<Sink>();
    std::map<int, std::shared_ptr<FFDecoder>> decoders;
    for (AVStream* stream : context->streams()) {
        auto track = FFTrack::make(stream, context->avFormatContext());
        if (!track) continue;
        if (track->mediaType() == MediaType::video) {
            auto decoder = FFVideoDecoder::make(track, std::static_pointer_cast<FFVideoDecoderDelegate>(sink));
            if (decoder->openCodec()) decoders[stream->index] = decoder;
        } else {
            auto decoder = FFAudioDecoder::make(track, std::static_pointer_cast<FFAudioDecoderDelegate>(sink));
            if (decoder->openCodec()) decoders[stream->index] = decoder;
        }
    }
    const int packets = mediatest::readAll(*context, [&](const FFFramePtr& frame) {
        auto it = decoders.find(*frame->streamIndex());
        if (it != decoders.end()) it->second->decode(frame, true);
    });
    for (auto& [index, decoder] : decoders) {
        decoder->drain();
        decoder->close();
    }
    return packets;
}

std::shared_ptr<FFFormatContext> openBytes(std::shared_ptr<std::string> bytes) {
    auto position = std::make_shared<int64_t>(0);
    auto io = FFIOContext::make(
        [bytes, position](uint8_t* buffer, int32_t maximum) -> int32_t {
            if (*position >= int64_t(bytes->size())) return AVERROR_EOF;
            const int32_t n = int32_t(std::min<int64_t>(maximum, int64_t(bytes->size()) - *position));
            std::memcpy(buffer, bytes->data() + *position, size_t(n));
            *position += n;
            return n;
        },
        [bytes, position](int64_t offset, int32_t whence) -> int64_t {
            if (whence & AVSEEK_SIZE) return int64_t(bytes->size());
            int64_t target = offset;
            if ((whence & 3) == SEEK_CUR) target += *position;
            if ((whence & 3) == SEEK_END) target += int64_t(bytes->size());
            if (target < 0) return AVERROR(EINVAL);
            *position = target;
            return target;
        },
        65536);
    return io ? FFFormatContext::make(url("memory://fuzz"), nullptr, io) : nullptr;
}

}  // namespace

TEST(Robustness, TruncatedFilesDecodeWhatIsThereOrFailCleanly) {
    for (const char* file : {"truncated.mp4", "truncated.mkv"}) {
        SCOPED_TRACE(file);
        if (!mediatest::haveFixture(file)) GTEST_FAIL() << "fixture missing: " << file;
        const platform::URL url = fileURL(mediatest::fixture(file).string());
        std::shared_ptr<FFMedia> media;
        try {
            media = FFMedia::make(url, {});
        } catch (const BackEndError& error) {
            EXPECT_NE(error.kind(), BackEndError::Kind::other) << error.what();
            continue;
        }
        // It opened: reading stops at the cut, with what was there decoded.
        EXPECT_GE(decodeEverything(FFFormatContext::make(url, nullptr)), 0);
    }
}

TEST(Robustness, RandomBytesAreRefused) {
    REQUIRE_FIXTURE("random.bin");
    const platform::URL url = fileURL(mediatest::fixture("random.bin").string());
    EXPECT_THROW(FFMedia::make(url, {}), BackEndError);
    EXPECT_FALSE(FFMovieAsset::make(url, nullptr, false));
    auto bytes = std::make_shared<std::string>(testsupport::readFile(mediatest::fixture("random.bin")));
    EXPECT_FALSE(openBytes(bytes));
}

TEST(Robustness, DamagedCopiesOfRealMediaNeverCrash) {
    for (const char* file : {"h264_aac.mp4", "multi.mkv", "hevc_hdr10.mp4", "mpeg2_interlaced.ts"}) {
        if (!mediatest::haveFixture(file)) GTEST_FAIL() << "fixture missing: " << file;
        const std::string original = testsupport::readFile(mediatest::fixture(file));
        std::mt19937 random(1234);
        for (int round = 0; round < 4; ++round) {
            auto bytes = std::make_shared<std::string>(original);
            // Flip bytes past the first kilobyte, so the container usually still opens and the decoders meet
            // damaged packets.
            std::uniform_int_distribution<size_t> where(1024, bytes->size() - 1);
            for (int i = 0; i < 64; ++i) (*bytes)[where(random)] = char(random());
            decodeEverything(openBytes(bytes));
        }
        // Cut at random points.
        for (int round = 0; round < 3; ++round) {
            std::uniform_int_distribution<size_t> cut(16, original.size() - 1);
            decodeEverything(openBytes(std::make_shared<std::string>(original.substr(0, cut(random)))));
        }
    }
    SUCCEED();
}

TEST(Robustness, NALHelpersOnRandomBytes) {
    std::mt19937 random(99);
    for (int round = 0; round < 2000; ++round) {
        Bytes data(size_t(random() % 64));
        for (auto& b : data) b = uint8_t(random() % 4 == 0 ? 0 : random());
        if (!data.empty() && round % 3 == 0) data[0] = 0x67;
        const int n = int(random() % 6);
        // Units are pieces of the packet: never more bytes than it has.
        size_t total = 0;
        for (const auto& unit : splitNALUnits(data, n)) total += unit.size();
        EXPECT_LE(total, data.size()) << "round " << round;
        // A conversion gives valid prefixed units; anything else gives nothing.
        Bytes out;
        const auto conversion = annexBToLengthPrefixed(data.data(), data.size(), n, out);
        if (conversion == Conversion::converted) EXPECT_TRUE(isLengthPrefixed(out, n)) << "round " << round;
        else EXPECT_TRUE(out.empty()) << "round " << round;
        // Parameter sets found are non-empty pieces of the input, of the types asked for.
        if (auto sets = parseAvcC(data))
            for (const auto& set : *sets) {
                EXPECT_FALSE(set.empty()) << "round " << round;
                EXPECT_LE(set.size(), data.size()) << "round " << round;
            }
        const auto inBand = h264InBandParameterSets(data.data(), data.size(), n);
        EXPECT_LE(inBand.size(), 3u) << "round " << round;
        for (const auto& set : inBand) {
            const int type = h264Type(set);
            EXPECT_TRUE(type == 7 || type == 8 || type == 13) << "round " << round << " type " << type;
            EXPECT_LE(set.size(), data.size()) << "round " << round;
        }
        for (const auto& set : hevcInBandParameterSets(data.data(), data.size(), n))
            EXPECT_LE(set.size(), data.size()) << "round " << round;
        buildHvcC(data, {data});
        platform::parseH264SPS(data.data(), data.size());
        platform::parseHEVCSPS(data.data(), data.size());
        platform::CMFormatDescriptionRef description;
        platform::CMVideoFormatDescriptionCreateFromH264ParameterSets({data, data}, 4, &description);
        platform::CMVideoFormatDescriptionCreateFromHEVCParameterSets({data, data, data}, 4, nullptr, &description);
    }
}
