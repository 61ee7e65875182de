// Which document receives an open request, the restorable state of a document, and the deferred playlist save
// racing the main thread's edits.
#include <fstream>

#include "application/document/tests/DocumentTestSupport.h"
#include "platform/testsupport/TestSupport.h"
#include "application/foundation/SupportFolders.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Screen.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/FileManager.h"

using namespace tavren;
using namespace tavren::testing;
using platform::PlistValue;
using platform::URL;

namespace {

using tavren::Document;
using tavren::DocumentPtr;
using defaults::Key;

// Fixture for which document the shared DocumentController picks, restores or saves. SetUp writes
// three small files holding just the text "media", and documentWith puts them into playlists, so
// the tests look at documents, playlist items and open requests, not at decoded media. The
// Validation and Windows fixtures further down use the same DocumentTest base for menu and remote
// actions and for window placement.
class Controller : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        // In the test program's private home: parallel test processes never share it.
        folder = testsupport::makeTempDir("controller");
        for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) std::ofstream(folder / name) << "media";
        controller = DocumentController::shared();
    }
    void TearDown() override {
        // Iterates over a copy, so that a close that changes the controller's own list cannot
        // invalidate the loop's iterators.
        for (const auto& d : std::vector<DocumentPtr>(controller->documents())) d->close();
        set(Key::opensInNewDocument, PlistValue(false));
        // Tests switch both settings on in the user defaults, which outlive the fixture object.
        // Later tests in the process count on false, such as the one where an untitled playlist
        // must not be written.
        platform::UserDefaults::standard()->set(defaults::kQuitAlwaysKeepsWindows, PlistValue(false));
        DocumentTest::TearDown();
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of the teardown.
        std::filesystem::remove_all(folder, ec);
    }
    URL media(const char* name) const { return URL::fileURL(folder / name); }
    DocumentPtr documentWith(const std::vector<URL>& urls) {
        auto d = controller->openUntitledDocument();
        std::vector<MediaItemPtr> items;
        for (const auto& u : urls) items.push_back(MediaItem::make(u));
        // An empty list is allowed and gives an empty untitled document; front() on an empty
        // vector would be undefined, hence the null.
        d->playlist()->append(items, items.empty() ? nullptr : items.front());
        return d;
    }
    // Runs the main queue until the document's playlist holds items and an open was asked for.
    bool waitForBuild(const DocumentPtr& d, size_t count) {
        // The predicate wants exactly count items and an open request at the same moment. Callers
        // wrap the call in ASSERT_TRUE, so a wait that gives up ends the test before it looks at a
        // half-built playlist.
        return platform::DispatchQueue::runMainUntil(
            [&] { return d->playlist()->items().size() == count && d->openRequestCount() > 0; }, 30);
    }

    std::filesystem::path folder;
    std::shared_ptr<DocumentController> controller;
};

TEST_F(Controller, TheDocumentHoldingExactlyTheseMediaIsReused) {
    auto shown = documentWith({media("a.mp4"), media("b.mp4")});
    // The same two files in the same order match the shown document. It must be neither duplicated
    // nor filled again: one document and two items, not four.
    controller->openMediaURLs({media("a.mp4"), media("b.mp4")});
    EXPECT_EQ(controller->documents().size(), 1u);
    EXPECT_EQ(shown->openRequestCount(), 1);  // no media open: its current item opens
    EXPECT_EQ(shown->playlist()->items().size(), 2u);
}

TEST_F(Controller, AnotherOrderOrCountIsANewRequest) {
    set(Key::opensInNewDocument, PlistValue(true));
    auto shown = documentWith({media("a.mp4"), media("b.mp4")});
    // The same two URLs reversed: a match depends on order too, so a second document is made.
    controller->openMediaURLs({media("b.mp4"), media("a.mp4")});
    ASSERT_EQ(controller->documents().size(), 2u);
    auto made = controller->documents().back();
    EXPECT_NE(made, shown);
    ASSERT_TRUE(waitForBuild(made, 2));
    EXPECT_EQ(shown->playlist()->items().size(), 2u);
    // Its window is brought to the front to show the progress.
    EXPECT_TRUE(made->currentWindow()->window()->isVisible());
}

