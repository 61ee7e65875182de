// The open-server window through the product put together: the menu's "Open Remote Server…" shows the window, a
// loopback WebDAV server behind a password is added through the form (its password in a private Secret Service),
// connected and browsed, and the chosen file opens in a document that plays.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "application/foundation/Settings.h"
#include "application/remote/OpenServerViewController.h"
#include "application/shell/AppDelegate.h"
#include "application/shell/Application.h"
#include "application/shell/NowPlaying.h"
#include "application/wiring/DocumentShell.h"
#include "application/wiring/ProductWiring.h"
#include "platform/appkit/Appearance.h"
#include "platform/appkit/Browser.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Panels.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/qt/QtHost.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageContext.h"
#include "platform/graphics/QtSupport.h"
#include "platform/testsupport/TestProcess.h"
#include "platform/testsupport/TestSupport.h"
#include "server-framework/NetworkFileManager.h"
#include "server-framework/tests/servers/TestServers.h"

using namespace tavren;
using platform::DispatchQueue;

namespace {

// Returns the one Secret Service session of the process. The static is filled on the first call
// and handed out unchanged after that, and no code here deletes it, so it outlives every test. A
// failed start is recorded as a test failure, yet the session is still returned. A caller
// therefore has to look at error() before relying on it, as SetUpTestSuite does.
testsupport::SecretServiceSession* serverProductKeychain() {
    static testsupport::SecretServiceSession* session = [] {
        auto* s = new testsupport::SecretServiceSession();
        // ADD_FAILURE is used because the lambda returns a value, and the ASSERT macros only
        // compile in functions that return void.
        if (!s->start(testsupport::makeTempDir("secrets"))) ADD_FAILURE() << "no Secret Service: " << s->error();
        return s;
    }();
    return session;
}

// Puts text into a form field the way an edit does: select the old content, replace it, end the
// edit. Ending the edit comes last so that the field has finished with the new text before the
// test presses the form's add button.
void typeIntoServerForm(platform::TextField& field, const std::string& text) {
    field.selectText(nullptr);
    field.setEditedText(text);
    field.endEditing();
}

class ServerWindowProduct : public testaudio::CaptureFixture {
protected:
    // Runs once, before the first test of the suite. The GUI has to exist before any window or
    // drawing context is made, and the keychain must be running before a form stores a password.
    static void SetUpTestSuite() {
        platform::qtsupport::ensureGui();
        ASSERT_TRUE(serverProductKeychain()->error().empty());
    }
    // Builds the application around the shared document controller. The base fixture goes first
    // because it supplies the clock and the captured audio. Work left on the main queue is drained
    // before anything new is built, so it cannot run in the middle of this test.
    void SetUp() override {
        testaudio::CaptureFixture::SetUp();
        DispatchQueue::setMainThread();
        DispatchQueue::drainMain();
        // One screen of fixed size, so that layout does not depend on the machine. Its second
        // rectangle is 25 points shorter than the first (1080 - 1055).
        platform::Screen::setScreens({platform::Screen::make({0, 0, 1920, 1080}, {0, 0, 1920, 1055}, 1, 60)});
        installProductWiring();
        controller = DocumentController::shared();
        documents = std::make_shared<DocumentShell>(controller);
        app = tavren::Application::make(documents);
        delegate = std::make_shared<AppDelegate>(app);
        // The delegate and the document controller are attached before finishLaunching, so both
        // are in place when launching runs. The shell made above wraps the same controller, so the
        // application and the tests look at one list of documents.
        app->setDelegate(delegate);
        app->setDocumentController(controller);
        app->finishLaunching();
        menus = std::make_shared<platform::ScriptedMenuPresenter>();
        platform::Menu::setPresenter(menus);
    }
    // Takes the test down from the outside in: documents first, then the work their closing
    // queued, then the server connections, and the base fixture last, since runUntil's clock comes
    // from it. Server connections outlive a document, so they are closed by hand for each record
    // in the window's list.
    void TearDown() override {
        for (auto& document : controller->documents()) document->close();
        DispatchQueue::drainMain();
        if (auto window = OpenServerViewController::shownController())
            for (const auto& info : window->serverList()) {
                farshore::NetworkFileManager::shared().close(info);
                info.cleanup();
            }
        delegate->nowPlaying()->end();
        // The scripted presenter was installed for the whole process, so it is taken out again
        // here. Otherwise it would go on answering menus after this test.
        platform::Menu::setPresenter(nullptr);
        testaudio::CaptureFixture::TearDown();
    }
    // Drives the fixture's clock until the predicate holds or the given seconds are used up. The
    // tests wait through this for connecting, listing and playing, none of which is finished when
    // the call that starts it returns. Callers take a false result as a timeout.
    bool runUntil(const std::function<bool()>& predicate, double seconds = 60) {
        return testaudio::runClockUntil(*clock, predicate, seconds);
    }

