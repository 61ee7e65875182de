#include <gtest/gtest.h>

#include "application/engine/input/FFPacketInspector.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace tavren;

namespace {
struct Stream {
    AVFormatContext* context = avformat_alloc_context();
    AVStream* stream = avformat_new_stream(context, nullptr);
    explicit Stream(bool reorders) {
        stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        stream->codecpar->video_delay = reorders ? 2 : 0;
    }
    ~Stream() { avformat_free_context(context); }
};

FFFramePtr packet(AVStream* stream, int64_t pts, int64_t dts, bool key = false) {
    AVPacket* p = av_packet_alloc();
    av_new_packet(p, 4);
    p->pts = pts;
    p->dts = dts;
    p->flags = key ? AV_PKT_FLAG_KEY : 0;
    auto frame = FFFrame::make(p, stream);
    av_packet_free(&p);
    return frame;
}

class Listener : public FFDiscordInspectorDelegate {
public:
    void inspectorDidFindDiscord(FFDiscordInspector&) override { ++told; }
    int told = 0;
};
}  // namespace

TEST(FFPacketFragmentInspector, MissingTimestamps) {
    Stream reordering(true), intra(false);
    FFPacketFragmentInspector a(reordering.stream);
    EXPECT_FALSE(a.inspect(*packet(reordering.stream, AV_NOPTS_VALUE, 10)));
    EXPECT_TRUE(a.hasProblem());
    FFPacketFragmentInspector b(intra.stream);
    EXPECT_TRUE(b.inspect(*packet(intra.stream, AV_NOPTS_VALUE, 10)));  // a dts is enough without reordering
    EXPECT_FALSE(b.inspect(*packet(intra.stream, AV_NOPTS_VALUE, AV_NOPTS_VALUE)));
    FFPacketFragmentInspector c(intra.stream);
    for (int i = 0; i < 64; ++i) c.inspect(*packet(intra.stream, i, i));
    EXPECT_TRUE(c.inspect(*packet(intra.stream, AV_NOPTS_VALUE, AV_NOPTS_VALUE)));  // sample complete
    c.reset();
    EXPECT_FALSE(c.inspect(*packet(intra.stream, AV_NOPTS_VALUE, AV_NOPTS_VALUE)));
}

TEST(FFMissOrderInspector, DecodeOrderTimestamps) {
    Stream reordering(true), intra(false);
    FFMissOrderInspector monotonic(reordering.stream);
    monotonic.inspect(*packet(reordering.stream, 0, 0, true));
    for (int i = 1; i < 64; ++i) EXPECT_TRUE(monotonic.inspect(*packet(reordering.stream, i, i)));
    EXPECT_FALSE(monotonic.inspect(*packet(reordering.stream, 64, 64)));  // the 64th non-key packet
    EXPECT_TRUE(monotonic.hasProblem());
    monotonic.reset();
    EXPECT_TRUE(monotonic.hasProblem());

    FFMissOrderInspector reordered(reordering.stream);
    reordered.inspect(*packet(reordering.stream, 0, 0, true));
    reordered.inspect(*packet(reordering.stream, 3, 1));
    reordered.inspect(*packet(reordering.stream, 1, 2));  // real reordering
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(reordered.inspect(*packet(reordering.stream, 10 + i, 10 + i)));
    EXPECT_FALSE(reordered.hasProblem());

    FFMissOrderInspector none(intra.stream);
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(none.inspect(*packet(intra.stream, i, i)));
}

TEST(FFDiscordInspector, ToldWhileAProblemStands) {
    Stream reordering(true);
    FFDiscordInspector inspector(reordering.stream);
    auto listener = std::make_shared<Listener>();
    inspector.delegate = listener;
    ASSERT_EQ(inspector.units().size(), 2u);
    inspector.inspect(*packet(reordering.stream, 0, 0, true));
    EXPECT_EQ(listener->told, 0);
    inspector.inspect(*packet(reordering.stream, AV_NOPTS_VALUE, 1));
    EXPECT_EQ(listener->told, 1);
    inspector.inspect(*packet(reordering.stream, 5, 2));
    EXPECT_EQ(listener->told, 2);
    inspector.reset();
    inspector.inspect(*packet(reordering.stream, 6, 3));
    EXPECT_EQ(listener->told, 3);
}