TEST_F(Controller, AnEmptyUntitledDocumentComesBeforeTheSetting) {
    set(Key::opensInNewDocument, PlistValue(true));
    auto busy = documentWith({media("c.mp4")});
    auto empty = documentWith({});
    // The setting asks for a new document, yet the count stays at two, because the empty untitled
    // document takes the request. The busy one keeps its single item.
    controller->openMediaURLs({media("a.mp4")});
    EXPECT_EQ(controller->documents().size(), 2u);
    ASSERT_TRUE(waitForBuild(empty, 1));
    EXPECT_EQ(busy->playlist()->items().size(), 1u);
}

TEST_F(Controller, WithoutNewDocumentsTheCurrentOneGivesUpItsSavedPlaylist) {
    auto saved = folder / "Saved.tavren";
    auto current = documentWith({media("a.mp4"), media("b.mp4")});
    // The file is written before the request so that the last check can tell whether its two items
    // survived the document's change to one item.
    current->playlist()->writeToFile(saved);
    current->setPlaylistURL(URL::fileURL(saved));
    controller->openMediaURLs({media("c.mp4")});
    EXPECT_EQ(controller->documents().size(), 1u);
    // Checked before the wait: the document must have let go of Saved.tavren by the time
    // openMediaURLs returns. If it still pointed there, a later save of the one-item playlist
    // would replace the two saved items.
    EXPECT_TRUE(current->hasUntitledPlaylist());
    ASSERT_TRUE(waitForBuild(current, 1));
    EXPECT_EQ(Playlist::readContents(saved).items.size(), 2u);
}

TEST_F(Controller, EachPlaylistFileGetsItsOwnChoiceAndTheMediaOneMore) {
    set(Key::opensInNewDocument, PlistValue(true));
    for (const char* name : {"one.tavren", "two.TAVREN"}) {
        auto p = Playlist::make({MediaItem::make(media("a.mp4"))});
        p->writeToFile(folder / name);
    }
    // Five URLs give three documents: one for each playlist file and one shared by the three media
    // files. The playlist files come first in documents() although a.mp4 stands between them in
    // the request, and the upper-case extension must be recognised as well.
    controller->openMediaURLs({URL::fileURL(folder / "one.tavren"), media("a.mp4"), URL::fileURL(folder / "two.TAVREN"),
                               media("b.mp4"), media("c.mp4")});
    ASSERT_EQ(controller->documents().size(), 3u);
    // Each legacy file fills its own document, which is named after it.
    EXPECT_EQ(controller->documents()[0]->playlist()->name(), "one");
    EXPECT_EQ(controller->documents()[1]->playlist()->name(), "two");
    ASSERT_TRUE(waitForBuild(controller->documents()[2], 3));
    // An empty request must not make a document, so the count stays at three.
    controller->openMediaURLs({});
    EXPECT_EQ(controller->documents().size(), 3u);
}

TEST_F(Controller, ASecondDocumentRestoresThePlaylistTheWindowsAndWhetherMediaOpens) {
    // Without this setting an untitled playlist is not written to disk, and the state would then
    // refer to a playlist file that does not exist.
    platform::UserDefaults::standard()->set(defaults::kQuitAlwaysKeepsWindows, PlistValue(true));
    FakeBackEnds backEnds;
    auto first = documentWith({media("a.mp4"), media("b.mp4")});
    // This gives the document its own window first. The two extra windows follow at indexes 1 and
    // 2, which is why the checks below expect three controllers and compare frames[i] with
    // controller i + 1.
    first->makeWindowControllers();
    std::vector<platform::Rect> frames = {platform::Rect(10, 20, 300, 200), platform::Rect(400, 50, 320, 180)};
    for (const auto& f : frames) {
        auto extra = FakeWindowController::make();
        first->addWindowController(extra);
        first->attachWindow(extra->playerWindow());
        extra->window()->setFrame(f, false);
    }
    // Marks a save as pending, so that encoding the state has to carry it out: right afterwards
    // the flag is clear and the file exists.
    first->setNeedsSavePlaylist(true);
    auto opened = Media::make(media("a.mp4"), Media::OpenOptions{});
    // The player holds media while the state is encoded and is closed only afterwards, so the
    // state describes a document with open media.
    first->player()->open(opened, Player::Options{});
    auto state = first->encodeRestorableState();
    EXPECT_FALSE(first->needsSavePlaylist());
    EXPECT_TRUE(std::filesystem::exists(first->playlistURL().filePath()));
    first->player()->close();

    // The same state is restored twice. Without modifiers the document asks once for its media to
    // open; with them the playlist and windows still come back, but nothing opens and the window
    // draws its background.
    for (bool modifiers : {false, true}) {
        auto second = controller->openUntitledDocument();
        second->makeWindowControllers();
        second->restoreState(state, modifiers);
        platform::DispatchQueue::drainMain();
        ASSERT_EQ(second->windowControllers().size(), 3u);
        for (size_t i = 0; i < frames.size(); ++i) {
            auto f = second->windowControllers()[i + 1]->window()->frame();
            EXPECT_EQ(f.origin.x, frames[i].origin.x);
            EXPECT_EQ(f.size.width, frames[i].size.width);
        }
        EXPECT_EQ(second->playlistURL(), first->playlistURL());
        EXPECT_EQ(second->playlist()->items().size(), 2u);
        EXPECT_EQ(second->openRequestCount(), modifiers ? 0 : 1);
        auto window = std::dynamic_pointer_cast<FakePlayerWindow>(second->currentWindow());
        ASSERT_TRUE(window);
        EXPECT_EQ(window->drawsBackground, modifiers);
    }
}