    std::shared_ptr<DocumentController> controller;
    std::shared_ptr<DocumentShell> documents;
    std::shared_ptr<tavren::Application> app;
    std::shared_ptr<AppDelegate> delegate;
    // Stands in for the user at a pop-up menu. The title has to be chosen before the action that
    // opens the menu, because the answer is needed while that action runs.
    std::shared_ptr<platform::ScriptedMenuPresenter> menus;
};

// Follows one file from the add form to the speaker. The checks build on each other, so ASSERT is
// used wherever a later step would have nothing to work on, and EXPECT where the test can still go
// on.
TEST_F(ServerWindowProduct, AFileChosenOnAnAddedWebDAVServerOpensAndPlays) {
    farshore::testservers::ServedFolder served;
    std::filesystem::create_directories(served.path() / "music");
    std::filesystem::copy_file(testsupport::fixture("playback/sine_1k_3s.flac"), served.path() / "music" / "tone.flac");
    // The subtitle file gives the folder a second entry. The test later waits for two rows in that
    // column and picks row 0, which has to be tone.flac for the address check at the end to hold.
    testsupport::writeFile(served.path() / "music" / "tone.srt", "1\n00:00:00,500 --> 00:00:02,000\ntone\n");
    const std::string password = "s3cret-Tavren-pw";
    farshore::testservers::WebDAVServer server;
    // A machine without what the server needs makes the test fail and name what is missing; it is
    // not skipped.
    if (!server.missing().empty()) GTEST_FAIL() << server.missing();
    ASSERT_TRUE(server.start(served.path(), "listener", password)) << server.error();

    // The command is enabled and shows the window.
    auto item = platform::MenuItem::make("Open Remote Server…", "openRemoteServer:");
    // The action is sent with no target, so the application must find one itself. This checks that
    // the search ends at the document controller before the action is really sent.
    ASSERT_EQ(app->targetForAction("openRemoteServer:"), controller);
    EXPECT_TRUE(controller->validateUserInterfaceItem(*item));
    EXPECT_TRUE(app->sendAction("openRemoteServer:", nullptr, nullptr));
    auto window = OpenServerViewController::shownController();
    ASSERT_TRUE(window);
    auto ownWindow = window->viewIfLoaded()->window();
    ASSERT_TRUE(ownWindow && ownWindow->isVisible());
    EXPECT_EQ(ownWindow->title(), "Network Server");

    // "+" → WebDAV → the form, filled and added.
    menus->chooseTitle("WebDAV");
    window->addServerAction(window->openButton.lock().get());
    auto form = window->serverForm();
    ASSERT_TRUE(form);
    typeIntoServerForm(*form->hostField.lock(), "127.0.0.1");
    typeIntoServerForm(*form->port.lock(), std::to_string(server.port()));
    typeIntoServerForm(*form->username.lock(), "listener");
    typeIntoServerForm(*form->password.lock(), password);
    form->addButton.lock()->performClick(nullptr);
    // Expects a list that was empty before, so this test has to run ahead of the ones that add
    // servers to the same lasting window, or in a process of its own. The other tests count from
    // the size they find.
    ASSERT_EQ(window->serverList().size(), 1u);
    const auto info = window->serverList()[0];
    // The record must have reached the stored settings as well as the window, and must read back
    // equal to it.
    EXPECT_EQ(defaults::farshoreInfo(*platform::UserDefaults::standard()), window->serverList());
    // The password is in the keychain only: not in the stored settings.
    platform::UserDefaults::standard()->synchronize();
    const auto settings = testsupport::readFile(platform::UserDefaults::standardFilePath());
    EXPECT_EQ(settings.find(password), std::string::npos);

    // Connect (the table's double action), browse into the folder, pick the movie beside its subtitles, Open.
    auto table = window->serverListView.lock();
    table->selectRowIndexes(platform::IndexSet{0}, false);
    table->sendAction("connectAction:", table->target());
    // The browser is null until the connection is up, so it is tested before it is used. One row
    // is expected because the served root holds only the "music" folder.
    ASSERT_TRUE(runUntil([&] { return window->browser && window->browser->browserView()->numberOfRows(0) == 1; }, 30));
    auto browser = window->browser->browserView();
    browser->selectRow(0, 0);
    ASSERT_TRUE(runUntil([&] { return browser->numberOfRows(1) == 2; }, 30));
    // The row is selected by code, not by a click, so the browser's action is sent by hand. The
    // Open button is checked after that.
    browser->selectRowIndexes(platform::IndexSet{0}, 1);
    browser->sendAction();
    ASSERT_TRUE(window->openButton.lock()->isEnabled());
    window->openButton.lock()->performClick(nullptr);
    EXPECT_FALSE(ownWindow->isVisible());

    // Playback counts once the position has reached 0.3 s of the tone. hasMedia() is tested before
    // the player is asked for its time, because the document is listed while its media may still
    // be loading.
    ASSERT_TRUE(runUntil([&] {
        auto open = controller->documents();
        return open.size() == 1 && open[0]->hasMedia() && open[0]->player()->currentTime() >= 0.3;
    }));
    // The document's address has the record's identifier where a host would stand, followed by the
    // path on the server. The real host, the port and the login do not appear in it.
    EXPECT_EQ(controller->documents()[0]->playlist()->currentItem()->url().absoluteString(),
              "tavren-internal://" + info.identifier + "/music/tone.flac");
    // A moving position alone does not prove sound, so the captured output must hold a sample
    // above 0.01 as well.
    EXPECT_GT(testaudio::peak(hardware->capturedChannel(0)), 0.01);

    // The command shows the same window again, still connected.
    EXPECT_TRUE(app->sendAction("openRemoteServer:", nullptr, nullptr));
    EXPECT_EQ(OpenServerViewController::shownController(), window);
    EXPECT_TRUE(ownWindow->isVisible());
    EXPECT_TRUE(window->browser);
}

// The point of a browser row as the browser maps points (its own coordinates), found by asking the browser of points
// across its bounds; nothing when the row is not shown.
std::optional<platform::Point> pointOfRow(const platform::Browser& browser, long column, long row) {
    // Tries points on a grid, 10 apart across and 5 apart down, and returns the first that lies in
    // the wanted row, which is the leftmost hit. A row covering y 20 to 37 is found at y = 23,
    // after 3, 8, 13 and 18. Rows lower than 5 points could fall between the steps.
    for (double x = 5; x < browser.bounds().width(); x += 10)
        for (double y = 3; y < browser.bounds().height(); y += 5)
            if (browser.columnAtPoint({x, y}) == column && browser.rowAtPoint({x, y}) == row) return platform::Point{x, y};
    // Also the answer for a row that exists but is scrolled out of sight. The scrolling test
    // relies on this to tell shown rows from hidden ones.
    return std::nullopt;
}

// The server pane is drawn on the text background, with no server chosen and under a server's details.
TEST_F(ServerWindowProduct, TheServerPaneIsDrawnOnTheTextBackground) {
    EXPECT_TRUE(app->sendAction("openRemoteServer:", nullptr, nullptr));
    auto window = OpenServerViewController::shownController();
    ASSERT_TRUE(window);
    auto content = window->viewIfLoaded();
    auto pane = window->browserBaseView.lock();
    ASSERT_TRUE(content && pane);
    auto expected = platform::SystemColor::textBackgroundColor();
    // Draws the whole content view into a new image each time it is called, then reads one pixel
    // of the pane, so it shows the state at that moment. The view counts y from the bottom and the
    // image from the top: in a view 400 points high, y = 12 is read at image row 388.
    auto paneColour = [&] {
        const auto frame = content->bounds();
        platform::ImageContext context(int(frame.width()), int(frame.height()));
        content->displayRectIgnoringOpacity(frame, context);
        // Inside the pane, below anything the details show.
        const auto inPane = pane->convertPointToView({pane->bounds().width() / 2, 12}, content.get());
        return context.pixel(int(inPane.x), int(frame.height() - inPane.y));
    };
    // Holds expected by reference, so giving that variable a new colour further down changes what
    // later calls compare with. Alpha has to be close to 1, which means the pane paints its
    // background itself and nothing shows through.
    auto expectTextBackground = [&](const platform::Color& seen) {
        EXPECT_NEAR(seen.alpha, 1.0, 0.01);
        EXPECT_NEAR(seen.red, expected.red, 0.02);
        EXPECT_NEAR(seen.green, expected.green, 0.02);
        EXPECT_NEAR(seen.blue, expected.blue, 0.02);
    };
    {
        SCOPED_TRACE("no server chosen");
        expectTextBackground(paneColour());
    }
    // No server is started for this one. The record is only selected to bring up its details and
    // is never connected, so the host name need not lead anywhere.
    menus->chooseTitle("FTP");
    window->addServerAction(window->openButton.lock().get());
    auto form = window->serverForm();
    ASSERT_TRUE(form);
    typeIntoServerForm(*form->hostField.lock(), "ftp.local");
    form->addButton.lock()->performClick(nullptr);
    auto table = window->serverListView.lock();
    // The new record is the last row. Earlier tests may have left others above it, so a fixed row
    // number would not do.
    table->selectRowIndexes(platform::IndexSet{long(window->serverList().size() - 1)}, false);
    table->sendAction("selectAction:", table->target());
    ASSERT_TRUE(window->detail);
    {
        SCOPED_TRACE("a server's details");
        expectTextBackground(paneColour());
    }
    // The window turned dark: the pane follows.
    content->window()->setAppearance(platform::Appearance::named(platform::Appearance::darkAqua));
    {
        // The system colour depends on the appearance that is current when it is asked for. A
        // one-pixel context makes the dark appearance current for this block only, and the colour
        // is kept in expected when the block ends.
        platform::ImageContext scratch(1, 1);
        platform::CurrentGraphicsContext dark(scratch, platform::Appearance::named(platform::Appearance::darkAqua));
        expected = platform::SystemColor::textBackgroundColor();
    }
    // Makes sure the expected colour really became dark. If it had stayed light, a pane that
    // ignored the change would pass the next check.
    ASSERT_LT(expected.red, 0.5);
    {
        SCOPED_TRACE("a dark window");
        expectTextBackground(paneColour());
    }
    // The window lives on after this test, so the forced appearance is removed or later tests
    // would draw in the dark one.
    content->window()->setAppearance(nullptr);
}

// Works the browser through real pointer and key events. The root holds 40 files and the folder
// "level1", which makes 41 rows. The folder sorts first and takes row 0, so each track's number is
// also its row: track-40.flac is row 40.
TEST_F(ServerWindowProduct, TheBrowserScrollsToTheFortiethFileAndAFourthFolderLevelAndOpensWhatIsChosen) {
    farshore::testservers::ServedFolder served;
    const auto tone = testsupport::fixture("playback/sine_1k_3s.flac");
    for (int i = 1; i <= 40; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "track-%02d.flac", i);
        std::filesystem::copy_file(tone, served.path() / name);
    }
    // Each level holds a single entry, so every column opened after the root has exactly one row,
    // and row 0 is always the way further down.
    const auto deepest = served.path() / "level1" / "level2" / "level3" / "level4";
    std::filesystem::create_directories(deepest);
    std::filesystem::copy_file(tone, deepest / "deep.flac");
    farshore::testservers::WebDAVServer server;
    if (!server.missing().empty()) GTEST_FAIL() << server.missing();
    ASSERT_TRUE(server.start(served.path(), "", "")) << server.error();

