// The transcoders over scripted decoders and encoders: which pictures are encoded, which are forced to be key
// frames, what a reset and a close change, and what the packetizer factory makes.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include "application/airplay/hls/HLSTranscoders.h"
#include "application/airplay/session/AirPlayError.h"
#include "application/engine/input/FFMovieAsset.h"
#include "application/engine/input/FFTrack.h"
#include "platform/testsupport/TestSupport.h"

namespace tavren {
namespace {

// State shared between a test and the fakes below. The fakes keep a reference to it, append to
// encoded and opened and raise the counters; a test sets backendAfterClose and drainPictures to
// steer them. It has to outlive the transcoder, so each test declares it first.
struct Script {
    std::vector<std::pair<int64_t, bool>> encoded;  // pts (1/25 s), forced key frame
    std::vector<HLSVideoDecoderBackend> opened;
    int resets = 0, closes = 0, completes = 0;
    // What a ScriptedDecoder answers from backend() at any time, whichever back end it was made
    // for. An empty value stands for a decoder with which no back end worked.
    std::optional<HLSVideoDecoderBackend> backendAfterClose = HLSVideoDecoderBackend::ffmpeg;
    std::vector<int64_t> drainPictures;
};

// Every source packet decodes to one picture with the packet's pts at 1/25 s.
class ScriptedDecoder : public HLSVideoDecoder {
public:
    ScriptedDecoder(Script& s, HLSVideoDecoderBackend b) : s_(s), backend_(b) { s.opened.push_back(b); }
    // Calls the sink at once with the packet's pts and with neither image nor pixel buffer, so one
    // packet in is one picture out with no decoder delay. The sink's packets are appended to what
    // out already holds.
    void decode(const FFFrame& frame, std::vector<FFFramePtr>& out, const Sink& sink) override {
        auto packets = sink({frame.packet()->pts, {1, 25}, nullptr, nullptr});
        out.insert(out.end(), packets.begin(), packets.end());
    }
    void collectPendingFrames(std::vector<FFFramePtr>&, const Sink&) override {}
    // Sends the scripted pictures through the same sink as decode. The list is not cleared, so a
    // second drain would deliver them again.
    void drain(std::vector<FFFramePtr>& out, const Sink& sink) override {
        for (int64_t p : s_.drainPictures) {
            auto packets = sink({p, {1, 25}, nullptr, nullptr});
            out.insert(out.end(), packets.begin(), packets.end());
        }
    }
    void reset() override { ++s_.resets; }
    void close() override { ++s_.closes; }
    // Answers from the script and not from backend_, so a test can have a decoder made for
    // videotoolbox report that it ended on ffmpeg, or on nothing.
    std::optional<HLSVideoDecoderBackend> backend() const override { return s_.backendAfterClose; }

private:
    Script& s_;
    HLSVideoDecoderBackend backend_;
};

class ScriptedEncoder : public HLSVideoEncoder {
public:
    // The encoder owns par_ until its destructor; the pointer from codecParameters() is valid for
    // that long.
    explicit ScriptedEncoder(Script& s) : s_(s), par_(avcodec_parameters_alloc()) {}
    ~ScriptedEncoder() override { avcodec_parameters_free(&par_); }
    void setSegmentStart(double) override {}
    // Records the pts and the force flag, then answers with one packet carrying the same pts and
    // dts. The time base is 1/25 on both sides, so the numbers in the expectations need no
    // rescaling.
    std::vector<FFFramePtr> encode(const HLSDecodedVideoFrame& p, bool force) override {
        s_.encoded.push_back({p.pts, force});
        AVPacket* packet = av_packet_alloc();
        packet->pts = packet->dts = p.pts;
        auto f = FFFrame::make(packet, nullptr);
        // The local packet goes away here, so the returned frame has to hold its own reference.
        av_packet_free(&packet);
        return {f};
    }
    std::vector<FFFramePtr> takePendingPackets() override { return {}; }
    void completeFrames() override { ++s_.completes; }
    const AVCodecParameters* codecParameters() const override { return par_; }
    AVRational timeBase() const override { return {1, 25}; }

private:
    Script& s_;
    AVCodecParameters* par_;
};

// One stream in a bare format context, with no file behind it. The members are initialized in the
// order they are declared, and the stream needs the context.
struct Stream {
    AVFormatContext* context = avformat_alloc_context();
    AVStream* stream = avformat_new_stream(context, nullptr);
    std::shared_ptr<FFTrack> track;
    explicit Stream(AVMediaType type) {
        stream->time_base = {1, 25};
        stream->codecpar->codec_type = type;
        stream->codecpar->codec_id = type == AVMEDIA_TYPE_VIDEO ? AV_CODEC_ID_H264 : AV_CODEC_ID_AAC;
        track = FFTrack::make(stream, context);
    }
    ~Stream() {
        // The track was made from the stream and the context, so it is let go before they are
        // freed.
        track.reset();
        avformat_free_context(context);
    }
    // A packet with timestamps and no data, which is enough because the scripted decoder reads
    // just the pts.
    FFFramePtr packet(int64_t pts) {
        AVPacket* p = av_packet_alloc();
        p->pts = p->dts = pts;
        auto f = FFFrame::make(p, stream);
        av_packet_free(&p);
        return f;
    }
};

// The lambdas hold the script by reference and so must not outlive it. The audio makers return
// null: an audio transcoder is constructed in these tests but is not fed a packet.
HLSTranscoderComponents components(Script& s) {
    HLSTranscoderComponents c;
    c.makeVideoDecoder = [&s](const std::shared_ptr<FFTrack>&, HLSVideoDecoderBackend b) {
        return std::make_unique<ScriptedDecoder>(s, b);
    };
    c.makeVideoEncoder = [&s](const std::shared_ptr<FFTrack>&, const AirPlaySettings&) { return std::make_unique<ScriptedEncoder>(s); };
    c.makeAudioDecoder = [](const std::shared_ptr<FFTrack>&) -> std::unique_ptr<HLSAudioDecoder> { return nullptr; };
    c.makeAudioEncoder = [](const std::shared_ptr<FFTrack>&, const AirPlaySettings&) -> std::unique_ptr<HLSAudioEncoder> {
        return nullptr;
    };
    return c;
}

// Gives the same limits twice, as seconds and as exact frame numbers at 1/25 s: frames 50 to 100
// become 2.0 to 4.0 s.
HLSSegmentDescriptor segment(int64_t index, int64_t startFrame, int64_t endFrame) {
    return {index, startFrame / 25.0, endFrame / 25.0, HLSVideoSegmentTiming{startFrame, endFrame, {1, 25}}};
}

TEST(HLSVideoTranscoder, ForcesOneKeyFramePerSegmentStart) {
    Script s;
    Stream v(AVMEDIA_TYPE_VIDEO);
    HLSVideoTranscoder t(v.track, {}, components(s));
    EXPECT_TRUE(t.flushPackets().empty());  // nothing decoded yet
    t.prepareSegment(segment(1, 50, 100));  // [2 s, 4 s)
    for (int64_t pts : {48, 49, 50, 51, 99, 100, 101}) t.packetize(*v.packet(pts));
    // 48 and 49 come before the segment: decoded, not encoded. 50 is forced; 100 opens the next segment, forced.
    std::vector<std::pair<int64_t, bool>> expected{{50, true}, {51, false}, {99, false}, {100, true}, {101, false}};
    EXPECT_EQ(s.encoded, expected);
    // All seven packets were decoded; the five encoded pictures leave out 48 and 49.
    EXPECT_EQ(t.decodedCount(), 7);
    EXPECT_EQ(t.encodedCount(), 5);
    // The next segment starts with its key frame already forced: 4.04 s is not forced again.
    s.encoded.clear();
    // Frame 100 was already encoded as a key frame while segment 1 was current. Preparing segment
    // 2 must not forget that, or 102 would be forced as well.
    t.prepareSegment(segment(2, 100, 150));
    t.packetize(*v.packet(102));
    EXPECT_EQ(s.encoded, (std::vector<std::pair<int64_t, bool>>{{102, false}}));
    // After a reset (a seek) the first picture is forced again.
    t.reset();
    EXPECT_EQ(s.resets, 1);
    s.encoded.clear();
    t.prepareSegment(segment(5, 250, 300));
    t.packetize(*v.packet(250));
    EXPECT_EQ(s.encoded, (std::vector<std::pair<int64_t, bool>>{{250, true}}));
    // The drain's pictures are routed the same way, and the encoder finishes its frames.
    s.drainPictures = {251, 300};
    auto drained = t.flushPackets();
    // 251 lies inside [250, 300) and 300 is the first picture after it; both come back as packets.
    EXPECT_EQ(drained.size(), 2u);
    // One in total, so the flush at the top, made before any picture was encoded, did not reach an
    // encoder.
    EXPECT_EQ(s.completes, 1);
    EXPECT_EQ(t.diagnosticFields().size(), 2u);
}

// Each decoder made adds the back end it was asked for to opened. The first is asked for
// videotoolbox; it reports ffmpeg, and the one made after the close is asked for ffmpeg directly.
TEST(HLSVideoTranscoder, ADecoderMadeAfterACloseStartsWithTheBackEndThatWorked) {
    Script s;
    Stream v(AVMEDIA_TYPE_VIDEO);
    HLSVideoTranscoder t(v.track, {}, components(s));
    t.prepareSegment(segment(0, 0, 50));
    t.packetize(*v.packet(0));
    s.backendAfterClose = HLSVideoDecoderBackend::ffmpeg;
    t.close();
    t.prepareSegment(segment(0, 0, 50));
    t.packetize(*v.packet(0));
    EXPECT_EQ(s.opened, (std::vector<HLSVideoDecoderBackend>{HLSVideoDecoderBackend::videotoolbox, HLSVideoDecoderBackend::ffmpeg}));
    // The scripted decoder does not throw, so the error expected below has to come from the
    // transcoder itself, which has no back end left to ask for.
    s.backendAfterClose = std::nullopt;  // every back end failed
    t.close();
    t.prepareSegment(segment(0, 0, 50));
    try {
        t.packetize(*v.packet(0));
        ADD_FAILURE();
    } catch (const AirPlayError& e) {
        EXPECT_EQ(e.context(), "HLSVideoDecoder.openCodec.noAvailableCodec");
    }
}

TEST(HLSTrackPacketizerFactory, MakesRemuxersAndTranscodersByAction) {
    Script s;
    Stream v(AVMEDIA_TYPE_VIDEO), a(AVMEDIA_TYPE_AUDIO);
    auto withTranscoders = makeHLSTrackPacketizerFactory(components(s));
    auto product = defaultHLSTrackPacketizerFactory();
    // Without any makers a transcode request gives a null packetizer, not a remuxer in its place.
    auto remuxOnly = makeHLSTrackPacketizerFactory({});
    // made is the action the packetizer should report; an empty value means the factory should
    // return null.
    struct Case { HLSTrackPacketizerFactory* factory; std::shared_ptr<FFTrack> track; HLSTrackAction action;
                  std::optional<HLSTrackAction> made; };
    const Case cases[] = {
        {&withTranscoders, v.track, HLSTrackAction::transcode, HLSTrackAction::transcode},
        {&withTranscoders, a.track, HLSTrackAction::transcode, HLSTrackAction::transcode},
        {&withTranscoders, v.track, HLSTrackAction::remux, HLSTrackAction::remux},
        {&product, v.track, HLSTrackAction::remux, HLSTrackAction::remux},
        {&product, v.track, HLSTrackAction::transcode, HLSTrackAction::transcode},
        {&product, a.track, HLSTrackAction::transcode, HLSTrackAction::transcode},
        {&remuxOnly, v.track, HLSTrackAction::transcode, std::nullopt},
        {&remuxOnly, a.track, HLSTrackAction::transcode, std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = (*c.factory)(c.track, c.action, AirPlaySettings{});
        // Maps a null packetizer to an empty optional, so one comparison covers both the refused
        // and the accepted cases.
        EXPECT_EQ(p ? std::optional<HLSTrackAction>(p->action()) : std::nullopt, c.made);
        if (p) {
            EXPECT_EQ(p->mediaType(), c.track->mediaType());
        }
    }
}

}  // namespace
}  // namespace tavren
