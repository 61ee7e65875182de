// The temporary file a download is written to before it replaces the destination.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/testsupport/TestSupport.h"
#include "server-framework/transfer/AtomicFile.h"

using farshore::detail::AtomicFile;
namespace fs = std::filesystem;

// Links planted at every name the temporary file could once have (its name was the destination, the process number
// and a counter) must catch nothing: the bytes go to a file made afresh, and the files linked to stay as they were.
TEST(DownloadTemporaryFile, IsNeverOpenedThroughAPlantedLink) {
    fs::path dir = testsupport::makeTempDir("download-folder");
    fs::path victim = testsupport::makeTempDir("elsewhere") / "precious";
    testsupport::writeFile(victim, "precious contents");
    fs::path destination = dir / "movie.mkv";
    for (int counter = 0; counter < 4096; ++counter)
        fs::create_symlink(victim, dir / ("movie.mkv.part-" + std::to_string(getpid()) + "-" + std::to_string(counter)));
    size_t planted = 4096;

    for (int round = 0; round < 3; ++round) {
        AtomicFile output(destination);
        ASSERT_TRUE(output.isOpen()) << output.error();
        struct stat st {};
        ASSERT_EQ(fstat(output.fd(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);  // made afresh, not an existing file
        ASSERT_TRUE(output.write("downloaded", 10));
        ASSERT_TRUE(output.commit()) << output.error();
    }
    EXPECT_EQ(testsupport::readFile(victim), "precious contents");
    EXPECT_EQ(testsupport::readFile(destination), "downloaded");
    EXPECT_FALSE(fs::is_symlink(destination));
    // Nothing left beside the destination but the planted links.
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator())), planted + 1);
}

TEST(DownloadTemporaryFile, NamesAreNotGuessableAndAFailedWriteLeavesNothing) {
    fs::path dir = testsupport::makeTempDir("download-names");
    fs::path destination = dir / "a.bin";
    testsupport::writeFile(destination, "old");
    {
        AtomicFile first(destination);
        AtomicFile second(destination);
        ASSERT_TRUE(first.isOpen() && second.isOpen());
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        ASSERT_EQ(names.size(), 3u);
        for (const auto& name : names) {
            if (name == "a.bin") continue;
            EXPECT_EQ(name.find(std::to_string(getpid())), std::string::npos) << name;
            EXPECT_GE(name.size(), std::string("a.bin.part-").size() + 12) << name;
        }
        ASSERT_TRUE(first.write("partial", 7));
        // Neither is committed.
    }
    EXPECT_EQ(testsupport::readFile(destination), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    AtomicFile nowhere(dir / "missing-folder" / "x");
    EXPECT_FALSE(nowhere.isOpen());
    EXPECT_FALSE(nowhere.error().empty());
}