    EXPECT_TRUE(app->sendAction("openRemoteServer:", nullptr, nullptr));
    auto window = OpenServerViewController::shownController();
    ASSERT_TRUE(window);
    auto ownWindow = window->viewIfLoaded()->window();
    ASSERT_TRUE(ownWindow && ownWindow->isVisible());
    const size_t before = window->serverList().size();  // the window and its list live as long as the program
    menus->chooseTitle("WebDAV");
    window->addServerAction(window->openButton.lock().get());
    auto form = window->serverForm();
    ASSERT_TRUE(form);
    typeIntoServerForm(*form->hostField.lock(), "127.0.0.1");
    typeIntoServerForm(*form->port.lock(), std::to_string(server.port()));
    form->addButton.lock()->performClick(nullptr);
    ASSERT_EQ(window->serverList().size(), before + 1);
    auto table = window->serverListView.lock();
    // The size before adding is the index of the added record: with one server already listed,
    // before is 1 and the new one is row 1.
    table->selectRowIndexes(platform::IndexSet{long(before)}, false);
    table->sendAction("connectAction:", table->target());
    ASSERT_TRUE(runUntil([&] { return window->browser && window->browser->browserView()->numberOfRows(0) == 41; }, 30));
    auto browser = window->browser->browserView();

    // Events as the window gets them from the pointer and the keyboard.
    auto at = [&](platform::Point inBrowser) { return browser->convertPointToView(inBrowser, nullptr); };
    // A press and its release, sent through the application so that they take the normal path to
    // the view under the pointer and do not call the browser directly.
    auto click = [&](platform::Point inBrowser) {
        app->sendEvent(platform::Event::mouse(platform::EventType::leftMouseDown, at(inBrowser), 0, 1, ownWindow));
        app->sendEvent(platform::Event::mouse(platform::EventType::leftMouseUp, at(inBrowser), 0, 1, ownWindow));
    };
    auto wheel = [&](platform::Point inBrowser, double lines) {
        app->sendEvent(platform::Event::scroll(at(inBrowser), 0, lines, false, platform::EventPhase::none,
                                               platform::EventPhase::none, ownWindow));
    };
    auto key = [&](uint16_t code) {
        app->sendEvent(platform::Event::key(platform::EventType::keyDown, code, "", "", 0, ownWindow));
        app->sendEvent(platform::Event::key(platform::EventType::keyUp, code, "", "", 0, ownWindow));
    };
    auto first = pointOfRow(*browser, 0, 0);
    ASSERT_TRUE(first);
    // The last row must be out of sight at the start; otherwise finding it later would not prove
    // that anything scrolled.
    EXPECT_FALSE(pointOfRow(*browser, 0, 40)) << "the pane is tall enough for every row: the test shows nothing";

