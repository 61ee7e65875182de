// Subtitle streams inside containers: the loaders of a Matroska file's streams fed its packets, the packet timing,
// the text decoding of packets, and mov_text samples.
#include "application/subtitles/loaders/EmbeddedSubtitles.h"
#include "application/subtitles/loaders/TextLoaders.h"
#include "application/subtitles/loaders/PGSLoader.h"
#include "LoaderTestSupport.h"

#include "application/engine/input/FFFormatContext.h"
#include "platform/foundation/StringEncoding.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

using namespace tavren;
using namespace tavren::testing;

namespace {

// A packet of its own bytes, freed with the object.
struct Packet {
    // Copies the bytes into a buffer the packet owns, so the caller's string may go away
    // afterwards. If the allocation fails, nothing is copied.
    explicit Packet(std::string_view bytes, int64_t pts = 0, int64_t duration = 0) : packet(av_packet_alloc()) {
        if (av_new_packet(packet, int(bytes.size())) == 0) std::copy(bytes.begin(), bytes.end(), packet->data);
        // The times are set after av_new_packet because that call puts the packet's fields back to
        // their defaults.
        packet->pts = pts;
        packet->duration = duration;
    }
    // A temporary Packet lives to the end of the full expression, so a test can pass
    // *Packet(...).packet straight into readPacket. The pointer is dangling on the next statement.
    ~Packet() { av_packet_free(&packet); }
    AVPacket* packet;
};

// A container made in memory with streams set up by hand (no file behind it).
struct Container {
    Container() : context(avformat_alloc_context()) {}
    ~Container() { avformat_free_context(context); }
    // Streams are numbered from 0 in the order they are added. The returned stream belongs to the
    // context and is valid as long as the Container is.
    AVStream* add(AVCodecID codec, std::initializer_list<std::pair<const char*, const char*>> metadata = {}) {
        AVStream* s = avformat_new_stream(context, nullptr);
        s->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
        s->codecpar->codec_id = codec;
        // Packet times count in milliseconds: a pts of 12345 is 12.345 s.
        s->time_base = {1, 1000};
        for (auto [k, v] : metadata) av_dict_set(&s->metadata, k, v, 0);
        return s;
    }
    AVFormatContext* context;
};

// Reads every packet of a file and hands each one of a subtitle stream to its loader, as the engine does.
EmbeddedSubtitleLoaders readAll(const std::filesystem::path& path, int passes = 1) {
    auto context = FFFormatContext::make(platform::URL::fileURL(path), nullptr);
    EXPECT_TRUE(context);
    // EXPECT_TRUE records the failure but goes on, and a function that returns a value cannot use
    // ASSERT, so the return is made by hand. The caller's check of the track count then stops its
    // test.
    if (!context) return {};
    auto embedded = embeddedSubtitleLoaders(nullptr, context->avFormatContext());
    for (int pass = 0; pass < passes; ++pass) {
        if (pass > 0) {
            // Stream -1 with time 0 seeks the whole file back to its start. The loaders are reset
            // as well, but they and their tracks are the same objects as in the first pass, so the
            // repeated packets meet the cues already added.
            av_seek_frame(context->avFormatContext(), -1, 0, AVSEEK_FLAG_BACKWARD);
            for (auto& [index, loader] : embedded.loaders) loader->reset();
        }
        while (true) {
            FFReadStatus status = FFReadStatus::none;
            auto frame = context->readFrame(status);
            if (!frame) {
                // A missing frame with status none is not the end: reading goes on. Another
                // status, such as the end of the file, finishes the pass.
                if (status == FFReadStatus::none) continue;
                break;
            }
            auto index = frame->streamIndex();
            if (!index) continue;
            // The loaders are keyed by stream index; packets of a stream that has no loader are
            // skipped.
            if (auto it = embedded.loaders.find(*index); it != embedded.loaders.end())
                it->second->readPacket(*frame->packet());
        }
    }
    return embedded;
}

}  // namespace