TEST_F(Controller, SavedStatesBringTheDocumentsBackAtTheNextLaunchOnlyWhileWindowsAreKept) {
    platform::UserDefaults::standard()->set(defaults::kQuitAlwaysKeepsWindows, PlistValue(true));
    auto first = documentWith({media("a.mp4"), media("b.mp4"), media("c.mp4")});
    first->makeWindowControllers();
    first->currentWindow()->window()->setFrame(platform::Rect(5, 6, 700, 400), false);
    auto extra = FakeWindowController::make();
    first->addWindowController(extra);
    first->attachWindow(extra->playerWindow());
    extra->window()->setFrame(platform::Rect(50, 60, 320, 240), false);
    // A change of the playlist writes the state (coalesced: two changes, one write).
    first->setNeedsSavePlaylist(true);
    first->invalidateRestorableState();
    // The state is written from the main queue, so the file is looked for only after the queue has
    // been drained.
    platform::DispatchQueue::drainMain();
    auto saved = Document::savedStateFolder() / first->restorationIdentifier();
    ASSERT_TRUE(std::filesystem::exists(saved));
    // Quit: the state is written again and survives the closing of the document.
    controller->saveRestorableStates();
    first->close();
    ASSERT_TRUE(std::filesystem::exists(saved));
    // An undecodable file beside the good one: it must not stop the good state from being
    // restored, and it is renamed instead of being deleted.
    std::ofstream(Document::savedStateFolder() / "garbage") << "not a state";

    // The next launch.
    controller = std::make_shared<DocumentController>();
    DocumentController::setShared(controller);
    auto restored = controller->restoreDocuments(false);
    ASSERT_EQ(restored.size(), 1u);
    auto d = restored.front();
    EXPECT_EQ(d->playlist()->items().size(), 3u);
    // The document's own window and the extra one. The width 700 and the x of 50 checked next come
    // from the frames set before the quit.
    ASSERT_EQ(d->windowControllers().size(), 2u);
    EXPECT_EQ(d->currentWindow()->window()->frame().size.width, 700);
    EXPECT_EQ(d->windowControllers()[1]->window()->frame().origin.x, 50);
    // Restoring uses up the state file, so a later launch does not bring the same document back
    // from it.
    EXPECT_FALSE(std::filesystem::exists(saved));
    EXPECT_FALSE(std::filesystem::exists(Document::savedStateFolder() / "garbage"));
    bool movedAside = false;
    for (const auto& e : std::filesystem::directory_iterator(Document::savedStateFolder())) {
        // rfind with position 0 can match only at the start of the name, so this is a prefix test;
        // whatever follows the dash is left open.
        movedAside = movedAside || e.path().filename().string().rfind("garbage.damaged-", 0) == 0;
    }
    EXPECT_TRUE(movedAside);

    // With windows not kept, the saved states are dropped unread.
    d->writeRestorableState();
    platform::UserDefaults::standard()->set(defaults::kQuitAlwaysKeepsWindows, PlistValue(false));
    auto again = std::make_shared<DocumentController>();
    EXPECT_TRUE(again->restoreDocuments(false).empty());
    EXPECT_FALSE(std::filesystem::exists(Document::savedStateFolder() / d->restorationIdentifier()));
}

