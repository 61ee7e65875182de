// What the documents keep on disk, in the test's private HOME: per-media states and their access list, the
// migration of the older single file, bookmarks (converted, damaged, pruned), the address history and the
// "InetURLs" names of hostile addresses, and no password anywhere.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "application/document/Addresses.h"
#include "application/document/tests/DocumentTestSupport.h"
#include "application/document/tests/support/MediaStatesTestAccess.h"
#include "application/foundation/MD5.h"
#include "application/foundation/SupportFolders.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"

using namespace tavren;
using namespace tavren::testing;
using platform::PlistValue;
using platform::URL;

namespace {

using tavren::Document;
using defaults::Key;

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a python3 program with arguments (paths made by the test).
int python(const std::string& program, const std::vector<std::string>& args) {
    std::string command = "python3 -c '" + program + "'";
    for (const auto& a : args) command += " '" + a + "'";
    return std::system(command.c_str());
}

class Stores : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        std::error_code ec;
        std::filesystem::remove_all(applicationSupportURL().filePath(), ec);
        std::filesystem::create_directories(applicationSupportURL().filePath());
        MediaStatesTestAccess::resetStates();
        MediaStatesTestAccess::resetBookmarks();
        set(Key::needMigrateMediaStates, PlistValue(true));
    }
    void TearDown() override {
        MediaStatesTestAccess::resetBookmarks();
        MediaStatesTestAccess::resetStates();
        DocumentTest::TearDown();
    }
    static MediaItemPtr item(const std::string& url, std::optional<double> playTime = std::nullopt) {
        auto i = MediaItem::make(*URL::make(url));
        if (playTime) i->setOption(MediaItem::CodingKey::playTime, Time(*playTime));
        return i;
    }
    static std::optional<double> playTime(const MediaItemPtr& i) {
        auto t = i->option<Time>(MediaItem::CodingKey::playTime);
        return t ? std::optional<double>(t->seconds) : std::nullopt;
    }
};

