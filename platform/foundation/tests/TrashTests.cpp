// The desktop's Trash in the test's private home: names that never collide, the info file of each trashed item,
// links moved as links, escaped paths, a trash at the top of another file system, and nothing left behind on failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/foundation/FileManager.h"
#include "platform/testsupport/TestSupport.h"

namespace fs = std::filesystem;
using platform::FileManager;

namespace {

std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Trash : public ::testing::Test {
protected:
    void SetUp() override {
        folder = testsupport::makeTempDir("trash");
        const char* data = std::getenv("XDG_DATA_HOME");
        ASSERT_TRUE(data) << "the test program gives every test a private XDG_DATA_HOME";
        home = fs::path(data) / "Trash";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    fs::path make(const std::string& name, const std::string& text = "x") {
        std::ofstream(folder / name) << text;
        return folder / name;
    }
    fs::path folder;
    fs::path home;
};

TEST_F(Trash, TwoItemsOfTheSameNameBothKeepTheirInfo) {
    auto first = FileManager::defaultManager().trashItem(make("Clip 100%.mkv", "one"));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, home / "files" / "Clip 100%.mkv");
    auto second = FileManager::defaultManager().trashItem(make("Clip 100%.mkv", "two"));
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, home / "files" / "Clip 100%.2.mkv");
    EXPECT_EQ(read(*first), "one");
    EXPECT_EQ(read(*second), "two");
    const std::string info = read(home / "info" / "Clip 100%.2.mkv.trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + folder.string() + "/Clip%20100%25.mkv\nDeletionDate=", 0), 0u) << info;
    // DeletionDate=YYYY-MM-DDThh:mm:ss
    auto date = info.substr(info.find("DeletionDate=") + 13);
    EXPECT_EQ(date.size(), 20u) << date;
    EXPECT_EQ(date[10], 'T');
    EXPECT_FALSE(fs::exists(folder / "Clip 100%.mkv"));
    struct stat st {};
    ASSERT_EQ(::stat(home.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Trash, ALinkIsMovedAsALink) {
    auto target = make("target.mkv");
    fs::create_symlink(target, folder / "link.mkv");
    auto place = FileManager::defaultManager().trashItem(folder / "link.mkv");
    ASSERT_TRUE(place);
    EXPECT_TRUE(fs::is_symlink(*place));
    EXPECT_TRUE(fs::exists(target));
}

TEST_F(Trash, AMissingItemLeavesNoInfoBehind) {
    std::error_code ec;
    EXPECT_FALSE(FileManager::defaultManager().trashItem(folder / "nothing.mkv", &ec));
    EXPECT_TRUE(ec);
    EXPECT_FALSE(fs::exists(home / "info" / "nothing.mkv.trashinfo"));
    EXPECT_FALSE(FileManager::defaultManager().trashItem("", &ec));
    EXPECT_FALSE(FileManager::defaultManager().trashItem(home, &ec));  // never the Trash itself
}

TEST_F(Trash, AnotherFileSystemUsesTheTrashAtItsTop) {
    // /dev/shm is a separate file system on Linux; its top takes a ".Trash-<uid>" folder.
    const fs::path shm = "/dev/shm";
    struct stat a {}, b {};
    ASSERT_EQ(::stat(shm.c_str(), &a), 0) << "no /dev/shm";
    ASSERT_EQ(::stat(home.parent_path().c_str(), &b), 0);
    ASSERT_NE(a.st_dev, b.st_dev) << "/dev/shm is on the home's file system here";
    const fs::path file = shm / ("tavren-trash-" + std::to_string(::getpid()) + ".mkv");
    std::ofstream(file) << "x";
    auto place = FileManager::defaultManager().trashItem(file);
    ASSERT_TRUE(place);
    const fs::path top = shm / (".Trash-" + std::to_string(::getuid()));
    EXPECT_EQ(place->parent_path(), top / "files");
    const std::string info = read(top / "info" / (file.filename().string() + ".trashinfo"));
    // Paths in a top-level trash are relative to the top.
    EXPECT_NE(info.find("\nPath=" + file.filename().string() + "\n"), std::string::npos) << info;
    std::error_code ec;
    fs::remove(*place, ec);
    fs::remove(top / "info" / (file.filename().string() + ".trashinfo"), ec);
    for (const char* sub : {"files", "info", ""}) fs::remove(top / sub, ec);  // only when empty
}

}  // namespace