TEST_F(Controller, AtQuitEveryDocumentSavesItsPlaylist) {
    auto d = documentWith({media("a.mp4"), media("b.mp4")});
    auto file = folder / "AtQuit.tavren";
    d->setPlaylistURL(URL::fileURL(file));
    d->setNeedsSavePlaylist(true);
    // No time is advanced here, so the deferred save has not come due and the file must come from
    // this call. It is read straight afterwards, so the write has to be finished on return.
    controller->applicationWillTerminate();
    EXPECT_TRUE(controller->isTerminating());
    EXPECT_FALSE(d->needsSavePlaylist());
    EXPECT_EQ(Playlist::readContents(file).items.size(), 2u);
}

TEST_F(Controller, WithoutKeptWindowsAnUntitledPlaylistIsNeverWritten) {
    auto d = documentWith({media("a.mp4")});
    d->setNeedsSavePlaylist(true);
    // Lets the deferred save come due. The flag is cleared although no file appears, so the
    // request is dropped and does not stay pending.
    advance(1.0);
    d->waitForPlaylistSave();
    EXPECT_FALSE(d->needsSavePlaylist());
    EXPECT_FALSE(std::filesystem::exists(d->playlistURL().filePath()));
}

// The deferred save encodes a snapshot on the main thread and writes it on a global queue while the main thread
// keeps editing the playlist (run under ThreadSanitizer, this shows no shared state in the write).
TEST_F(Controller, TheDeferredSaveAgainstMainThreadEdits) {
    auto d = documentWith({});
    auto file = folder / "Named.tavren";
    d->setPlaylistURL(URL::fileURL(file));
    size_t saved = 0;
    for (int round = 0; round < 20; ++round) {
        d->playlist()->append({MediaItem::make(media("a.mp4"))}, nullptr);
        d->setNeedsSavePlaylist(true);
        d->setNeedsSavePlaylist(true);  // already set: no second save
        // Makes the deferred save due, so its snapshot is taken before the edits below. The count
        // is read at this point for the same reason.
        advance(1.0);
        saved = d->playlist()->items().size();
        for (int edit = 0; edit < 5; ++edit) {
            // Each edit appends an item and removes it again, so a round adds one item net and the
            // last snapshot holds 20. A write that read the live playlist could catch a passing
            // b.mp4 and store 21.
            d->playlist()->append({MediaItem::make(media("b.mp4"))}, nullptr);
            d->playlist()->removeItems({d->playlist()->items().back()});
        }
    }
    // The last write may still be running on the global queue, and the file must be complete
    // before it is read.
    d->waitForPlaylistSave();
    EXPECT_EQ(Playlist::readContents(file).items.size(), saved);
}

}  // namespace

namespace {

class Validation : public DocumentTest {};

TEST_F(Validation, OnlyOurWindowsEnableTheDocumentsItemsAndMissingToolWindowsStayDisabled) {
    auto d = Document::make();
    d->makeWindowControllers();
    auto item = platform::MenuItem::make("Remaining", "toggleShowsRemainedTime:");
    auto bookmark = platform::MenuItem::make("Open URL", "openURL:");
    auto other = std::make_shared<platform::Window>(platform::Rect(0, 0, 100, 100), platform::WindowStyleMask::titled);
    other->makeKeyAndOrderFront(nullptr);
    EXPECT_FALSE(d->validateUserInterfaceItem(*item));  // another window is key
    // The same item changes from disabled to enabled just because the document's own window is now
    // key.
    d->currentWindow()->window()->makeKeyAndOrderFront(nullptr);
    EXPECT_TRUE(d->validateUserInterfaceItem(*item));
    EXPECT_FALSE(d->validateUserInterfaceItem(*bookmark));  // the Open URL window does not exist
    DocumentHooks hooks;
    // The hook is asked for the action name without its colon.
    hooks.hasToolWindow = [](const std::string& name) { return name == "openURL"; };
    setDocumentHooks(hooks);
    EXPECT_TRUE(d->validateUserInterfaceItem(*bookmark));
    other->makeKeyAndOrderFront(nullptr);
    // The foreign window is key again, which disabled the item at the start. An open menu of ours
    // now keeps it enabled.
    hooks.isMenuOfOursOpen = [] { return true; };
    setDocumentHooks(hooks);
    EXPECT_TRUE(d->validateUserInterfaceItem(*item));
    d->currentWindow()->window()->close();
    other->close();
}

TEST_F(Validation, RemoteButtonsActAsTheMenuCommands) {
    auto d = Document::make();
    std::vector<std::string> performed;
    for (const char* action : {"togglePlay:", "increaseVolume:", "decreaseVolume:", "seekBackward:", "seekForward:"}) {
        // Recorders are registered under the command names, so a remote button that forwards to a
        // command leaves its name in performed.
        d->addAction(action, [&performed, action](platform::Object*) { performed.push_back(action); });
    }
    for (const char* button : {"appleRemotePlayAction:", "appleRemotePlayHoldAction:", "appleRemotePlusAction:",
                               "appleRemoteMinusAction:", "appleRemoteLeftAction:", "appleRemoteRightAction:",
                               "appleRemoteMenuHoldAction:", "appleRemoteMenuAction:"}) {
        EXPECT_TRUE(d->perform(button, nullptr)) << button;
    }
    // All eight buttons must be handled, but only five commands are recorded: the two play buttons
    // together give one togglePlay:, and the two menu buttons give none of the recorded commands.
    EXPECT_EQ(performed, (std::vector<std::string>{"togglePlay:", "increaseVolume:", "decreaseVolume:", "seekBackward:",
                                                   "seekForward:"}));
    // Compared with the value found, because the starting setting is not fixed here; the second
    // toggle puts it back.
    bool before = d->showsRemainedTime();
    d->perform("toggleShowsRemainedTime:", nullptr);
    EXPECT_EQ(d->showsRemainedTime(), !before);
    d->perform("toggleShowsRemainedTime:", nullptr);
}

}  // namespace

