#include <gtest/gtest.h>

#include <cstring>

#include "application/engine/input/FFFrame.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace tavren;

namespace {
AVPacket* makePacket(const char* text) {
    AVPacket* packet = av_packet_alloc();
    av_new_packet(packet, int(std::strlen(text)));
    std::memcpy(packet->data, text, std::strlen(text));
    packet->pts = 3003;
    packet->dts = 1001;
    packet->pos = 42;
    packet->stream_index = 1;
    packet->flags = AV_PKT_FLAG_KEY;
    return packet;
}
}  // namespace

TEST(PtsToTime, ConvertsOnTheMediaTimeLine) {
    PtsToTime converter({1, 90000}, 1.0);
    EXPECT_DOUBLE_EQ(converter.getTimeWithPts(180000), 1.0);
    EXPECT_DOUBLE_EQ(PtsToTime({1001, 30000}, 0).getTimeWithPts(30), 1.001);
}

TEST(FFFrame, WithoutAPacket) {
    FFFrame frame(nullptr, nullptr);
    EXPECT_EQ(frame.pts, 0);
    ASSERT_NE(frame.packet(), nullptr);
    EXPECT_EQ(frame.packet()->data, nullptr);
    EXPECT_FALSE(frame.isKeyFrame());
    EXPECT_FALSE(frame.isSubtitle());
    EXPECT_FALSE(frame.hasData());
    EXPECT_FALSE(frame.makePacketReference());
    EXPECT_EQ(frame.debugText(), "[flush frame]");
    EXPECT_EQ(FFFrame::flushFrame(), FFFrame::flushFrame());
    EXPECT_FALSE(FFFrame::flushFrame()->stream);
}

TEST(FFFrame, OwnsItsReferenceAndHandsOutOthers) {
    AVFormatContext* context = avformat_alloc_context();
    AVStream* audio = avformat_new_stream(context, nullptr);
    audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    AVStream* subtitle = avformat_new_stream(context, nullptr);
    subtitle->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;

    AVPacket* packet = makePacket("hello");
    auto frame = FFFrame::make(packet, subtitle);
    av_packet_free(&packet);  // the creator lets go at once
    EXPECT_EQ(frame->pts, 3003);
    EXPECT_TRUE(frame->isKeyFrame());
    EXPECT_TRUE(frame->isSubtitle());
    EXPECT_EQ(frame->fileOffset(), 42);
    EXPECT_EQ(frame->streamIndex(), 1);
    EXPECT_EQ(std::memcmp(frame->packet()->data, "hello", 5), 0);

    // A subtitle loader keeps its own reference: the bytes outlive the frame, and both are released (the
    // AddressSanitizer run checks that nothing leaks).
    auto reference = frame->makePacketReference();
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->data, frame->packet()->data);  // shared, not copied
    frame.reset();
    EXPECT_EQ(std::memcmp(reference->data, "hello", 5), 0);
    reference.reset();

    AVPacket* second = makePacket("x");
    auto a = FFFrame::make(second, audio);
    auto b = FFFrame::make(second, audio);
    av_packet_free(&second);
    EXPECT_FALSE(*a == *b);  // two frames of one packet are not equal
    EXPECT_TRUE(*a == *a);
    EXPECT_FALSE(a->isSubtitle());
    a->ptsToTime = std::make_shared<PtsToTime>(AVRational{1, 1000}, 0.5);
    EXPECT_EQ(a->debugText(), "[1:a] 2.503 flag:1 dts:1001 pts:3003 pos:42");
    avformat_free_context(context);
}
