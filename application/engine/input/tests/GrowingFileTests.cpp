// The byte stream of local AVI files: a file written to lately reports a size beyond any file until FFmpeg has read
// the header (an older one its own size throughout), reads stop at the readable end and go on when it moves, bad
// seeks are refused, and nothing but a regular file is opened (a FIFO named like a movie never blocks the open).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "application/engine/input/FFGrowingFile.h"
#include "platform/testsupport/TestSupport.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace tavren;

namespace {

std::string growingFileBytes(size_t size) {
    std::string bytes("RIFF\x10\0\0\0AVI LIST", 16);
    bytes.resize(size);
    for (size_t i = 16; i < size; ++i) bytes[i] = char(i * 7);
    return bytes;
}

TEST(GrowingFile, TheSizeIsHiddenUntilTheHeaderIsReadAndReadsStopAtTheReadableEnd) {
    const auto path = testsupport::makeTempDir("growing") / "movie.avi";
    const std::string bytes = growingFileBytes(100000);
    testsupport::writeFile(path, bytes);
    ASSERT_TRUE(FFGrowingFile::isAVIFile(path.string()));
    auto file = FFGrowingFile::open(path.string());
    ASSERT_TRUE(file);
    auto io = file->makeIOContext();
    ASSERT_TRUE(io);
    AVIOContext* pb = io->avIOContext();

    ASSERT_TRUE(file->mayGrow());
    EXPECT_EQ(avio_size(pb), FFGrowingFile::kAssumedSize);  // FFmpeg's AVI reader then bounds no chunk by the size
    auto hook = file->headerReadHook();
    const auto callbacks = hook(pb);
    EXPECT_EQ(callbacks.first, pb->read_packet);
    EXPECT_EQ(callbacks.second, pb->seek);
    EXPECT_TRUE(file->sizeRevealed());
    EXPECT_EQ(avio_size(pb), 100000);

    // Reads end at the readable end (a clean end of file), and go on after it moves and the end-of-file is cleared.
    file->setReadableEnd(40000);
    ASSERT_EQ(avio_seek(pb, 39990, SEEK_SET), 39990);
    uint8_t buffer[64];
    EXPECT_EQ(avio_read(pb, buffer, sizeof buffer), 10);
    EXPECT_EQ(std::memcmp(buffer, bytes.data() + 39990, 10), 0);
    EXPECT_TRUE(avio_feof(pb));
    file->setReadableEnd(FFGrowingFile::unlimited());
    pb->eof_reached = 0;
    EXPECT_EQ(avio_read(pb, buffer, sizeof buffer), int(sizeof buffer));
    EXPECT_EQ(std::memcmp(buffer, bytes.data() + 40000, sizeof buffer), 0);

    // The file grows: the next reads and the size see the new bytes.
    const std::string more(5000, 'x');
    {
        FILE* f = std::fopen(path.c_str(), "ab");
        ASSERT_TRUE(f);
        std::fwrite(more.data(), 1, more.size(), f);
        std::fclose(f);
    }
    EXPECT_EQ(avio_size(pb), 105000);
    ASSERT_EQ(avio_seek(pb, 104990, SEEK_SET), 104990);
    EXPECT_EQ(avio_read(pb, buffer, sizeof buffer), 10);
}

TEST(GrowingFile, AFileLeftAloneForTenMinutesReportsItsOwnSizeThroughout) {
    const auto path = testsupport::makeTempDir("growing") / "old.avi";
    testsupport::writeFile(path, growingFileBytes(5000));
    struct Case {
        int ageSeconds;
        bool mayGrow;
    } cases[] = {{0, true}, {599 - 5, true}, {601 + 5, false}, {86400, false}};
    for (const auto& c : cases) {
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() -
                                                   std::chrono::seconds(c.ageSeconds));
        auto file = FFGrowingFile::open(path.string());
        ASSERT_TRUE(file);
        EXPECT_EQ(file->mayGrow(), c.mayGrow) << c.ageSeconds;
        auto io = file->makeIOContext();
        ASSERT_TRUE(io);
        EXPECT_EQ(avio_size(io->avIOContext()), c.mayGrow ? FFGrowingFile::kAssumedSize : 5000) << c.ageSeconds;
    }
}

TEST(GrowingFile, BadSeeksAndOtherFilesAreRefused) {
    const auto dir = testsupport::makeTempDir("growing");
    const auto path = dir / "movie.avi";
    testsupport::writeFile(path, growingFileBytes(1000));
    auto file = FFGrowingFile::open(path.string());
    ASSERT_TRUE(file);
    auto io = file->makeIOContext();
    ASSERT_TRUE(io);
    struct Case {
        int64_t offset;
        int whence;
        bool accepted;
    } cases[] = {{-1, SEEK_SET, false}, {10, SEEK_SET, true}, {-11, SEEK_CUR, false}, {INT64_MAX, SEEK_CUR, false},
                 {5, 42, false},        {0, SEEK_SET, true}};
    AVIOContext* pb = io->avIOContext();
    for (const auto& c : cases)
        EXPECT_EQ(pb->seek(pb->opaque, c.offset, c.whence) >= 0, c.accepted) << c.offset << " " << c.whence;

    // Not an AVI file, no file, a FIFO, a folder.
    testsupport::writeFile(dir / "movie.mkv", std::string("\x1A\x45\xDF\xA3 not a RIFF file", 20));
    const auto fifo = dir / "pipe.avi";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& other : {dir / "movie.mkv", dir / "missing.avi", fifo, dir}) {
        EXPECT_FALSE(FFGrowingFile::isAVIFile(other.string())) << other;
        if (other != dir / "movie.mkv") { EXPECT_FALSE(FFGrowingFile::open(other.string())) << other; }
    }
}

}  // namespace