    // The scroll bar of the column: a click at its bottom shows the last rows.
    const platform::Point columnEnd{first->x, browser->bounds().height() - 16};
    // Walks right one point at a time while the point still belongs to column 0, which ends at the
    // column's right edge. The click goes 5 points inside that edge, onto the scroll bar: for a
    // column ending at x = 199 that is x = 194.
    double barX = first->x;
    while (browser->columnAtPoint({barX + 1, first->y}) == 0) barX += 1;
    click({barX - 5, browser->bounds().height() - 16});
    EXPECT_TRUE(pointOfRow(*browser, 0, 40)) << "the scroll bar did not scroll";
    // The wheel back to the top, then down to the fortieth file, which a click chooses.
    for (int i = 0; i < 30 && !pointOfRow(*browser, 0, 0); ++i) wheel(columnEnd, 1);
    ASSERT_TRUE(pointOfRow(*browser, 0, 0)) << "the wheel did not scroll back";
    for (int i = 0; i < 30 && !pointOfRow(*browser, 0, 40); ++i) wheel(*first, -1);
    // Looked up again after scrolling, because a point found earlier now lies over a different
    // row.
    auto fortieth = pointOfRow(*browser, 0, 40);
    ASSERT_TRUE(fortieth) << "the wheel did not scroll";
    click(*fortieth);
    EXPECT_EQ(browser->selectedRowIndexes(0), platform::IndexSet{40});
    ASSERT_EQ(browser->loadedCell(40, 0)->title(), "track-40.flac");
    EXPECT_TRUE(window->openButton.lock()->isEnabled());
    // The keys: up to the first row, which scrolls into view.
    for (int i = 0; i < 40; ++i) key(platform::KeyCode::upArrow);
    EXPECT_EQ(browser->selectedRowIndexes(0), platform::IndexSet{0});
    ASSERT_TRUE(pointOfRow(*browser, 0, 0)) << "the keys did not scroll";

