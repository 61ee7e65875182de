// The AVI indexer: which indexes count as incomplete, an AVI without any index made seekable to the frame through the
// engine, a file followed while it is written, a network AVI left alone, and a stop during a pause for more data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "application/engine/input/tests/RangeServer.h"
#include "application/engine/playback/AVIChunkWalker.h"
#include "application/engine/playback/FFAVIIndexer.h"
#include "application/engine/playback/tests/EngineTestSupport.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace tavren;
using namespace testengine;

namespace {

constexpr int kAviFrames = 1220;  // 48.8 s at 25 fps, a key frame every second

bool aviIndexerWait(const std::function<bool()>& predicate, double seconds = 120) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return predicate();
}

struct AviVideoIndex {
    int entries = 0, keys = 0;
};
AviVideoIndex aviVideoIndex(const std::shared_ptr<FFMovieAsset>& asset) {
    AviVideoIndex result;
    AVStream* st = asset->mainVideoTrack()->stream();
    std::lock_guard<std::mutex> demux(asset->formatContext()->demuxMutex());
    result.entries = avformat_index_get_entries_count(st);
    for (int i = 0; i < result.entries; ++i)
        if (avformat_index_get_entry(st, i)->flags & AVINDEX_KEYFRAME) ++result.keys;
    return result;
}

TEST(AVIIndexerDecision, AnIndexCountsAsIncompleteWhenManyOrMostEntriesAreMissing) {
    struct Case {
        int64_t entries, frames;
        bool index;
    } cases[] = {{1220, 1220, false}, {1200, 1220, false}, {900, 950, true},   {0, 1220, true},
                 {999, 1020, true},   {1000, 1030, false}, {1000, 1031, true}, {5, 0, false},
                 {0, 0, false},       {1300, 1220, false}};
    for (const auto& c : cases)
        EXPECT_EQ(FFAVIIndexer::needsIndexing(c.entries, c.frames), c.index) << c.entries << "/" << c.frames;
}