TEST_F(Stores, StateNamesAreUpperCaseMD5InTwoDigitFolders) {
    EXPECT_EQ(md5Hex(""), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(md5Hex("abc"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(MediaStates::stateName(URL::fileURL("/movies/a b.mp4")), md5Hex("/movies/a b.mp4"));
    // Two spellings of a network address share one state.
    EXPECT_EQ(MediaStates::stateName(*URL::make("http://host/a%20b.mp4")), md5Hex("http://host/a b.mp4"));
    EXPECT_EQ(MediaStates::stateName(*URL::make("http://host/%61.mp4")), MediaStates::stateName(*URL::make("http://host/a.mp4")));
    std::string name = MediaStates::stateName(URL::fileURL("/movies/x.mkv"));
    auto path = MediaStates::statePath(name);
    EXPECT_EQ(path.filename(), name);
    EXPECT_EQ(path.parent_path().filename(), name.substr(0, 2));
    EXPECT_EQ(path.parent_path().parent_path().filename(), "MediaStates_");
}

TEST_F(Stores, SavedPlayTimesComeBackAndEachLoadWritesTheAccessListOnce) {
    std::vector<MediaItemPtr> saved;
    for (int i = 0; i < 30; ++i) saved.push_back(item("file:///m/" + std::to_string(i) + ".mp4", i + 0.5));
    MediaStates::saveMediaStates(saved);
    std::vector<MediaItemPtr> loaded;
    for (int i = 0; i < 30; ++i) loaded.push_back(item("file:///m/" + std::to_string(i) + ".mp4"));
    loaded.push_back(item("file:///m/never-saved.mp4", 7));
    size_t writes = MediaStates::accessListWriteCount();
    MediaStates::loadMediaStates(loaded);
    EXPECT_EQ(MediaStates::accessListWriteCount(), writes + 1);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(playTime(loaded[i]), i + 0.5);
    EXPECT_EQ(playTime(loaded.back()), 7);  // no state: untouched
    auto text = readAll(supportFolderURLs().mediaAccess.filePath());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 29);
    EXPECT_NE(text.back(), '\n');

    // A state without a play time removes the item's; with restoring off the items keep theirs.
    MediaStates::saveMediaStates({item("file:///m/0.mp4")});
    auto again = item("file:///m/0.mp4", 99);
    set(Key::restoresLastPlayTime, PlistValue(false));
    MediaStates::loadMediaStates({again});
    EXPECT_EQ(playTime(again), 99);
    set(Key::restoresLastPlayTime, PlistValue(true));
    MediaStates::loadMediaStates({again});
    EXPECT_FALSE(playTime(again));
}

// A state file that is no regular file (linked to /dev/zero, a FIFO) or is far too large is refused at once, in
// words: the load neither waits nor grows, and the item keeps what it had.
TEST_F(Stores, AStateFileThatIsNoRegularFileIsRefusedInWords) {
    namespace fs = std::filesystem;
    struct Case {
        const char* url;
        std::function<void(const fs::path&)> make;
        const char* words;
    };
    const std::vector<Case> cases{
        {"file:///m/zero.mp4", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file"},
        {"file:///m/fifo.mp4", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        {"file:///m/huge.mp4", [](const fs::path& p) {
             std::ofstream(p).close();
             fs::resize_file(p, 64ull * 1024 * 1024);
         }, "too large to be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto path = MediaStates::statePath(MediaStates::stateName(*URL::make(c.url)));
        fs::create_directories(path.parent_path());
        fs::remove(path);
        c.make(path);
        auto loaded = item(c.url, 5);
        ::testing::internal::CaptureStderr();
        auto done = std::async(std::launch::async, [&] { MediaStates::loadMediaStates({loaded}); });
        const bool finished = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!finished) {  // lets the read waiting on the FIFO end
            const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            done.wait();
        }
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(finished) << "the load waited on the file";
        EXPECT_NE(said.find(c.words), std::string::npos) << said;
        EXPECT_EQ(playTime(loaded), 5);
        fs::remove(path);
    }
}

TEST_F(Stores, TheNameBeyondTheMaximumEvictsTheOldestAndDeletesItsState) {
    std::string names;
    for (size_t i = 0; i < MediaStates::kMaximumAccessNames; ++i) {
        if (i) names += '\n';
        names += md5Hex("name " + std::to_string(i));
    }
    platform::writeFileAtomically(supportFolderURLs().mediaAccess.filePath(), names);
    std::string oldest = md5Hex("name 0");
    auto oldestPath = MediaStates::statePath(oldest);
    std::filesystem::create_directories(oldestPath.parent_path());
    std::ofstream(oldestPath) << "state";
    MediaStatesTestAccess::resetStates();

    MediaStates::touchMediaState(md5Hex("name 1"));  // present: nothing moves
    EXPECT_TRUE(std::filesystem::exists(oldestPath));
    MediaStates::touchMediaState(md5Hex("newcomer"));
    EXPECT_FALSE(std::filesystem::exists(oldestPath));
    auto list = MediaStates::accessList();
    ASSERT_EQ(list.size(), MediaStates::kMaximumAccessNames);
    EXPECT_EQ(list.front(), md5Hex("name 1"));
    EXPECT_EQ(list.back(), md5Hex("newcomer"));
    auto text = readAll(supportFolderURLs().mediaAccess.filePath());
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), MediaStates::kMaximumAccessNames - 1);
}

TEST_F(Stores, MigrationFromTheOlderFileStopsAtTheMaximum) {
    // The older file as another program writes it.
    auto old = supportFolderURLs().mediaStates.filePath();
    ASSERT_EQ(python("import plistlib,sys\n"
                     "items=[{\"resources\":[{\"url\":{\"relative\":\"file:///old/%d.mp4\"%i}}],"
                     "\"playTime\":{\"seconds\":float(i)}} for i in range(20)]\n"
                     "open(sys.argv[1],\"wb\").write(plistlib.dumps(items,fmt=plistlib.FMT_BINARY))",
                     {old.string()}),
              0);
    // The access list is 10 names short of the maximum; one of them is an old item's.
    std::string names = MediaStates::stateName(*URL::make("file:///old/3.mp4"));
    for (size_t i = 1; i < MediaStates::kMaximumAccessNames - 10; ++i) names += "\n" + md5Hex("n" + std::to_string(i));
    platform::writeFileAtomically(supportFolderURLs().mediaAccess.filePath(), names);
    MediaStatesTestAccess::resetStates();

    // Before the migration, loading falls back to the older file.
    auto early = item("file:///old/15.mp4");
    MediaStates::loadMediaStates({early});
    EXPECT_EQ(playTime(early), 15);

    MediaStates::migrateMediaStates();
    auto list = MediaStates::accessList();
    EXPECT_EQ(list.size(), MediaStates::kMaximumAccessNames);
    EXPECT_FALSE(platform::UserDefaults::standard()->boolValue(defaults::storedName(Key::needMigrateMediaStates)));
    // Recorded names are not migrated again; items past the maximum are not migrated at all.
    EXPECT_FALSE(std::filesystem::exists(MediaStates::statePath(MediaStates::stateName(*URL::make("file:///old/3.mp4")))));
    EXPECT_TRUE(std::filesystem::exists(MediaStates::statePath(MediaStates::stateName(*URL::make("file:///old/0.mp4")))));
    EXPECT_FALSE(std::filesystem::exists(MediaStates::statePath(MediaStates::stateName(*URL::make("file:///old/19.mp4")))));
    auto late = item("file:///old/19.mp4");
    MediaStates::loadMediaStates({late});
    EXPECT_FALSE(playTime(late));  // the older file is never read again
}

TEST_F(Stores, OldBookmarksAreConvertedAndOnlyFilesKnownToBeGoneArePruned) {
    auto home = applicationSupportURL().filePath();
    auto existing = home / "kept.mp4";
    std::ofstream(existing) << "x";
    auto gone = home / "gone.mp4";                        // its folder exists: it is gone
    std::string unmounted = "/media/not-mounted-here/far.mp4";  // its folder is missing: kept
    ASSERT_EQ(python("import plistlib,sys\n"
                     "d={sys.argv[2]:[{\"time\":1.5,\"name\":\"one\"},{\"bad\":1},{\"time\":3,\"name\":\"three\"}],"
                     "sys.argv[3]:[{\"time\":2.0,\"name\":\"g\"}],sys.argv[4]:[{\"time\":4.0,\"name\":\"u\"}],"
                     "\"/skipped\":\"not a list\"}\n"
                     "open(sys.argv[1],\"wb\").write(plistlib.dumps(d))",
                     {(home / "Bookmarks.plist").string(), existing.string(), gone.string(), unmounted}),
              0);
    auto marks = MediaBookmarks::mediaBookmarks(URL::fileURL(existing));
    ASSERT_TRUE(marks);
    EXPECT_EQ(*marks, (std::vector<Chapter>{{Time(1.5), "one"}, {Time(3), "three"}}));
    EXPECT_TRUE(std::filesystem::exists(supportFolderURLs().bookmarks.filePath()));
    MediaBookmarks::waitForPruning();
    EXPECT_FALSE(MediaBookmarks::mediaBookmarks(URL::fileURL(gone)));
    EXPECT_TRUE(MediaBookmarks::mediaBookmarks(URL::fileURL(unmounted)));

    // Setting an empty list removes the record from the file.
    MediaBookmarks::setMediaBookmarks({}, URL::fileURL(existing));
    MediaStatesTestAccess::resetBookmarks();
    EXPECT_FALSE(MediaBookmarks::mediaBookmarks(URL::fileURL(existing)));
    EXPECT_TRUE(MediaBookmarks::mediaBookmarks(URL::fileURL(unmounted)));
}

TEST_F(Stores, ADamagedBookmarksFileIsMovedAsideBeforeItIsWrittenOver) {
    auto path = supportFolderURLs().bookmarks.filePath();
    std::ofstream(path) << "bplist00 this is not a property list";
    auto url = *URL::make("http://host/show.mp4");
    EXPECT_FALSE(MediaBookmarks::mediaBookmarks(url));
    MediaBookmarks::setMediaBookmarks({{Time(10), "intro"}}, url);
    auto aside = MediaBookmarks::movedAsidePath();
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(readAll(aside), "bplist00 this is not a property list");
    MediaStatesTestAccess::resetBookmarks();
    EXPECT_EQ(MediaBookmarks::mediaBookmarks(url), (std::vector<Chapter>{{Time(10), "intro"}}));
}

TEST_F(Stores, HostileAddressesStayInsideTheInetURLsFolder) {
    auto controller = DocumentController::shared();
    auto folder = supportFolderURLs().inetURLs.filePath();
    std::vector<std::string> addresses = {"http://host/..", "http://host/%00%01x", "http://host/%2E%2E",
                                          "http://host/" + std::string(300, 'a'), "tavren-internal://..",
                                          "http://%2F..%2F..%2Fescape/"};
    for (const auto& a : addresses) {
        auto url = URL::make(a);
        ASSERT_TRUE(url) << a;
        controller->noteNewRecentDocumentURL(*url);
        auto file = inetURLFilePath(folder, *url);
        ASSERT_TRUE(file) << a;
        EXPECT_EQ(file->parent_path(), folder) << a;
        EXPECT_LE(file->filename().string().size(), 255u) << a;
        EXPECT_TRUE(std::filesystem::exists(*file)) << a;
        EXPECT_EQ(DocumentController::inetURLFileContents(*file), url) << a;
    }
    // ".." and "%2E%2E" show alike and share one file.
    const size_t distinct = addresses.size() - 1;
    size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(applicationSupportURL().filePath())) {
        if (!e.is_regular_file() || e.path().filename() == "RecentDocuments") continue;
        EXPECT_EQ(e.path().parent_path(), folder) << e.path();
        ++files;
    }
    EXPECT_EQ(files, distinct);
    EXPECT_EQ(controller->recentDocumentURLs().size(), distinct);
    // Files no recent entry names are pruned at launch.
    std::ofstream(folder / "stray") << "x";
    controller->removeUnusedInetURLFiles();
    EXPECT_FALSE(std::filesystem::exists(folder / "stray"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()),
              static_cast<long>(distinct));
}

TEST_F(Stores, NoPasswordReachesAnyFile) {
    auto url = *URL::make("ftp://me:s3cr3tpw@files.example/show/episode.mkv");
    EXPECT_EQ(urlWithoutPassword(url).absoluteString(), "ftp://me@files.example/show/episode.mkv");
    EXPECT_EQ(addressWithoutPassword("http://a:b@h:8080/x?y=1"), "http://a@h:8080/x?y=1");
    EXPECT_EQ(addressWithoutPassword("http://h/x@y:z"), "http://h/x@y:z");
    DocumentController::shared()->noteNewRecentDocumentURL(url);
    appendInetHistory(url);
    MediaStates::saveMediaStates({MediaItem::make(url)});
    MediaBookmarks::setMediaBookmarks({{Time(1), "b"}}, urlWithoutPassword(url));
    EXPECT_EQ(readInetHistories(), std::vector<std::string>{"ftp://me@files.example/show/episode.mkv"});
    size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(applicationSupportURL().filePath())) {
        EXPECT_EQ(e.path().string().find("s3cr3tpw"), std::string::npos);
        if (!e.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(readAll(e.path()).find("s3cr3tpw"), std::string::npos) << e.path();
    }
    EXPECT_GE(files, 4u);
}

TEST_F(Stores, HistoryAppendsFromTwoThreadsAllLand) {
    auto run = [](int base) {
        for (int i = 0; i < 40; ++i) appendInetHistory(*URL::make("http://host/" + std::to_string(base + i)));
    };
    std::thread a(run, 0);
    std::thread b(run, 1000);
    a.join();
    b.join();
    auto list = readInetHistories();
    EXPECT_EQ(list.size(), 80u);
    appendInetHistory(*URL::make("http://host/5"));
    appendInetHistory(URL::fileURL("/local/file.mp4"));
    EXPECT_EQ(readInetHistories().size(), 80u);
    // A damaged file reads as empty and the next append starts it again.
    std::ofstream(supportFolderURLs().inetHistories.filePath()) << "garbage";
    appendInetHistory(*URL::make("http://host/again"));
    EXPECT_EQ(readInetHistories(), std::vector<std::string>{"http://host/again"});
}

}  // namespace
