// The in-memory remuxer: H.264 through MOV and VP9 through WebM, a group written and read back, the configuration
// record the container reports, the I/O callbacks' seeks, and a container that does not fit its buffer.
#include <gtest/gtest.h>

#include "MediaFixtures.h"
#include "application/engine/input/FFMovieAsset.h"
#include "application/engine/input/FFRemuxer.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace tavren;

namespace {

constexpr platform::OSType remuxTestFourCC(const char (&c)[5]) {
    return platform::OSType(uint8_t(c[0])) << 24 | platform::OSType(uint8_t(c[1])) << 16 |
           platform::OSType(uint8_t(c[2])) << 8 | platform::OSType(uint8_t(c[3]));
}

// The first `count` packets of the file's main video stream.
std::vector<FFFramePtr> remuxTestPackets(const std::shared_ptr<FFMovieAsset>& asset, int count) {
    std::vector<FFFramePtr> frames;
    const int index = asset->mainVideoTrack()->stream()->index;
    for (int guard = 0; guard < 100000 && int(frames.size()) < count; ++guard) {
        FFReadStatus status = FFReadStatus::none;
        auto frame = asset->formatContext()->readFrame(status);
        if (!frame) {
            if (status == FFReadStatus::endOfFile || status == FFReadStatus::failed) break;
            continue;
        }
        if (frame->streamIndex() == std::optional<int32_t>(index)) frames.push_back(frame);
    }
    return frames;
}

TEST(FFRemuxer, VP9GoesThroughWebMAndEverythingElseThroughMOV) {
    EXPECT_EQ(FFRemuxer(remuxTestFourCC("vp09")).fileFormat(), "webm");
    EXPECT_EQ(FFRemuxer(remuxTestFourCC("avc1")).fileFormat(), "mov");
    EXPECT_EQ(FFRemuxer(remuxTestFourCC("hvc1")).fileFormat(), "mov");
}

TEST(FFRemuxer, AGroupReadBackHasEveryPacketInTheContainersForm) {
    struct Case {
        const char* file;
        platform::OSType type;
        std::optional<uint8_t> recordFirstByte;  // avcC version 1; WebM keeps no record for VP9
    } cases[] = {{"h264_aac.mp4", remuxTestFourCC("avc1"), 1}, {"vp9_opus.webm", remuxTestFourCC("vp09"), std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(mediatest::haveFixture(c.file)) << "missing fixture " << c.file;
        auto asset = FFMovieAsset::make(platform::URL::fileURL(mediatest::fixture(c.file).string()), nullptr, false);
        ASSERT_TRUE(asset && asset->mainVideoTrack());
        auto frames = remuxTestPackets(asset, 24);
        ASSERT_EQ(frames.size(), 24u);
        std::vector<int> sizes;
        for (auto& f : frames) sizes.push_back(f->packet()->size);

        FFRemuxer remuxer(c.type);
        for (auto& f : frames) ASSERT_TRUE(remuxer.write(f));
        EXPECT_EQ(remuxer.count(), 24);
        EXPECT_GT(remuxer.bytesWritten(), 0);
        auto back = remuxer.readBack();
        ASSERT_EQ(back.size(), 24u);
        EXPECT_EQ(remuxer.count(), 0);
        for (size_t i = 0; i < back.size(); ++i) {
            ASSERT_TRUE(back[i]->packet());
            EXPECT_EQ(back[i]->packet()->size, sizes[i]) << i;
            ASSERT_TRUE(back[i]->ptsToTime);
            EXPECT_EQ(av_cmp_q(back[i]->ptsToTime->timeBase, remuxer.timebase()), 0);
            EXPECT_EQ(back[i]->ptsToTime->startTime, remuxer.startTime());
        }
        EXPECT_TRUE(back.front()->isKeyFrame());

        // The configuration record of a fresh key frame, as the container's demuxer reports it.
        auto again = FFMovieAsset::make(platform::URL::fileURL(mediatest::fixture(c.file).string()), nullptr, false);
        auto first = remuxTestPackets(again, 1);
        ASSERT_EQ(first.size(), 1u);
        auto record = FFRemuxer(c.type).configurationRecord(first.front());
        ASSERT_EQ(record.has_value(), c.recordFirstByte.has_value());
        if (record) {
            ASSERT_GE(record->size(), 4u);
            EXPECT_EQ((*record)[0], *c.recordFirstByte);
        }
    }
}

TEST(FFMemIO, SeeksAnswerTheSizeAndStayInsideTheBuffer) {
    std::vector<uint8_t> bytes(1000);
    FFMemIOWriter io(bytes.data(), int64_t(bytes.size()));
    struct Case {
        int64_t offset;
        int whence;
        int64_t answer;
    } cases[] = {{0, AVSEEK_SIZE, 1000}, {500, SEEK_SET, 500}, {5000, SEEK_SET, 1000}, {-3, SEEK_SET, 0}};
    for (const auto& c : cases) EXPECT_EQ(FFMemIO::seekCallback(&io, c.offset, c.whence), c.answer);
    EXPECT_EQ(FFMemIO::seekCallback(nullptr, 0, SEEK_SET), -1);
    uint8_t chunk[16] = {};
    FFMemIO::seekCallback(&io, 990, SEEK_SET);
    EXPECT_LT(FFMemIO::writeCallback(&io, chunk, 16), 0);  // does not fit: fails whole
    EXPECT_EQ(FFMemIO::writeCallback(&io, chunk, 10), 10);
    EXPECT_EQ(io.lastAccessOffset(), 1000);
    EXPECT_LT(FFMemIO::readCallback(&io, chunk, 16), 0);  // at the end
}

TEST(FFMemIO, AContainerThatDoesNotFitFailsInsteadOfEndingCorrupt) {
    ASSERT_TRUE(mediatest::haveFixture("h264_aac.mp4")) << "missing fixture h264_aac.mp4";
    auto asset = FFMovieAsset::make(platform::URL::fileURL(mediatest::fixture("h264_aac.mp4").string()), nullptr, false);
    ASSERT_TRUE(asset);
    auto frames = remuxTestPackets(asset, 24);
    ASSERT_EQ(frames.size(), 24u);
    int64_t total = 0;
    for (auto& f : frames) total += f->packet()->size;
    std::vector<uint8_t> small(size_t(total / 2));
    FFMemIOWriter writer(small.data(), int64_t(small.size()));
    ASSERT_TRUE(writer.open("mov", frames.front()->stream));
    bool ok = true;
    for (auto& f : frames) ok = ok && writer.write(f);
    ok = ok && writer.finish();
    EXPECT_FALSE(ok);
}

}  // namespace
