// Deleting media files from a document on the fake back end: the file goes to the Trash of the test's private home
// (files/ and its .trashinfo), the next item opens; under repeat one the deleted file is not opened again; Option
// removes it for good; a file that cannot go stays in the playlist and the error is shown.
#include <fstream>
#include <sstream>

#include "application/document/tests/DocumentTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;
using namespace tavren::testing;
using platform::DispatchQueue;
using platform::PlistValue;
using platform::URL;

namespace {

using tavren::Document;
using defaults::Key;
namespace fs = std::filesystem;

// Fixture for deleting the files behind playlist items. Fill creates real files and matching
// items, play opens one on the fake back end, and the tests then delete through the document and
// compare the disk, the Trash, the playlist and the media last opened. Trashing finishes while the
// main queue runs, so those tests wait with run before checking. Alerts are caught by a hook,
// which makes a refused deletion visible without a window.
class DeleteMedia : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        set(Key::autoPlay, PlistValue(false));
        folder = testsupport::makeTempDir("delete-media");
        trash = platform::FileManager::defaultManager().directory(platform::SearchPathDirectory::applicationSupport)
                    .parent_path() / "Trash";
        // The Trash lies in XDG_DATA_HOME when that is set, so the variable overrides the folder
        // derived above. The null check matters because a path cannot be built from a null
        // pointer.
        if (const char* data = std::getenv("XDG_DATA_HOME")) trash = fs::path(data) / "Trash";
        // Keeps only the first text of each alert. The lambda holds this, so it may run only while
        // the fixture is alive.
        hooks.showAlert = [this](const std::string& m, const std::string&, const std::shared_ptr<platform::Window>&) { alerts.push_back(m); };
        setDocumentHooks(hooks);
        document = Document::make();
        document->makeWindowControllers();
    }
    void TearDown() override {
        // The document is closed and released before the base teardown and before its files
        // disappear.
        if (document) document->close();
        document.reset();
        // The settings go back to their registered defaults for the tests that follow in this process.
        platform::UserDefaults::standard()->removeObject(defaults::storedName(Key::autoPlay));
        DocumentTest::TearDown();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    void fill(const std::vector<std::string>& files) {
        std::vector<MediaItemPtr> items;
        for (const auto& f : files) {
            // The files must really exist, because deletion acts on the disk and not just on the
            // playlist.
            writeText(folder / f, "media " + f);
            items.push_back(MediaItem::make(URL::fileURL(folder / f)));
        }
        document->playlist()->append(items, nullptr);
    }
    void play(size_t index) {
        // The index counts in arrangedItems, the order of play, and not in items.
        document->playlist()->sequencer()->setCurrentItem(document->playlist()->arrangedItems()[index]);
        document->openMedia(Document::MediaOpenType::normal);
        // A failed ASSERT in a helper leaves only the helper; the calling test goes on.
        ASSERT_TRUE(run([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
    }
    bool run(const std::function<bool()>& predicate) { return DispatchQueue::runMainUntil(predicate, 30); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& i : document->playlist()->items()) out.push_back(i->url().lastPathComponent());
        return out;
    }
    std::string currentName() const {
        auto c = document->playlist()->currentItem();
        return c ? c->url().lastPathComponent() : "";
    }
    // Taken from the media the fake back end received last, so tests can tell an item that merely
    // became current from one that was really opened.
    std::string openedName() const { return backEnds.lastMedia ? backEnds.lastMedia->url().lastPathComponent() : ""; }

    FakeBackEnds backEnds;
    fs::path folder;
    fs::path trash;
    DocumentHooks hooks;
    std::vector<std::string> alerts;
    std::shared_ptr<Document> document;
};

TEST_F(DeleteMedia, ThePlayingFileGoesToTheTrashAndTheNextItemOpens) {
    fill({"a.mkv", "b.mkv", "c.mkv"});
    writeText(folder / "a.srt", "1\n");
    document->playlist()->items()[0]->addResource(URL::fileURL(folder / "a.srt"));
    play(0);
    const int opens = document->openRequestCount();
    EXPECT_TRUE(document->perform("deleteFile:", nullptr));
    // The shrinking of the playlist is awaited first: the state is still readyToPlay from play(0),
    // so waiting for that alone could succeed before anything was deleted.
    ASSERT_TRUE(run([&] { return document->playlist()->items().size() == 2; }));
    ASSERT_TRUE(run([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
    EXPECT_EQ(names(), (std::vector<std::string>{"b.mkv", "c.mkv"}));
    EXPECT_EQ(currentName(), "b.mkv");
    EXPECT_EQ(openedName(), "b.mkv");
    EXPECT_GT(document->openRequestCount(), opens);
    EXPECT_FALSE(fs::exists(folder / "a.mkv"));
    EXPECT_TRUE(fs::exists(folder / "a.srt"));  // external files are not touched
    // In the Trash: the file, and its info naming where it came from.
    ASSERT_TRUE(fs::exists(trash / "files" / "a.mkv")) << trash;
    std::ifstream in(trash / "info" / "a.mkv.trashinfo");
    std::stringstream info;
    info << in.rdbuf();
    // Only the start of the text is compared, since the date differs on every run; rfind from
    // position 0 returns 0 just when the text begins with this prefix.
    EXPECT_EQ(info.str().rfind("[Trash Info]\nPath=" + (folder / "a.mkv").string() + "\nDeletionDate=", 0), 0u)
        << info.str();
    EXPECT_TRUE(alerts.empty());
}

// One row of the table: the files to create, the index of the one being played and deleted, the
// repeat mode, and the names and current item expected afterwards.
struct RepeatCase {
    std::string name;
    std::vector<std::string> files;
    size_t playing;
    Playlist::RepeatMode repeat;
    std::vector<std::string> left;
    std::string current;  // "" none
};

class DeleteUnderRepeat : public DeleteMedia, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(DeleteUnderRepeat, TheDeletedFileIsNeverOpenedAgain) {
    const auto& c = GetParam();
    fill(c.files);
    document->playlist()->setRepeatMode(c.repeat);
    play(c.playing);
    const std::string deleted = c.files[c.playing];
    document->deleteItemFiles({document->playlist()->currentItem()}, false);
    ASSERT_TRUE(run([&] { return document->playlist()->items().size() == c.left.size(); }));
    // The result is not asserted. Where no item follows, the state need not be opening and the
    // predicate can hold at once; otherwise this lets the next open finish.
    run([&] { return document->mediaState() != Document::MediaState::opening; });
    EXPECT_EQ(names(), c.left);
    EXPECT_EQ(currentName(), c.current);
    EXPECT_FALSE(fs::exists(folder / deleted));
    if (c.current.empty()) {
        EXPECT_FALSE(document->hasMedia());
    } else {
        EXPECT_EQ(openedName(), c.current);
    }
}

// In repeatOne, b.mkv at index 1 is deleted and c.mkv opens, although the mode would otherwise
// play b.mkv again. On the last item, repeat one and off end with nothing open, while repeat all
// wraps to a.mkv. With a single file even repeat all has nothing to wrap to.
INSTANTIATE_TEST_SUITE_P(
    Table, DeleteUnderRepeat,
    ::testing::Values(RepeatCase{"repeatOne", {"a.mkv", "b.mkv", "c.mkv"}, 1, Playlist::RepeatMode::one,
                                 {"a.mkv", "c.mkv"}, "c.mkv"},
                      RepeatCase{"repeatOneOnTheLast", {"a.mkv", "b.mkv"}, 1, Playlist::RepeatMode::one, {"a.mkv"}, ""},
                      RepeatCase{"repeatAllAlone", {"a.mkv"}, 0, Playlist::RepeatMode::all, {}, ""},
                      RepeatCase{"repeatAllWraps", {"a.mkv", "b.mkv"}, 1, Playlist::RepeatMode::all, {"a.mkv"},
                                 "a.mkv"},
                      RepeatCase{"lastWithRepeatOff", {"a.mkv", "b.mkv"}, 1, Playlist::RepeatMode::off, {"a.mkv"}, ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(DeleteMedia, OptionRemovesTheFileForGood) {
    fill({"a.mkv", "b.mkv"});
    play(0);
    // Counts the entries, with 0 for a missing folder, because directory_iterator throws on one.
    // Comparing counts is more reliable than looking for a.mkv, which another test may have put in
    // the Trash.
    const auto before = fs::exists(trash / "files") ? std::distance(fs::directory_iterator(trash / "files"), {}) : 0;
    document->deleteItemFiles({document->playlist()->currentItem()}, true);
    // Removal completes before the call returns.
    EXPECT_EQ(names(), std::vector<std::string>{"b.mkv"});
    EXPECT_FALSE(fs::exists(folder / "a.mkv"));
    const auto after = fs::exists(trash / "files") ? std::distance(fs::directory_iterator(trash / "files"), {}) : 0;
    EXPECT_EQ(after, before);
    ASSERT_TRUE(run([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
    EXPECT_EQ(openedName(), "b.mkv");
}

TEST_F(DeleteMedia, AFileThatCannotGoStaysAndTheErrorIsShown) {
    fill({"a.mkv", "b.mkv"});
    fs::remove(folder / "b.mkv");  // gone behind the player's back: the Trash cannot take it
    // The item is kept so that the second attempt, for good, acts on the same one after the Trash
    // has refused it.
    auto b = document->playlist()->items()[1];
    document->deleteItemFiles({b}, false);
    ASSERT_TRUE(run([&] { return !alerts.empty(); }));
    // The failed item keeps its place, so the playlist still lists a file that no longer exists.
    EXPECT_EQ(names(), (std::vector<std::string>{"a.mkv", "b.mkv"}));
    alerts.clear();
    document->deleteItemFiles({b}, true);  // removing what is not there is no error for good removal
    EXPECT_EQ(names(), std::vector<std::string>{"a.mkv"});
}

TEST_F(DeleteMedia, AnItemThatIsNotPlayingLeavesThePlaylistAlone) {
    fill({"a.mkv", "b.mkv", "c.mkv"});
    play(0);
    const int opens = document->openRequestCount();
    document->deleteItemFiles({document->playlist()->items()[2]}, false);
    // The deleted item itself does leave the playlist. What must stay as it was is playback: the
    // current item, the open media and the number of open requests.
    ASSERT_TRUE(run([&] { return document->playlist()->items().size() == 2; }));
    EXPECT_EQ(currentName(), "a.mkv");
    EXPECT_TRUE(document->hasMedia());
    EXPECT_EQ(document->openRequestCount(), opens);
}

}  // namespace
