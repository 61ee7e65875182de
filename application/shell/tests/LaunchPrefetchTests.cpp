#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "application/shell/LaunchPrefetch.h"
#include "platform/testsupport/TestSupport.h"

namespace tavren {
namespace {

namespace fs = std::filesystem;

// Only the regular, non-empty local files of a launch are read ahead; a pipe never holds the launch (the test would
// hang), and folders, missing files and URLs are passed over.
TEST(LaunchPrefetch, OnlyRegularLocalFilesAreReadAheadAndNothingBlocks) {
    const fs::path folder = testsupport::makeTempDir("prefetch");
    testsupport::writeFile(folder / "small.mkv", std::string(4096, 'x'));
    testsupport::writeFile(folder / "empty.mkv", "");
    {
        // A large (sparse) file: both of its ends are advised.
        const int fd = ::open((folder / "large.mp4").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(64) << 20), 0);
        ::close(fd);
    }
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    fs::create_directories(folder / "folder.mkv");

    struct PrefetchCase {
        std::vector<std::string> requests;
        size_t advised;
    };
    const PrefetchCase cases[] = {
        {{(folder / "small.mkv").string()}, 1},
        {{(folder / "large.mp4").string()}, 1},
        {{(folder / "empty.mkv").string()}, 0},
        {{(folder / "pipe").string()}, 0},
        {{(folder / "folder.mkv").string()}, 0},
        {{(folder / "missing.mkv").string()}, 0},
        {{"https://example.invalid/movie.mkv", "tavrenpro://open", "movie.mkv", ""}, 0},
        {{(folder / "pipe").string(), (folder / "small.mkv").string(), (folder / "large.mp4").string()}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requests.empty() ? std::string() : c.requests.front());
        EXPECT_EQ(prefetchLaunchFiles(c.requests), c.advised);
    }
}

TEST(LaunchPrefetch, ALaunchWithManyFilesReadsAheadOnlyTheFirstFew) {
    const fs::path folder = testsupport::makeTempDir("prefetch-many");
    std::vector<std::string> requests;
    for (int i = 0; i < 20; ++i) {
        const fs::path file = folder / ("part" + std::to_string(i) + ".mkv");
        testsupport::writeFile(file, "data");
        requests.push_back(file.string());
    }
    EXPECT_EQ(prefetchLaunchFiles(requests), 8u);
    EXPECT_EQ(prefetchLaunchFiles({}), 0u);
}

}  // namespace
}  // namespace tavren