    // Four folder levels deep, each opened by a click on its column's first row: the columns scroll to show it.
    for (long column = 0; column < 4; ++column) {
        auto folder = pointOfRow(*browser, column, 0);
        ASSERT_TRUE(folder) << "column " << column << " is not shown";
        click(*folder);
        ASSERT_TRUE(runUntil([&] { return browser->numberOfRows(column + 1) == 1; }, 30)) << column;
    }
    auto deep = pointOfRow(*browser, 4, 0);
    ASSERT_TRUE(deep) << "the fifth column is not shown";
    click(*deep);
    ASSERT_TRUE(window->openButton.lock()->isEnabled());
    window->openButton.lock()->performClick(nullptr);
    ASSERT_TRUE(runUntil([&] {
        auto open = controller->documents();
        return open.size() == 1 && open[0]->hasMedia() && open[0]->player()->currentTime() >= 0.3;
    }));
    EXPECT_EQ(controller->documents()[0]->playlist()->currentItem()->url().absoluteString(),
              "tavren-internal://" + window->serverList().back().identifier + "/level1/level2/level3/level4/deep.flac");
}

// A new form's six entry fields are drawn as entry fields in its sheet, none of them with the focus: each field's
// frame shows the text background inside a border, where the sheet around it shows its own background.
TEST_F(ServerWindowProduct, TheServerFormsEntryFieldsAreDrawnInItsSheetWithoutTheFocus) {
    EXPECT_TRUE(app->sendAction("openRemoteServer:", nullptr, nullptr));
    auto window = OpenServerViewController::shownController();
    ASSERT_TRUE(window);
    auto ownWindow = window->viewIfLoaded()->window();
    menus->chooseTitle("WebDAV");
    window->addServerAction(window->openButton.lock().get());
    auto form = window->serverForm();
    ASSERT_TRUE(form && form->viewIfLoaded());
    auto sheet = form->viewIfLoaded()->window();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->sheetParent(), ownWindow);
    // Takes the focus from whichever field had it, then lets the queued work finish, so the
    // picture shows all the fields in their resting state.
    sheet->makeFirstResponder(nullptr);
    DispatchQueue::drainMain();
    const platform::Image shot = platform::QtHost::renderWindow(*sheet);
    ASSERT_GT(shot.pixelsHigh(), 0);
    const auto textBackground = platform::SystemColor::textBackgroundColor();
    // The sheet's pixel at a point of its base coordinates (y-up).
    auto at = [&](platform::Point p) { return shot.pixel(int(p.x), shot.pixelsHigh() - 1 - int(p.y)); };
    auto grey = [](const platform::Color& c) { return (c.red + c.green + c.blue) / 3; };
    const struct {
        const char* name;
        std::shared_ptr<platform::TextField> field;
    } fields[] = {{"Title", form->serverTitle.lock()}, {"Host", form->hostField.lock()},
                  {"Username", form->username.lock()}, {"Password", form->password.lock()},
                  {"Port", form->port.lock()},         {"Directory", form->baseDir.lock()}};
    for (const auto& [name, field] : fields) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(field);
        EXPECT_FALSE(field->isHiddenOrHasHiddenAncestor());
        const auto frame = field->convertRectToView(field->bounds(), nullptr);
        // Three samples at half the field's height. For a field from x = 100 to x = 300 they lie
        // at 250 inside it, at 100.5 on its left border (pixel 100), and at 96 on the sheet beside
        // it.
        const platform::Point inside{frame.minX() + frame.width() * 0.75, frame.midY()};
        const platform::Point edge{frame.minX() + 0.5, frame.midY()};
        const platform::Point beside{frame.minX() - 4, frame.midY()};  // between the label and the field
        const auto seenInside = at(inside), seenEdge = at(edge), seenBeside = at(beside);
        EXPECT_NEAR(seenInside.red, textBackground.red, 0.02);
        EXPECT_NEAR(seenInside.green, textBackground.green, 0.02);
        EXPECT_NEAR(seenInside.blue, textBackground.blue, 0.02);
        // The field may be lighter or darker than the sheet, but its border has to be darker than
        // both. With 1.0 inside and 0.93 beside, the difference of 0.07 passes, and the border
        // must be below 0.88 to pass both checks.
        EXPECT_GT(std::abs(grey(seenInside) - grey(seenBeside)), 0.04) << "the field looks like the sheet around it";
        EXPECT_LT(grey(seenEdge), grey(seenInside) - 0.1) << "the field has no border";
        EXPECT_LT(grey(seenEdge), grey(seenBeside) - 0.05) << "the field has no border";
    }
    // The window is shared with the tests that follow, so the form is closed and does not stay
    // attached as a sheet.
    form->closeAction(nullptr);
}