namespace {

class Windows : public DocumentTest {
protected:
    void TearDown() override {
        for (const auto& d : std::vector<DocumentPtr>(DocumentController::shared()->documents())) d->close();
        // Screens are set process-wide, so the made-up one is removed for the tests that follow.
        platform::Screen::setScreens({});
        DocumentTest::TearDown();
    }
};

TEST_F(Windows, TheFirstDocumentsWindowIsCentredTheNextCascadesAndTheMainPlayerWindowBecomesCurrent) {
    platform::Screen::setScreens(
        {platform::Screen::make(platform::Rect(0, 0, 1920, 1080), platform::Rect(0, 40, 1920, 1000))});
    auto controller = DocumentController::shared();
    auto first = controller->openUntitledDocument();
    first->makeWindowControllers();
    auto frame = first->currentWindow()->window()->frame();
    // For a 640 by 360 window x is (1920 - 640) / 2 = 640, and y is 40 + (1000 - 360) / 2 = 360,
    // measured from the bottom of the visible area.
    EXPECT_DOUBLE_EQ(frame.origin.x, (1920 - 640) / 2.0);
    EXPECT_DOUBLE_EQ(frame.origin.y, 40 + (1000 - 360) / 2.0);
    auto second = controller->openUntitledDocument();
    second->makeWindowControllers();
    // A further document's window is not centred: it cascades from the first one's top left.
    const auto cascaded = second->currentWindow()->window()->frame();
    EXPECT_DOUBLE_EQ(cascaded.origin.x, frame.origin.x + 22);
    // The y axis points up, so a step down lowers the top edge: from 360 + 360 = 720 to 698.
    EXPECT_DOUBLE_EQ(cascaded.maxY(), frame.maxY() - 22);

    // A second window of the first document becomes current when the application reports it as main.
    auto extra = FakeWindowController::make();
    first->addWindowController(extra);
    first->attachWindow(extra->playerWindow());
    std::shared_ptr<PlayerWindow> main = extra->playerWindow();
    DocumentHooks hooks;
    hooks.mainPlayerWindow = [&] { return main; };
    setDocumentHooks(hooks);
    // The notification is posted without a window; the main one is supplied by the
    // mainPlayerWindow hook. Only the document that owns that window may change its current
    // window.
    platform::NotificationCenter::defaultCenter().post("Application.didChangeMainPlayerWindowNotification");
    EXPECT_EQ(first->currentWindow(), extra->playerWindow());
    EXPECT_NE(second->currentWindow(), extra->playerWindow());
    // Closing it hands the current window back.
    extra->window()->close();
    EXPECT_NE(first->currentWindow(), extra->playerWindow());
    EXPECT_TRUE(first->currentWindow());
    EXPECT_FALSE(extra->playerWindow()->document());
}

}  // namespace