TEST(EmbeddedSubtitles, StreamsOfAMatroskaFile) {
    auto embedded = readAll(fixture("embedded.mkv"));
    ASSERT_EQ(embedded.tracks.size(), 3u);
    // The map iterates in key order, so first, second and last are the three indices. They start
    // at 1: stream 0 of the file got no subtitle loader.
    EXPECT_EQ((std::vector<int>{1, 2, 3}), (std::vector<int>{embedded.loaders.begin()->first, std::next(embedded.loaders.begin())->first,
                                                             embedded.loaders.rbegin()->first}));
    const auto& srt = *embedded.tracks[0];
    const auto& ass = *embedded.tracks[1];
    const auto& vtt = *embedded.tracks[2];
    EXPECT_EQ(srt.codec().id, "subrip");
    EXPECT_EQ(srt.title(), "English");
    EXPECT_EQ(srt.languageCode(), "eng");
    EXPECT_EQ(ass.codec().id, "ass");
    EXPECT_EQ(ass.languageCode(), "kor");
    EXPECT_EQ(ass.encodedSize(), (Size{1920, 1440}));  // from the script header in the codec private data
    EXPECT_EQ(vtt.codec().id, "webvtt");
    EXPECT_EQ(vtt.languageCode(), "fra");
    for (const auto* t : {&srt, &ass, &vtt}) {
        EXPECT_TRUE(t->isEmbedded());
        EXPECT_FALSE(t->isEnabled());
        EXPECT_EQ(t->textEncoding(), StringEncoding::utf8);
    }
    // The muxer writes SubRip lines with CR LF; the packet's text keeps them.
    EXPECT_EQ(cues(srt), (std::vector<Cue>{{1, 1.5, "Hello, world!"},
                                           {3, 2, "Two lines,\r\nin italic"},
                                           {5.5, 1.5, "Red & bold"},
                                           {62.5, 1.5, "Coordinates after the times are ignored"}}));
    // The range is in characters with the end left out: "world" takes up 7 to 11 of "Hello,
    // world!".
    EXPECT_EQ(keyRanges(firstText(srt.subtitles()->front()), SubtitleAttributeKey::bold), "7-12");
    // Commas inside the text field survive, and a cue whose end equals its start is kept with
    // duration 0.
    EXPECT_EQ(cues(ass), (std::vector<Cue>{{1, 2, "Bold plain\nsecond line"},
                                           {4, 1.5, "Blue, with commas, in the text"},
                                           {8, 0, "zero length"},
                                           {9, 1, "placed"}}));
    EXPECT_EQ(colorAt(firstText((*ass.subtitles())[1]), 0), Color::rgb8(0, 0, 255));
    EXPECT_EQ(cues(vtt), (std::vector<Cue>{{1, 1, "Bonjour tout le monde"}, {3, 1.5, "Deux lignes\n"}}));
}

TEST(EmbeddedSubtitles, PacketsSeenAgainAfterASeekAreNotAddedTwice) {
    // Two passes hand over each packet twice, yet the counts must be those of one reading: 4, 4
    // and 2.
    auto embedded = readAll(fixture("embedded.mkv"), 2);
    ASSERT_EQ(embedded.tracks.size(), 3u);
    EXPECT_EQ(embedded.tracks[0]->subtitleCount(), 4u);
    EXPECT_EQ(embedded.tracks[1]->subtitleCount(), 4u);
    EXPECT_EQ(embedded.tracks[2]->subtitleCount(), 2u);
}

TEST(EmbeddedSubtitles, StreamSetUp) {
    Container c;
    // Without a title the name entry serves as the title. Of a list of languages the first counts,
    // and its code "fre" comes out as "fra".
    c.add(AV_CODEC_ID_SUBRIP, {{"name", "Director"}, {"language", "fre,eng"}});
    AVStream* mov = c.add(AV_CODEC_ID_MOV_TEXT, {{"title", "Commentary"}, {"language", "xx"}});
    c.add(AV_CODEC_ID_HDMV_PGS_SUBTITLE);
    c.add(AV_CODEC_ID_SUBRIP, {{"title", "\xff\xfe bad"}, {"name", "Fallback"}});
    (void)mov;
    SubtitleLoader::Options options;
    // A legacy encoding is asked for here so that the UTF-8 result below can't come from the
    // options.
    options.stringEncoding = StringEncoding::windowsCP1251;
    auto embedded = embeddedSubtitleLoaders(&options, c.context);
    ASSERT_EQ(embedded.tracks.size(), 4u);  // PGS has its own loader
    EXPECT_EQ(embedded.tracks[0]->title(), "Director");
    EXPECT_EQ(embedded.tracks[0]->languageCode(), "fra");
    EXPECT_EQ(embedded.tracks[0]->textEncoding(), StringEncoding::utf8);  // text codecs are UTF-8 whatever the options
    EXPECT_EQ(embedded.tracks[1]->title(), "Commentary");
    // "xx" names no known language, so the track has no code rather than a wrong one.
    EXPECT_FALSE(embedded.tracks[1]->languageCode());
    EXPECT_EQ(embedded.tracks[1]->codec().id, "ttxt");
    EXPECT_EQ(embedded.tracks[2]->codec().id, "pgs");
    EXPECT_EQ(embedded.tracks[3]->title(), "Fallback");  // a title that is not UTF-8 is passed over
    // The key is the stream's index, not its place among the text tracks: the PGS stream was added
    // third, so it is 2.
    EXPECT_EQ(embedded.loaders.count(2), 1u);
}

TEST(EmbeddedSubtitles, TheLoaderOfAStreamIsPickedByItsCodec) {
    Container c;
    AVStream* subRip = c.add(AV_CODEC_ID_SUBRIP);
    AVStream* pgs = c.add(AV_CODEC_ID_HDMV_PGS_SUBTITLE);
    AVStream* unknown = c.add(AV_CODEC_ID_DVB_TELETEXT);
    auto first = makeSubtitleLoader(subRip);
    EXPECT_TRUE(dynamic_cast<SubtitleLoader_SubRip*>(first.get()));
    // The first loader is still held here, so the two pointers can only be equal if the same
    // object was handed out twice.
    EXPECT_NE(first, makeSubtitleLoader(subRip));  // a fresh loader each time
    EXPECT_FALSE(first->embeddedTrack);             // not set up until initWithStream
    EXPECT_TRUE(std::dynamic_pointer_cast<SubtitleLoader_PGS>(makeSubtitleLoader(pgs)));
    EXPECT_FALSE(makeSubtitleLoader(unknown));
    EXPECT_FALSE(makeSubtitleLoader(nullptr));
}