namespace {

// Records the alerts the product shows, answering each with its first button, while it is installed.
struct RecordedPanels {
    // The presenter in use is remembered before the recorder takes its place. The destructor puts
    // it back, also when an ASSERT leaves the test early.
    RecordedPanels() : saved(platform::PanelPresenter::current()), recorder(std::make_shared<platform::ScriptedPanelPresenter>()) {
        platform::PanelPresenter::set(recorder);
    }
    ~RecordedPanels() { platform::PanelPresenter::set(saved); }
    // Builds a new list of alert texts on each call and leaves out the other kinds of panel, so a
    // wait can ask again and again until one appears.
    std::vector<std::string> alerts() const {
        std::vector<std::string> texts;
        for (const auto& shown : recorder->shown())
            if (shown.kind == "alert") texts.push_back(shown.text);
        return texts;
    }
    std::shared_ptr<platform::PanelPresenter> saved;
    std::shared_ptr<platform::ScriptedPanelPresenter> recorder;
};

// A loopback server of one kind, serving a folder, with the account the form is filled with.
struct ServedAccount {
    // The tests fill this with braces, so the order of the fields matters. Given only a type, the
    // port is 0 and the texts are empty. For SMB, directory carries the name of the share.
    farshore::FarshoreType type;
    int port = 0;
    std::string user, password, directory;
};

// Adds the server through the window's "+" and its form, filled as the user fills it; its record, or none when the
// form did not add it.
std::optional<farshore::FarshoreInfo> addThroughForm(OpenServerViewController& window,
                                                     platform::ScriptedMenuPresenter& menus, const ServedAccount& account) {
    // The size is taken first, since growth by exactly one is the sign that the form accepted the
    // entry. The new record is then the last in the list. Callers must check the result, which is
    // empty when no form came up or nothing was added.
    const size_t before = window.serverList().size();
    menus.chooseTitle(farshore::rawValue(account.type));
    window.addServerAction(window.openButton.lock().get());
    auto form = window.serverForm();
    if (!form) return std::nullopt;
    typeIntoServerForm(*form->hostField.lock(), "127.0.0.1");
    typeIntoServerForm(*form->port.lock(), std::to_string(account.port));
    typeIntoServerForm(*form->username.lock(), account.user);
    typeIntoServerForm(*form->password.lock(), account.password);
    // An empty directory is not typed at all, which leaves the form's field as it came up.
    if (!account.directory.empty()) typeIntoServerForm(*form->baseDir.lock(), account.directory);
    form->addButton.lock()->performClick(nullptr);
    if (window.serverList().size() != before + 1) return std::nullopt;
    return window.serverList().back();
}

}  // namespace

