/*
 * Tests the list of saved playlists as a mirror of a folder on disk: loading, renaming and
 * removing change files, then the list, then the menu. The results arrive later through the main
 * queue, so a test starts an operation, calls settle() with the total number of change
 * notifications expected so far, and then looks at names, menu and files. Failures show up as
 * alerts, which a scripted presenter records instead of displaying.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>

#include "ShellTestSupport.h"
#include "application/foundation/Localization.h"
#include "application/foundation/SupportFolders.h"
#include "application/playlist/MediaItem.h"
#include "application/playlist/Playlist.h"
#include "application/shell/Application.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Panels.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/testsupport/TestSupport.h"

namespace tavren {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class SavedPlaylistsTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::DispatchQueue::drainMain();
        folder = supportFolderURLs().playlists.path();
        // Tests start without the folder itself, not just with an empty one; the first test relies
        // on that.
        fs::remove_all(folder);
        documents = std::make_shared<shelltests::FakeDocuments>();
        app = Application::make(documents);
        menu = platform::Menu::make("Playlists");
        app->setPlaylistsMenu(menu);
        presenter = std::make_shared<platform::ScriptedPanelPresenter>();
        platform::PanelPresenter::set(presenter);
        token = platform::NotificationCenter::defaultCenter().addObserver(
            Application::playlistsDidChangeNotification, nullptr, [this](const platform::Notification&) { ++posts; });
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        platform::PanelPresenter::set(nullptr);
        // The rename test takes write permission away from the folder. Without this, the next
        // SetUp could not delete what is in it.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    }
    // Writes the file behind the application's back, so it is not listed until loadPlaylists()
    // runs.
    fs::path save(const std::string& file, const std::string& name) {
        auto playlist = Playlist::make();
        playlist->setName(name);
        playlist->writeToFile(folder / file);
        return folder / file;
    }
    // Runs the background work and the main-queue hand-over until the list changed `count` times.
    void settle(int count) {
        // `count` is a total since SetUp, not a number of new posts. The loop gives up after 2000
        // rounds of 0.01 s, about 20 seconds, without failing by itself; the expectations after it
        // do that.
        for (int i = 0; i < 2000 && posts < count; ++i) {
            platform::DispatchQueue::runMainUntil([&] { return posts >= count; }, 0.01);
        }
        // Lets work that is already queued finish, so that a surplus notification is counted too.
        platform::DispatchQueue::drainMain();
    }
    Strings names() const {
        Strings out;
        for (auto& p : app->playlists()) out.push_back(p.name);
        return out;
    }
    Strings menuTitles() const {
        Strings out;
        for (auto& item : menu->items()) out.push_back(item->isSeparatorItem() ? "-" : item->title());
        return out;
    }

    fs::path folder;
    std::shared_ptr<shelltests::FakeDocuments> documents;
    std::shared_ptr<Application> app;
    std::shared_ptr<platform::Menu> menu;
    std::shared_ptr<platform::ScriptedPanelPresenter> presenter;
    platform::NotificationToken token;
    // Never reset within a test, which is why the arguments of settle() grow from call to call.
    int posts = 0;
};

TEST_F(SavedPlaylistsTest, TheListIsTheFolderSortedByNameAndTheMenuFollowsIt) {
    app->loadPlaylists();  // no folder: nothing posted, nothing changed
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(posts, 0);
    fs::create_directories(folder);
    app->loadPlaylists();
    settle(1);
    // With no playlists, the menu still has a disabled placeholder, a separator and the manage
    // command.
    const Strings empty{"(" + localized("State > None") + ")", "-", localized("Menu > Manage Playlists…")};
    EXPECT_EQ(menuTitles(), empty);
    EXPECT_FALSE(menu->items()[0]->isEnabled());

    // File names and playlist names are in different orders, so the result can only come from
    // sorting by name. The hidden file and the subfolder below must not be listed.
    save("1.plist", "b");
    save("2.plist", "A");
    save("3.plist", "a");
    save("4.plist", "a");
    save(".hidden.plist", "hidden");
    testsupport::writeFile(folder / "junk.plist", "not a playlist");
    fs::create_directories(folder / "sub");
    app->loadPlaylists();
    settle(2);
    EXPECT_EQ(names(), (Strings{"A", "a", "a", "b"}));
    // Four playlists, the separator and the manage command make six.
    ASSERT_EQ(menu->items().size(), 6u);
    EXPECT_EQ(menu->items()[2]->title(), "a");
    // The tag is the index in the list: A is 0 and the two named "a" are 1 and 2. It tells items
    // with equal titles apart.
    EXPECT_EQ(menu->items()[2]->tag(), 2);
    EXPECT_EQ(menu->items()[2]->action(), "openPlaylist:");
    EXPECT_EQ(menu->items()[5]->action(), "showPlaylistsManageWindow:");
    // The file that is no playlist is left out in words, once: it names the file and stays on the disk.
    for (int i = 0; i < 500 && presenter->shown().empty(); ++i) platform::DispatchQueue::runMainUntil([] { return false; }, 0.01);
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_EQ(presenter->shown()[0].kind, "alert");
    EXPECT_NE(presenter->shown()[0].text.find("left out of the Playlists menu"), std::string::npos);
    EXPECT_NE(presenter->shown()[0].text.find("\"junk.plist\""), std::string::npos);
    EXPECT_TRUE(fs::exists(folder / "junk.plist"));
    app->loadPlaylists();
    settle(3);
    // The unreadable file was met again by this third load, but the user is not told a second
    // time.
    EXPECT_EQ(presenter->shown().size(), 1u);
}

// A saved playlist of 100,000 items is read in well under a second of CPU (reading costs time linear in the
// file's size), on the thread that reads the list, never the main thread.
TEST_F(SavedPlaylistsTest, AHundredThousandItemPlaylistLoadsQuickly) {
    std::vector<MediaItemPtr> items;
    for (int i = 0; i < 100000; ++i)
        items.push_back(MediaItem::make(platform::URL::fileURL("/films/episode " + std::to_string(i) + ".mkv")));
    auto playlist = Playlist::make(items);
    playlist->setName("Everything");
    fs::create_directories(folder);
    playlist->writeToFile(folder / "big.plist");
    timespec start{}, end{};
    // This clock counts CPU time of the calling thread only, so the limit applies to what
    // loadPlaylists() costs its caller and not to waiting or a busy machine.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    app->loadPlaylists();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    settle(1);
    EXPECT_EQ(names(), Strings{"Everything"});
    // The nanosecond difference may be negative and the sum still holds: from 1.9 s to 2.1 s it is
    // 1 - 0.8 = 0.2.
    const double cpu = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // Sanitizers slow the code down considerably, so the limit is ten times wider.
    EXPECT_LT(cpu, 10.0);
#else
    EXPECT_LT(cpu, 1.0);
#endif
}

TEST_F(SavedPlaylistsTest, ARenameRewritesTheFileOrLeavesListAndFileAsTheyWere) {
    const auto path = save("1.plist", "Old");
    app->loadPlaylists();
    settle(1);
    auto entry = app->playlists().at(0);
    app->renamePlaylist(entry, "New");
    settle(2);
    EXPECT_EQ(names(), Strings{"New"});
    // Read back from disk, since a list that changed alone would not prove that the file was
    // rewritten.
    EXPECT_EQ(Playlist::readContents(path).name, "New");

    // A rename that cannot be written: the list and the file keep the old name, and the user is told.
    entry = app->playlists().at(0);
    // Without write permission on the folder, no file can be created in it or moved over the old
    // one.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    if (::geteuid() == 0) {
        // root writes anywhere: make the file unreadable as a playlist instead
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        testsupport::writeFile(path, "damaged");
    }
    app->renamePlaylist(entry, "Newer");
    // A failed rename posts no change, so settle() has nothing to count. The loop waits for the
    // alert instead, for at most 500 rounds of 0.01 s.
    for (int i = 0; i < 500 && presenter->shown().empty(); ++i) platform::DispatchQueue::runMainUntil([] { return false; }, 0.01);
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(names(), Strings{"New"});
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_EQ(presenter->shown()[0].kind, "alert");
    EXPECT_NE(presenter->shown()[0].text.find("New"), std::string::npos);
    // An entry that is not in the list: nothing happens.
    app->renamePlaylist({"Other", platform::URL::fileURL(folder / "x.plist")}, "Y");
    platform::DispatchQueue::drainMain();
    // The two posts are the load and the successful rename; neither the failed one nor the unknown
    // entry added any.
    EXPECT_EQ(posts, 2);
}

TEST_F(SavedPlaylistsTest, RemovalSparesOpenPlaylistsAndKeepsWhatStaysOnDisk) {
    const auto open = save("1.plist", "Open");
    const auto closed = save("2.plist", "Closed");
    app->loadPlaylists();
    settle(1);
    // Marks the playlist as open by the absolute string of its file URL, so the application has to
    // recognise it in that form.
    documents->openPlaylistsList.push_back({platform::URL::fileURL(open).absoluteString(), "Open"});
    app->removePlaylists(app->playlists());
    // One further post covers the whole removal, although two playlists were passed in.
    settle(2);
    EXPECT_EQ(names(), Strings{"Open"});
    EXPECT_TRUE(fs::exists(open));
    EXPECT_FALSE(fs::exists(closed));
    // Only open ones asked for: nothing to do.
    app->removePlaylists(app->playlists());
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(posts, 2);

    // A file that cannot be deleted (here a folder with something in it) stays listed, and the user is told.
    const auto stuck = folder / "stuck";
    testsupport::writeFile(stuck / "inside", "x");
    app->setPlaylists({{"Open", platform::URL::fileURL(open)}, {"Stuck", platform::URL::fileURL(stuck)}});
    app->removePlaylists({{"Stuck", platform::URL::fileURL(stuck)}});
    settle(3);
    EXPECT_EQ(names(), (Strings{"Open", "Stuck"}));
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_EQ(presenter->shown()[0].kind, "alert");
    // Deletion must not descend into a folder: its content is still there after the failed
    // attempt.
    EXPECT_TRUE(fs::exists(stuck / "inside"));
}

}  // namespace
}  // namespace tavren