TEST(EmbeddedSubtitles, PacketTimesAndText) {
    Container c;
    AVStream* s = c.add(AV_CODEC_ID_SUBRIP);
    SubtitleLoader_SubRip loader;
    // The last argument is taken off each packet's time: 12.35 s becomes 2.35 s on the track.
    loader.initWithStream(s, nullptr, 10);
    // 12345 ms is 1235 hundredths, half away from zero.
    auto added = loader.readPacket(*Packet("Hello", 12345, 2000).packet);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_DOUBLE_EQ(added[0].start(), 2.35);
    EXPECT_DOUBLE_EQ(added[0].duration(), 2.0);

    // Not UTF-8, but the detector knows the bytes: decoded, not dropped.
    std::string cyrillic = *platform::encodeString(u"Привет, как дела? Сегодня прекрасная погода, пойдём гулять.",
                                                   StringEncoding::windowsCP1251);
    added = loader.readPacket(*Packet(cyrillic, 20000, 1000).packet);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].plainText().substr(0, 6), u"Привет");

    // No data, no time, or a loader never set up for a stream: nothing.
    Packet empty("", 1000, 1000);
    EXPECT_TRUE(loader.readPacket(*empty.packet).empty());
    Packet untimed("x", AV_NOPTS_VALUE, 1000);
    EXPECT_TRUE(loader.readPacket(*untimed.packet).empty());
    SubtitleLoader_SubRip fresh;
    // This packet has both text and a time, so the missing initWithStream is the one reason for it
    // to be refused.
    EXPECT_TRUE(fresh.readPacket(*Packet("x", 1, 1).packet).empty());
    // The two decoded packets are on the track; the refused ones left nothing behind.
    EXPECT_EQ(loader.embeddedTrack->subtitleCount(), 2u);
}

TEST(EmbeddedSubtitles, CodecPrivateDataOfSizeZeroIsNotRead) {
    struct Counting : SubtitleLoader_SubRip {
        int headers = 0;
        // Counts the calls without passing them to the base class, so the zero bytes of the header
        // are not parsed.
        void decodeHeader(std::string_view data) override { ++headers; }
    };
    Container c;
    AVStream* s = c.add(AV_CODEC_ID_SUBRIP);
    // The buffer has to come from FFmpeg's allocator, since avformat_free_context frees it with
    // the stream. The pointer is set while the size is 0, so a check of the pointer alone would
    // not be enough.
    s->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(16 + AV_INPUT_BUFFER_PADDING_SIZE));
    s->codecpar->extradata_size = 0;
    Counting loader;
    loader.initWithStream(s, nullptr, 0);
    EXPECT_EQ(loader.headers, 0);
    s->codecpar->extradata_size = 4;
    loader.initWithStream(s, nullptr, 0);
    // One call in total: the set-up with size 0 added none, the one with size 4 added one.
    EXPECT_EQ(loader.headers, 1);
}

TEST(EmbeddedSubtitles, MovTextSamples) {
    Container c;
    AVStream* s = c.add(AV_CODEC_ID_MOV_TEXT);
    SubtitleLoader_TTXT loader;
    loader.initWithStream(s, nullptr, 0);
    // Builds a sample as a two-byte length, high byte first, followed by the text. The length is
    // given separately so that it can disagree with the text: 300 is written as 01 2C.
    auto sample = [](std::string_view text, size_t declared) {
        std::string bytes;
        bytes += char(declared >> 8);
        bytes += char(declared & 0xFF);
        bytes += text;
        return bytes;
    };
    std::string long300(300, 'a');
    // A length above 255 needs both bytes to be read. The 14 characters after the declared 300 are
    // not part of the cue.
    auto added = loader.readPacket(*Packet(sample(long300 + "modifier boxes", 300), 1000, 1000).packet);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].plainText().size(), 300u);
    // A length past the packet is cut to it.
    added = loader.readPacket(*Packet(sample("short", 5000), 3000, 1000).packet);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].plainText(), u"short");
    EXPECT_TRUE(loader.readPacket(*Packet("\x00", 1, 1).packet).empty());
    // After ten samples that are not UTF-8 the stream is given up.
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(loader.readPacket(*Packet(sample("\xff\xfe", 2), 5000 + i, 1).packet).empty());
    EXPECT_EQ(loader.invalidPacketCount, 10);
    // This sample would decode well by itself; it is refused because of the ten bad ones before
    // it.
    EXPECT_TRUE(loader.readPacket(*Packet(sample("valid", 5), 9000, 1000).packet).empty());
}