// The chunk walker's key pictures against the encoder's own flags (FFmpeg's index of the file), per video format.
TEST(AVIIndexerKeys, KeyPicturesOfEachVideoFormatMatchTheEncoders) {
    struct Case {
        const char* name;
        bool intraOnly;
    } cases[] = {{"mpeg4", false},     {"h264", false},      {"hevc", false}, {"mpeg1", false}, {"mpeg2", false},
                 {"msmpeg4v2", false}, {"msmpeg4v3", false}, {"wmv1", false}, {"wmv2", false},  {"vp8", false},
                 {"ffv1", false},      {"mjpeg", true},      {"huffyuv", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = testsupport::fixture(std::string("playback/keys_") + c.name + ".avi");
        ASSERT_TRUE(std::filesystem::exists(path)) << "missing fixture " << path;
        // What the encoder flagged, by the chunk's position.
        std::map<int64_t, bool> flagged;
        {
            AVFormatContext* format = nullptr;
            ASSERT_EQ(avformat_open_input(&format, path.c_str(), nullptr, nullptr), 0);
            AVStream* st = format->streams[0];
            ASSERT_EQ(st->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
            for (int i = 0; i < avformat_index_get_entries_count(st); ++i) {
                const AVIndexEntry* e = avformat_index_get_entry(st, i);
                flagged[e->pos] = (e->flags & AVINDEX_KEYFRAME) != 0;
            }
            avformat_close_input(&format);
        }
        ASSERT_EQ(flagged.size(), 50u);

        const std::string bytes = testsupport::readFile(path);
        const AVIChunkWalker::Reader read = [&bytes](uint64_t offset, uint8_t* buffer, size_t length) -> size_t {
            if (offset >= bytes.size()) return 0;
            const size_t n = std::min<size_t>(length, bytes.size() - size_t(offset));
            std::memcpy(buffer, bytes.data() + offset, n);
            return n;
        };
        AVIChunkWalker walker;
        ASSERT_TRUE(walker.readHeader(read, bytes.size()));
        ASSERT_FALSE(walker.streams().empty());
        int pictures = 0, keys = 0, agreed = 0;
        AVIDataChunk chunk;
        while (walker.next(read, bytes.size(), chunk) == AVIChunkWalker::Result::chunk) {
            if (chunk.stream != 0) continue;
            const bool key = aviVideoPacketIsKey(walker.streams()[0],
                                                 reinterpret_cast<const uint8_t*>(bytes.data()) + chunk.position + 8,
                                                 chunk.size);
            ++pictures;
            keys += key;
            auto it = flagged.find(int64_t(chunk.position));
            if (it != flagged.end() && it->second == key) ++agreed;
        }
        EXPECT_EQ(pictures, 50);
        EXPECT_EQ(agreed, 50);
        EXPECT_EQ(keys, c.intraOnly ? 50 : 5);  // every 12th of 50
    }
}

class AVIIndexer : public EngineFixture {
protected:
    bool seekTo(double time, FFSeekInfo::Precision precision) {
        std::atomic<bool> done{false};
        player->seek(time, precision, std::nullopt, [&](bool) { done = true; });
        return runUntil([&] { return done.load() && player->context->commandCount.load() == 0; }, 2, 10);
    }
};

TEST_F(AVIIndexer, AnAVIWithoutIndexBecomesSeekableToTheFrame) {
    if (!open("noindex_1220.avi")) GTEST_FAIL() << "fixture playback/noindex_1220.avi missing";
    EXPECT_LE(aviVideoIndex(player->asset).entries, 1);  // FFmpeg knows at most where the first picture is
    auto indexer = FFAVIIndexer::make(player->asset);
    player->indexer = indexer;
    indexer->start();
    EXPECT_TRUE(indexer->needIndexing());
    // Seeks while the index grows: the engine's demuxer calls and the additions take turns (checked under the
    // ThreadSanitizer); where such a seek lands depends on how far indexing got.
    for (double t : {20.0, 40.0, 5.0}) ASSERT_TRUE(seekTo(t, FFSeekInfo::Precision::keyframe));
    ASSERT_TRUE(aviIndexerWait([&] { return !indexer->isIndexing(); }));
    const auto index = aviVideoIndex(player->asset);
    EXPECT_EQ(index.entries, kAviFrames);
    EXPECT_EQ(index.keys, 49);  // 0, 1, ... 48 s

    sink->clearRecords();
    ASSERT_TRUE(seekTo(30.2, FFSeekInfo::Precision::frame));
    // The pictures reach the sink from the output's own thread (late on a slow machine).
    runUntil([&] { return !sink->shown().empty() && std::fabs(sink->shown().back().time - 30.2) < 0.001; }, 0, 10);
    auto received = sink->received();
    ASSERT_FALSE(received.empty());
    EXPECT_NEAR(received.front().time, 30.0, 0.001);  // decoding starts at the key frame before
    EXPECT_TRUE(received.front().keyFrame);
    auto shown = sink->shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_NEAR(shown.back().time, 30.2, 0.001);
    EXPECT_NEAR(player->currentTime(), 30.2, 0.001);
}

// A copy of the fixture written in pieces while it is open: the indexer waits for each piece and indexes it.
TEST(AVIIndexerFile, AFileIsFollowedWhileItIsWrittenAndAStopEndsAPause) {
    const auto source = testsupport::fixture("playback/noindex_1220.avi");
    ASSERT_TRUE(std::filesystem::exists(source)) << "missing fixture " << source;
    const std::string bytes = testsupport::readFile(source);
    const auto path = testsupport::makeTempDir("avi") / "growing.avi";
    std::ofstream out(path, std::ios::binary);
    const size_t first = bytes.size() * 4 / 10;
    out.write(bytes.data(), std::streamsize(first));
    out.flush();

    auto asset = FFMovieAsset::make(platform::URL::fileURL(path), nullptr, false);
    ASSERT_TRUE(asset);
    auto indexer = FFAVIIndexer::make(asset);
    indexer->start();
    ASSERT_TRUE(indexer->isIndexing());
    // The first 40 % is indexed, and the indexer then waits for more.
    ASSERT_TRUE(aviIndexerWait([&] { return aviVideoIndex(asset).entries > kAviFrames / 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int partial = aviVideoIndex(asset).entries;
    EXPECT_LT(partial, kAviFrames / 2);
    EXPECT_TRUE(indexer->isIndexing());

    for (size_t at = first; at < bytes.size();) {
        const size_t piece = std::min(bytes.size() - at, bytes.size() / 5);
        // Counted before the piece is written: an indexer quick enough to take the whole piece before this thread
        // counts again would otherwise leave nothing more to wait for, and both sides would wait on each other.
        const int before = aviVideoIndex(asset).entries;
        out.write(bytes.data() + at, std::streamsize(piece));
        out.flush();
        at += piece;
        ASSERT_TRUE(aviIndexerWait([&] { return aviVideoIndex(asset).entries > before || !indexer->isIndexing(); }));
    }
    ASSERT_TRUE(aviIndexerWait([&] { return !indexer->isIndexing(); }));
    EXPECT_EQ(aviVideoIndex(asset).entries, kAviFrames);
    EXPECT_EQ(aviVideoIndex(asset).keys, 49);

    // A second file cut short: the indexer pauses for more, and a stop ends the pause.
    const auto cut = testsupport::makeTempDir("avi") / "cut.avi";
    testsupport::writeFile(cut, bytes.substr(0, bytes.size() / 2));
    auto cutAsset = FFMovieAsset::make(platform::URL::fileURL(cut), nullptr, false);
    ASSERT_TRUE(cutAsset);
    auto waiting = FFAVIIndexer::make(cutAsset);
    waiting->start();
    ASSERT_TRUE(aviIndexerWait([&] { return aviVideoIndex(cutAsset).entries > kAviFrames / 3; }));
    EXPECT_TRUE(waiting->isIndexing());
    waiting->stop();
    EXPECT_FALSE(waiting->isIndexing());
    const int stoppedAt = aviVideoIndex(cutAsset).entries;
    EXPECT_LT(stoppedAt, kAviFrames * 6 / 10);
}

// A file written while it plays, with the header a writer leaves behind in the meantime: the final sizes (a download),
// the RIFF and movie list sizes of the moment the player opened it (a recorder that updates them as it goes), 0 (one
// that fills them in at the end), or a first RIFF list closed at the open with the rest in an extension list. FFmpeg's AVI reader alone stops at what the disk held at the open in the last two;
// through the growing-file byte stream and the indexer, playback runs into the part written later and a seek there
// lands on the frame.
struct AviGrowingCase {
    const char* name;
    enum class Header { final, ofTheMoment, zero, extensionList } header;
};

class AVIIndexerGrowing : public AVIIndexer, public ::testing::WithParamInterface<AviGrowingCase> {
protected:
    bool openPath(const std::filesystem::path& path) {
        auto asset = FFMovieAsset::make(platform::URL::fileURL(path), nullptr, false);
        if (!asset) return false;
        sink = std::make_shared<FFVideoSink>();
        player = FFMoviePlayer::make(asset, sink);
        player->playback->setPlayToEndHandler([this] { ends.fetch_add(1); });
        if (!player->prepare()) return false;
        sink->startDisplay(60);
        return true;
    }
};

uint32_t aviGrowingLE32(const std::string& bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}
void aviGrowingPutLE32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char((value >> (8 * i)) & 0xFF);
}

TEST_P(AVIIndexerGrowing, PlaybackAndSeeksReachThePartWrittenAfterTheOpen) {
    const auto source = testsupport::fixture("playback/noindex_1220.avi");
    ASSERT_TRUE(std::filesystem::exists(source)) << "missing fixture " << source;
    const std::string bytes = testsupport::readFile(source);
    const size_t movi = bytes.find("movi");
    ASSERT_NE(movi, std::string::npos);
    ASSERT_EQ(bytes.compare(movi - 8, 4, "LIST"), 0);
    ASSERT_EQ(aviGrowingLE32(bytes, 4) + 8u, bytes.size());
    // The first chunk boundary past 40 % of the file (about 19.5 s of the 48.8), and the pictures before it.
    size_t first = movi + 4;
    int pictures = 0;
    while (first < bytes.size() * 4 / 10) {
        if (bytes.compare(first, 3, "00d") == 0) ++pictures;
        const uint32_t size = aviGrowingLE32(bytes, first + 4);
        first += 8 + size + (size & 1);
    }
    ASSERT_LT(first, bytes.size());

    // What the writer has written at the end; the player opens its first part.
    std::string full = bytes;
    switch (GetParam().header) {
    case AviGrowingCase::Header::final: break;
    case AviGrowingCase::Header::ofTheMoment:
        aviGrowingPutLE32(full, 4, uint32_t(first - 8));
        aviGrowingPutLE32(full, movi - 4, uint32_t(first - movi));
        break;
    case AviGrowingCase::Header::zero:
        aviGrowingPutLE32(full, 4, 0);
        aviGrowingPutLE32(full, movi - 4, 0);
        break;
    case AviGrowingCase::Header::extensionList: {
        // The first RIFF list closed where the player opens the file; the rest comes in an extension list.
        aviGrowingPutLE32(full, 4, uint32_t(first - 8));
        aviGrowingPutLE32(full, movi - 4, uint32_t(first - movi));
        const std::string rest = bytes.substr(first);
        std::string extension = "RIFF0000AVIXLIST0000movi";
        aviGrowingPutLE32(extension, 4, uint32_t(16 + rest.size()));
        aviGrowingPutLE32(extension, 16, uint32_t(4 + rest.size()));
        full = full.substr(0, first) + extension + rest;
        break;
    }
    }
    const std::string head = full.substr(0, first);
    const std::string& bytesWritten = full;
    const auto path = testsupport::makeTempDir("avi") / "written.avi";
    std::ofstream out(path, std::ios::binary);
    out.write(head.data(), std::streamsize(head.size()));
    out.flush();

    ASSERT_TRUE(openPath(path));
    auto indexer = FFAVIIndexer::make(player->asset);
    player->indexer = indexer;
    indexer->start();
    ASSERT_TRUE(indexer->isIndexing());

    // A seek to the last picture on disk at the open reads to the end of what is there with that picture still held
    // in the decoder (one per decoding thread), and shows it.
    ASSERT_TRUE(aviIndexerWait([&] { return aviVideoIndex(player->asset).entries >= pictures; }));
    const double lastOnDisk = (pictures - 1) / 25.0;
    ASSERT_TRUE(seekTo(lastOnDisk, FFSeekInfo::Precision::frame));
    ASSERT_FALSE(sink->shown().empty());
    EXPECT_NEAR(sink->shown().back().time, lastOnDisk, 0.001);

    // The writer appends the rest in pieces, in whole and in cut chunks, while the player plays.
    std::atomic<bool> written{false};
    std::thread writer([&] {
        for (size_t at = first; at < bytesWritten.size();) {
            const size_t piece = std::min(bytesWritten.size() - at, size_t(15001));
            out.write(bytesWritten.data() + at, std::streamsize(piece));
            out.flush();
            at += piece;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        written = true;
    });
    struct AviWriterJoin {
        std::thread& thread;
        ~AviWriterJoin() {
            if (thread.joinable()) thread.join();
        }
    } joinWriter{writer};

    // Played across the size of the open, without a seek.
    ASSERT_TRUE(aviIndexerWait([&] { return aviVideoIndex(player->asset).entries > 17 * 25; }));
    ASSERT_TRUE(seekTo(17.0, FFSeekInfo::Precision::keyframe));
    player->setRate(1);
    ASSERT_TRUE(runUntil([&] { return player->currentTime() > 21.5; }, 10, 20)) << player->currentTime();
    player->setRate(0);
    ASSERT_TRUE(aviIndexerWait([&] { return written.load(); }));
    ASSERT_TRUE(aviIndexerWait([&] { return aviVideoIndex(player->asset).entries >= 1010; }));

    // A seek into the part written later lands on the frame.
    sink->clearRecords();
    ASSERT_TRUE(seekTo(40.2, FFSeekInfo::Precision::frame));
    runUntil([&] { return !sink->shown().empty() && std::fabs(sink->shown().back().time - 40.2) < 0.001; }, 0, 10);
    auto received = sink->received();
    ASSERT_FALSE(received.empty());
    EXPECT_NEAR(received.front().time, 40.0, 0.001);
    EXPECT_TRUE(received.front().keyFrame);
    auto shown = sink->shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_NEAR(shown.back().time, 40.2, 0.001);
    EXPECT_NEAR(player->currentTime(), 40.2, 0.001);

    // Played on to the end of the whole file.
    player->setRate(1);
    EXPECT_TRUE(runUntil([&] { return ends.load() > 0; }, 12, 30)) << player->currentTime();
    EXPECT_GT(player->currentTime(), 48.0);
    ASSERT_TRUE(aviIndexerWait([&] { return !indexer->isIndexing(); }));
    EXPECT_EQ(aviVideoIndex(player->asset).entries, kAviFrames);
}

INSTANTIATE_TEST_SUITE_P(Headers, AVIIndexerGrowing,
                         ::testing::Values(AviGrowingCase{"final", AviGrowingCase::Header::final},
                                           AviGrowingCase{"ofTheMoment", AviGrowingCase::Header::ofTheMoment},
                                           AviGrowingCase{"zero", AviGrowingCase::Header::zero},
                                           AviGrowingCase{"extensionList", AviGrowingCase::Header::extensionList}),
                         [](const ::testing::TestParamInfo<AviGrowingCase>& info) { return info.param.name; });

TEST(AVIIndexerFile, ANetworkAVIIsNeverIndexed) {
    const auto source = testsupport::fixture("playback/noindex_1220.avi");
    ASSERT_TRUE(std::filesystem::exists(source)) << "missing fixture " << source;
    cachetest::RangeServer server(testsupport::readFile(source), {});
    auto url = platform::URL::make(server.url("movie.avi"));
    ASSERT_TRUE(url);
    auto asset = FFMovieAsset::make(*url, nullptr, false);
    ASSERT_TRUE(asset);
    auto indexer = FFAVIIndexer::make(asset);
    indexer->start();
    EXPECT_TRUE(indexer->needIndexing());
    EXPECT_FALSE(indexer->isIndexing());
    EXPECT_EQ(indexer->addedEntries(), 0);
}

TEST(AVIIndexerFile, AnAVIWithItsIndexIsLeftAlone) {
    const auto dir = testsupport::makeTempDir("avi");
    const auto path = dir / "indexed.avi";
    ASSERT_EQ(testsupport::runCommand("ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "
                                      "testsrc2=size=64x48:rate=25:duration=4 -c:v mpeg4 -g 25 '" +
                                      path.string() + "'"),
              0);
    auto asset = FFMovieAsset::make(platform::URL::fileURL(path), nullptr, false);
    ASSERT_TRUE(asset);
    auto indexer = FFAVIIndexer::make(asset);
    indexer->start();
    EXPECT_FALSE(indexer->needIndexing());
    EXPECT_FALSE(indexer->isIndexing());
}

}  // namespace