// A server whose folder listing leaves hidden files out: with "Show Hidden Files" on, the browser lists the hidden
// film, and the film chosen is the one that opens and plays (read from the server), whatever the folder's listing.
TEST_F(ServerWindowProduct, AHiddenFilmChosenOnAnFTPOrSMBServerOpensAndPlays) {
    const auto movie = testsupport::fixture("playback/gop2s_12s.mp4");
    ASSERT_TRUE(std::filesystem::exists(movie)) << movie;
    // The local copy of the film is opened to learn its length, with which the length read through
    // the server is compared at the end.
    auto reference = Media::make(platform::URL::fileURL(movie));
    ASSERT_TRUE(reference && reference->impl());
    const double duration = reference->impl()->duration();
    const auto& user = farshore::testservers::testUser();
    ASSERT_FALSE(user.name.empty()) << user.error;
    const std::string hiddenName = ".hidden film.mp4";
    for (const auto type : {farshore::FarshoreType::ftp, farshore::FarshoreType::smb}) {
        SCOPED_TRACE(farshore::rawValue(type));
        farshore::testservers::ServedFolder served;
        const auto films = served.path() / "films";
        std::filesystem::create_directories(films);
        // Both files are copies of the same film, so the length cannot tell which one was opened.
        // The address checked below does, and for FTP the server's log as well.
        for (const auto& name : {hiddenName, std::string("shown.mp4")}) {
            std::filesystem::copy_file(movie, films / name);
            // Everyone may read the copies, so a server process running under another account can
            // still serve them.
            std::filesystem::permissions(films / name, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                                           std::filesystem::perms::group_read | std::filesystem::perms::others_read);
        }
        // Declared outside the branches so that the server runs until the end of this turn of the
        // loop. The connection to it is closed before that.
        std::unique_ptr<farshore::testservers::Server> server;
        ServedAccount account{type};
        if (type == farshore::FarshoreType::ftp) {
            auto ftp = std::make_unique<farshore::testservers::FTPServer>();
            ASSERT_TRUE(ftp->start(served.path(), true)) << ftp->error() << ftp->missing();
            account = {type, ftp->port(), user.name, user.password, ""};
            server = std::move(ftp);
        } else {
            auto smbd = std::make_unique<farshore::testservers::SambaServer>();
            ASSERT_TRUE(smbd->start(served.path())) << smbd->error() << smbd->missing();
            account = {type, smbd->port(), smbd->user(), smbd->password(), smbd->share()};
            server = std::move(smbd);
        }

        EXPECT_TRUE(app->sendAction("openRemoteServer:", nullptr, nullptr));
        auto window = OpenServerViewController::shownController();
        ASSERT_TRUE(window);
        const auto added = addThroughForm(*window, *menus, account);
        ASSERT_TRUE(added);
        const auto info = *added;
        auto table = window->serverListView.lock();
        table->selectRowIndexes(platform::IndexSet{long(window->serverList().size() - 1)}, false);
        table->sendAction("connectAction:", table->target());
        ASSERT_TRUE(runUntil([&] { return window->browser && window->browser->browserView()->numberOfRows(0) == 1; }, 30));
        auto browser = window->browser->browserView();
        // "Show Hidden Files" from the browser's own menu.
        auto menu = browser->menu();
        ASSERT_TRUE(menu);
        long hiddenItem = -1;
        for (long i = 0; i < menu->numberOfItems(); ++i)
            if (menu->itemAt(i)->title() == "Show Hidden Files") hiddenItem = i;
        ASSERT_GE(hiddenItem, 0);
        // The item is a switch, so it is used only when it is off; performing it while it is on
        // would hide the files again.
        if (menu->itemAt(hiddenItem)->state() != 1) menu->performActionForItemAt(hiddenItem);
        ASSERT_EQ(menu->itemAt(hiddenItem)->state(), 1);
        ASSERT_TRUE(runUntil([&] { return browser->numberOfRows(0) == 1; }, 30));
        browser->selectRow(0, 0);
        ASSERT_TRUE(runUntil([&] { return browser->numberOfRows(1) == 2; }, 30));
        // The order of the two films is not assumed: the row is found by its title, and -1 means
        // that neither row has it.
        long row = -1;
        for (long i = 0; i < 2; ++i)
            if (browser->loadedCell(i, 1)->title() == hiddenName) row = i;
        ASSERT_GE(row, 0) << "the hidden film is not listed";
        browser->selectRowIndexes(platform::IndexSet{row}, 1);
        browser->sendAction();
        ASSERT_TRUE(window->openButton.lock()->isEnabled());
        // Installed just before Open is pressed, so that it records only what opening the film
        // brings up.
        RecordedPanels panels;
        window->openButton.lock()->performClick(nullptr);

        std::shared_ptr<tavren::Document> document;
        // The predicate also stores the document it found, and does so only on the turn where it
        // returns true, so document stays null after a timeout.
        const bool played = runUntil([&] {
            auto open = controller->documents();
            if (open.size() != 1 || !open[0]->hasMedia() || open[0]->player()->currentTime() < 0.3) return false;
            return (document = open[0]), true;
        }, 30);
        const auto alerts = panels.alerts();
        // Checked before played, so that a failed open is reported with the alert's own words. The
        // text after << is evaluated only when the check fails, and then the list has a first
        // entry.
        EXPECT_TRUE(alerts.empty()) << alerts.front();
        ASSERT_TRUE(played) << "the chosen film did not open";
        auto current = document->playlist()->currentItem();
        ASSERT_TRUE(current);
        EXPECT_EQ(current->url().host(), info.identifier);
        EXPECT_EQ(current->url().path(), "/films/" + hiddenName);
        EXPECT_NEAR(document->player()->media()->impl()->duration(), duration, 0.05);
        if (type == farshore::FarshoreType::ftp) {
            // The cast holds because this branch runs only for the FTP turn, where server was made
            // as an FTPServer. The log must show a RETR of the hidden film by its full path, which
            // proves that this file was fetched and not its visible twin.
            const std::string log = static_cast<farshore::testservers::FTPServer&>(*server).commandLog();
            EXPECT_NE(log.find("\"RETR " + (films / hiddenName).string() + "\""), std::string::npos) << log;
        }
        // Back as it was: hidden files not shown, nothing open, not connected.
        menu->performActionForItemAt(hiddenItem);
        for (auto& open : controller->documents()) open->close();
        DispatchQueue::drainMain();
        farshore::NetworkFileManager::shared().close(info);
    }
}

// A film that is not on its server, opened by its internal address: the open ends with an alert that says so in
// words and names the server by its host, as it does for a local file that is not there.
TEST_F(ServerWindowProduct, AFilmMissingFromItsServerIsToldInWords) {
    const auto& user = farshore::testservers::testUser();
    ASSERT_FALSE(user.name.empty()) << user.error;
    farshore::testservers::ServedFolder served;
    // The folder exists and only the file is absent, so what is tested is a missing film and not a
    // missing path. The wide permissions let servers under other accounts enter both folders.
    std::filesystem::create_directories(served.path() / "films");
    std::filesystem::permissions(served.path(), std::filesystem::perms::all);
    std::filesystem::permissions(served.path() / "films", std::filesystem::perms::all);
    farshore::testservers::WebDAVServer webdav, openWebdav;
    ASSERT_TRUE(webdav.start(served.path(), "viewer", "s3cret-Tavren-pw")) << webdav.error() << webdav.missing();
    ASSERT_TRUE(openWebdav.start(served.path(), "", "")) << openWebdav.error() << openWebdav.missing();
    farshore::testservers::FTPServer ftp;
    ASSERT_TRUE(ftp.start(served.path(), true)) << ftp.error() << ftp.missing();
    farshore::testservers::SambaServer smbd;
    ASSERT_TRUE(smbd.start(served.path())) << smbd.error() << smbd.missing();
    // Each case pairs an account with the alert it must lead to. The expected words are the same
    // throughout, so the message may not vary with the kind of server.
    const struct {
        ServedAccount account;
        std::string alert;
    } cases[] = {
        {{farshore::FarshoreType::webdav, webdav.port(), "viewer", "s3cret-Tavren-pw", ""},
         "The server at 127.0.0.1 has no file “nonexistent.mp4”."},
        // Read by its address without a login: the server's own answer, in the same words.
        {{farshore::FarshoreType::webdav, openWebdav.port(), "", "", ""},
         "The server at 127.0.0.1 has no file “nonexistent.mp4”."},
        {{farshore::FarshoreType::ftp, ftp.port(), user.name, user.password, ""},
         "The server at 127.0.0.1 has no file “nonexistent.mp4”."},
        {{farshore::FarshoreType::smb, smbd.port(), smbd.user(), smbd.password(), smbd.share()},
         "The server at 127.0.0.1 has no file “nonexistent.mp4”."},
    };
    EXPECT_TRUE(app->sendAction("openRemoteServer:", nullptr, nullptr));
    auto window = OpenServerViewController::shownController();
    ASSERT_TRUE(window);
    for (const auto& c : cases) {
        SCOPED_TRACE(farshore::rawValue(c.account.type));
        const auto added = addThroughForm(*window, *menus, c.account);
        ASSERT_TRUE(added);
        const auto info = *added;
        // A new recorder for each case, so an alert from the case before cannot end the wait.
        RecordedPanels panels;
        // Skips the browser: the address is put together from the new record's identifier, and the
        // product has to find the server from that alone.
        controller->openMediaURLs({*platform::URL::make("tavren-internal://" + info.identifier + "/films/nonexistent.mp4")});
        ASSERT_TRUE(runUntil([&] { return !panels.alerts().empty(); }, 30)) << "nothing was said";
        // Compares the whole list, so a second alert for the same failure would fail the test too.
        EXPECT_EQ(panels.alerts(), std::vector<std::string>{c.alert});
        // Anything still open is closed and the queue emptied before the connection goes, so the
        // next case starts with no documents.
        for (auto& open : controller->documents()) open->close();
        DispatchQueue::drainMain();
        farshore::NetworkFileManager::shared().close(info);
    }
}

}  // namespace
