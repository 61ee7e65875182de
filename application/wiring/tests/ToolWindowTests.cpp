// The tool windows as the product installs them: a document's "changePlaylistName:" reaches the add-name sheet over
// its player window, the typed name files the playlist among the saved ones, and the same command on a named
// playlist opens the application's playlists manage window, whose renames and removals reach the files. The subtitle
// menu's style item opens the style window, whose colour well restyles the subtitles of a playing document and
// saves the style in the settings. The bookmarks sheet adds, lists and seeks to bookmarks. The jump-to-time window seeks a playing document, the preset manage windows open
// from their menu items and apply to the main window, and the overlay layout chosen in the window stays with the
// playlist item. With the inspector key, the name sheet comes over the inspector, under its playlist panel's name.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "../../../platform/system/tests/SystemTestSupport.h"
#include "application/document/Document.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/foundation/Settings.h"
#include "application/menus/MainMenu.h"
#include "application/tools/style/SubtitleStyleWindow.h"
#include "platform/appkit/ColorPanels.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testsupport/TestSupport.h"
#include "application/document/DocumentController.h"
#include "application/foundation/Localization.h"
#include "application/foundation/SupportFolders.h"
#include "application/playlist/Playlist.h"
#include "application/shell/AppDelegate.h"
#include "application/shell/Application.h"
#include "application/tools/BookmarksWindow.h"
#include "application/tools/NameWindows.h"
#include "application/tools/inspector/Inspector.h"
#include "application/panels/playlist/PlaylistPanelView.h"
#include "application/document/MediaStates.h"
#include "application/document/tests/support/MediaStatesTestAccess.h"
#include "application/tools/PresetManageWindows.h"
#include "application/tools/SeekToWindow.h"
#include "application/wiring/tests/JumpToTimeSupport.h"
#include "application/tools/inspector/Inspector.h"
#include "application/panels/media/MediaPanelView.h"
#include "application/media/EQPresets.h"
#include "application/media/PlayerImpl.h"
#include "application/player/Player.h"
#include "application/window/PlayerViewAdaptor.h"
#include "application/window/PlayerWindowControllerImpl.h"
#include "application/window/PlayerWindowImpl.h"
#include "application/preferences/PreferencesWindowController.h"
#include "application/preferences/SubtitlePage.h"
#include "application/preferences/GeneralPage.h"
#include "application/preferences/KeyboardPage.h"
#include "application/menus/SubMenus.h"
#include "application/tools/report/ReportViewController.h"
#include "platform/appkit/KeyCodes.h"
#include "application/panels/themed/ImageButton.h"
#include "platform/appkit/Appearance.h"
#include "platform/appkit/Application.h"
#include "application/wiring/SubtitleOverlay.h"
#include "platform/appkit/Slider.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/Menu.h"
#include "platform/coreimage/CIFilter.h"
#include "application/wiring/DocumentShell.h"
#include "application/wiring/ProductApplication.h"
#include "application/wiring/ProductWiring.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/ScrollView.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Screen.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/graphics/QtSupport.h"
#include "platform/appkit/Animation.h"

using namespace tavren;
using platform::DispatchQueue;
namespace fs = std::filesystem;

namespace {

class ProductToolWindows : public testaudio::CaptureFixture {
protected:
    static void SetUpTestSuite() {
        platform::qtsupport::ensureGui();
        systemtests::sharedSessionBus();
    }
    void SetUp() override {
        testaudio::CaptureFixture::SetUp();
        DispatchQueue::setMainThread();
        DispatchQueue::drainMain();
        // Each test has a clock of its own: animations (and their ticks) left by the one before start afresh.
        platform::AnimationContext::reset();
        platform::Screen::setScreens({platform::Screen::make({0, 0, 1920, 1080}, {0, 0, 1920, 1055}, 1, 60)});
        installProductWiring();
        controller = DocumentController::shared();
        // The application as the composition root makes it (its tool windows and the inspector installed).
        product = makeProductApplication();
        documents = product.documents;
        app = product.application;
        delegate = product.delegate;
        app->finishLaunching();
        std::error_code ec;
        fs::remove_all(supportFolderURLs().playlists.path(), ec);
    }
    void TearDown() override {
        auto open = controller->documents();
        for (auto& document : open) document->close();
        DispatchQueue::drainMain();
        testaudio::CaptureFixture::TearDown();
    }
    bool runUntil(const std::function<bool()>& predicate, double seconds = 20) {
        return testaudio::runClockUntil(*clock, predicate, seconds);
    }
    std::vector<std::string> savedNames() const {
        std::vector<std::string> names;
        for (const auto& p : app->playlists()) names.push_back(p.name);
        return names;
    }
    std::shared_ptr<platform::TextField> nameFieldOfRow(long row) {
        auto table = app->playlistsManageWindowController()->tableView.lock();
        auto cell = table->viewAt(0, row, true);
        for (const auto& sub : cell->subviews())
            if (auto field = std::dynamic_pointer_cast<platform::TextField>(sub)) return field;
        return nullptr;
    }
    void renameRow(long row, const std::string& text) {
        auto table = app->playlistsManageWindowController()->tableView.lock();
        table->selectRowIndexes(platform::IndexSet::single(row), false);
        auto field = nameFieldOfRow(row);
        ASSERT_TRUE(field);
        field->selectText();
        field->insertText(text);
        field->endEditing(platform::TextMovement::returnKey);
    }

    // Opens the fixture in the product and waits until it plays; then pauses it (the virtual clock would otherwise
    // play it to its end in no time) with its window key.
    std::shared_ptr<tavren::Document> openPlaying(const std::string& fixture) {
        return openPlayingFile(testsupport::fixture(fixture));
    }
    std::shared_ptr<tavren::Document> openPlayingFile(const fs::path& media) {
        EXPECT_TRUE(fs::exists(media)) << media;
        delegate->openURLs(*app, {media.string()});
        std::shared_ptr<tavren::Document> document;
        const bool ready = runUntil([&] {
            auto open = controller->documents();
            if (open.size() != 1 || !open.front()->hasMedia() || open.front()->playerWindows().empty()) return false;
            document = open.front();
            return document->mediaState() == tavren::Document::MediaState::readyToPlay;
        }, 60);
        EXPECT_TRUE(ready);
        if (!ready) return nullptr;
        document->player()->pause();
        document->playerWindows().front()->window()->makeKeyAndOrderFront();
        return document;
    }
    // The fixture's 12 s movie copied as <stem>.mp4 with a one-cue <stem>.srt beside it, opened (paused) with the
    // text track taken from beside it turned on; null when the fixture is missing or the track was not taken.
    std::shared_ptr<tavren::Document> openWithSubtitleBeside(const std::string& stem) {
        const auto movie = testsupport::fixture("playback/gop2s_12s.mp4");
        EXPECT_TRUE(fs::exists(movie)) << "missing fixture (scripts/make-fixtures.sh): " << movie;
        if (!fs::exists(movie)) return nullptr;
        const auto folder = testsupport::makeTempDir(stem + "-srt");
        fs::copy_file(movie, folder / (stem + ".mp4"));
        testsupport::writeFile(folder / (stem + ".srt"), "1\n00:00:00,000 --> 00:00:11,000\nTavren subtitle\n");
        auto document = openPlayingFile(folder / (stem + ".mp4"));
        if (!document) return nullptr;
        std::shared_ptr<Track> subtitleTrack;
        for (const auto& resource : *document->player()->media()->resources())
            for (const auto& track : resource.tracks)
                if (track && track->impl()->mediaType() == MediaType::subtitle) subtitleTrack = track;
        EXPECT_TRUE(subtitleTrack && subtitleTrack->id()) << "the .srt beside the movie was not taken";
        if (!subtitleTrack || !subtitleTrack->id()) return nullptr;
        if (!subtitleTrack->isEnabled()) {
            auto item = std::make_shared<platform::MenuItem>("Tavren", "toggleTrack:", "");
            item->setTag(static_cast<long>(*subtitleTrack->id()));
            if (!app->sendAction("toggleTrack:", nullptr, item.get())) return nullptr;
        }
        return document;
    }
    // The preferences window shown by its action, on the page; null when it does not show.
    std::shared_ptr<PreferencesWindowController> showPreferencesPage(PreferencesPage which) {
        if (!app->sendAction("showPreferencesWindow:", nullptr, nullptr)) return nullptr;
        auto preferences = std::dynamic_pointer_cast<PreferencesWindowController>(app->preferencesWindowController());
        if (!preferences || !preferences->window()->isVisible()) return nullptr;
        auto item = preferences->pages().at(which).item;
        if (!item) return nullptr;
        preferences->selectPage(item.get());
        return preferences;
    }
    // The menu bar as the program makes it, then the fixture's film playing (paused) in it.
    std::shared_ptr<tavren::Document> openPlayingWithTheMenuBar() {
        mainMenu = MainMenu::load(app);
        return mainMenu ? openPlaying("playback/two_tones_srt.mkv") : nullptr;
    }
    // The main menu's item of the action, validated as the host does before showing its menu.
    platform::MenuItemPtr menuItem(const std::string& menuName, const std::string& action) {
        if (!mainMenu) mainMenu = MainMenu::load(app);
        auto menu = mainMenu ? mainMenu->submenuNamed(menuName) : nullptr;
        if (!menu) return nullptr;
        return findMenuItem(*menu, action, 3);
    }
    static platform::MenuItemPtr findMenuItem(platform::Menu& menu, const std::string& action, int depth) {
        menu.update();
        for (const auto& item : menu.items())
            if (item->action() == action) return item;
        if (depth == 0) return nullptr;
        for (const auto& item : menu.items())
            if (auto sub = item->submenu())
                if (auto found = findMenuItem(*sub, action, depth - 1)) return found;
        return nullptr;
    }
    double playTime(const tavren::Document& document) {
        auto impl = document.player()->impl();
        return impl ? impl->currentTime() : std::nan("");
    }

    std::shared_ptr<MainMenu> mainMenu;
    std::shared_ptr<DocumentController> controller;
    std::shared_ptr<DocumentShell> documents;
    std::shared_ptr<tavren::Application> app;
    std::shared_ptr<AppDelegate> delegate;
    ProductApplication product;
};

TEST_F(ProductToolWindows, AnUntitledPlaylistIsNamedInTheSheetAndANamedOneOpensTheManageWindow) {
    auto document = tavren::Document::make();
    controller->addDocument(document);
    document->makeWindowControllers();
    ASSERT_EQ(document->playerWindows().size(), 1u);
    auto window = document->playerWindows().front()->window();
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(document->hasUntitledPlaylist());

    // The menu command goes down the responder chain to the document, which asks for a name in a sheet, once the
    // playlist panel it names has come up.
    ASSERT_TRUE(app->sendAction("changePlaylistName:", nullptr, nullptr));
    ASSERT_TRUE(runUntil([&] { return window->attachedSheet() != nullptr; }, 2));
    auto sheetWindow = window->attachedSheet();
    ASSERT_TRUE(sheetWindow);
    auto sheet = std::dynamic_pointer_cast<AddNameWindowController>(sheetWindow->windowController());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->label.lock()->stringValue(), localized("AddName > Enter playlist name."));
    EXPECT_FALSE(sheet->saveButton.lock()->isEnabled());
    sheetWindow->makeKeyWindow();
    auto field = sheet->textField.lock();
    field->selectText();
    field->insertText(" Evening ");
    // The controls were set to hide while the user typed; ending the sheet keeps them on screen.
    auto named = std::dynamic_pointer_cast<PlayerWindowImpl>(document->playerWindows().front());
    ASSERT_TRUE(named);
    auto namedView = std::dynamic_pointer_cast<PlayerViewBridge>(named->playerView())->playerView();
    ASSERT_TRUE(namedView);
    namedView->scheduleHideUI(30.0);
    ASSERT_TRUE(namedView->hideUIPerformer().isPending());
    app->sendEvent(platform::Event::key(platform::EventType::keyDown, platform::KeyCode::returnKey, "\r", "\r", 0,
                                        sheetWindow));
    EXPECT_EQ(window->attachedSheet(), nullptr);
    EXPECT_FALSE(namedView->hideUIPerformer().isPending()) << "the sheet's end cancels the pending hide";

    // The playlist is filed under the name and the application's list is read again.
    ASSERT_TRUE(runUntil([&] { return savedNames() == std::vector<std::string>{"Evening"}; }));
    EXPECT_EQ(document->playlist()->name(), "Evening");
    EXPECT_FALSE(document->hasUntitledPlaylist());
    const fs::path evening = document->playlistURL().path();
    EXPECT_EQ(Playlist::readContents(evening).name, "Evening");

    // A second saved playlist, closed.
    const fs::path archive = fs::path(supportFolderURLs().playlists.path()) / "archive-playlist";
    auto closed = Playlist::make();
    closed->setName("Archive");
    closed->writeToFile(archive);
    app->loadPlaylists();
    ASSERT_TRUE(runUntil([&] { return savedNames() == std::vector<std::string>{"Archive", "Evening"}; }));

    // Naming it again opens the manage window with that playlist selected.
    ASSERT_TRUE(app->sendAction("changePlaylistName:", nullptr, nullptr));
    EXPECT_EQ(window->attachedSheet(), nullptr);
    auto manage = app->playlistsManageWindowController();
    ASSERT_TRUE(manage);
    ASSERT_TRUE(manage->window()->isVisible());
    EXPECT_EQ(manage->window()->title(), localized("ManageNames > Playlists"));
    auto table = manage->tableView.lock();
    ASSERT_EQ(table->numberOfRows(), 2);
    EXPECT_EQ(table->selectedRowIndexes().toVector(), (std::vector<long>{1}));
    EXPECT_EQ(nameFieldOfRow(0)->stringValue(), "Archive");

    // Renames reach the files; the document showing a playlist takes its new name.
    renameRow(0, "Zeta");
    ASSERT_TRUE(runUntil([&] { return Playlist::readContents(archive).name == "Zeta"; }));
    renameRow(1, "Morning");
    ASSERT_TRUE(runUntil([&] { return document->playlist()->name() == "Morning"; }));
    EXPECT_EQ(Playlist::readContents(evening).name, "Morning");
    ASSERT_TRUE(runUntil([&] {
        auto names = savedNames();
        std::sort(names.begin(), names.end());
        return names == std::vector<std::string>{"Morning", "Zeta"};
    }));
    EXPECT_EQ(table->numberOfRows(), 2);

    // Delete on both rows removes only the playlist no document shows.
    table->selectRowIndexes(platform::IndexSet{0, 1}, false);
    manage->window()->makeKeyWindow();
    manage->window()->makeFirstResponder(table);
    app->sendEvent(platform::Event::key(platform::EventType::keyDown, 51, "\x7f", "\x7f", 0, manage->window()));
    ASSERT_TRUE(runUntil([&] { return savedNames() == std::vector<std::string>{"Morning"}; }));
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_TRUE(fs::exists(evening));
    EXPECT_EQ(table->numberOfRows(), 1);
}

// While the inspector is key the name sheet comes over it: the inspector switches to the playlist panel and, once
// the panel has grown, the sheet hangs from that panel's name button; the typed name files the playlist. Over the
// player window, with no panel shown, a preset's sheet takes the usual place.
TEST_F(ProductToolWindows, WithTheInspectorKeyThePlaylistNameSheetHangsUnderItsPlaylistPanel) {
    installInspector(*app);
    auto document = tavren::Document::make();
    controller->addDocument(document);
    document->makeWindowControllers();
    auto window = document->playerWindows().front()->window();
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(document->hasUntitledPlaylist());
    ASSERT_TRUE(app->perform("toggleInspectorWindow:", nullptr));
    auto inspector = applicationInspector();
    ASSERT_TRUE(inspector);
    auto inspectorWindow = inspector->windowIfLoaded();
    ASSERT_TRUE(inspectorWindow && inspectorWindow->isVisible());
    inspector->showPanel(ControlPanelTab::media);
    inspectorWindow->makeKeyWindow();
    ASSERT_TRUE(inspectorWindow->isKeyWindow());

    ASSERT_TRUE(document->perform("changePlaylistName:", nullptr));
    EXPECT_EQ(inspector->shownPanel(), ControlPanelTab::playlist);
    EXPECT_EQ(inspectorWindow->attachedSheet(), nullptr);  // not before the panel is in place
    ASSERT_TRUE(runUntil([&] { return inspectorWindow->attachedSheet() != nullptr; }, 5));
    EXPECT_EQ(window->attachedSheet(), nullptr);
    auto sheetWindow = inspectorWindow->attachedSheet();
    auto sheet = std::dynamic_pointer_cast<AddNameWindowController>(sheetWindow->windowController());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->label.lock()->stringValue(), localized("AddName > Enter playlist name."));
    auto panel = std::dynamic_pointer_cast<PlaylistPanelView>(inspector->panels[ControlPanelTab::playlist].view);
    ASSERT_TRUE(panel);
    auto name = panel->nameButton.lock();
    ASSERT_TRUE(name);
    EXPECT_EQ(sheet->positionView.lock(), name);
    const platform::Rect nameInWindow = name->convertRectToView(name->bounds(), nullptr);
    EXPECT_NEAR(sheetWindow->frame().maxY(), inspectorWindow->frame().minY() + nameInWindow.minY(), 0.5);
    EXPECT_LT(sheetWindow->frame().maxY(), inspectorWindow->frame().maxY() - 1);  // not at the top of the content

    sheetWindow->makeKeyWindow();
    auto field = sheet->textField.lock();
    field->selectText();
    field->insertText("Night");
    app->sendEvent(platform::Event::key(platform::EventType::keyDown, platform::KeyCode::returnKey, "\r", "\r", 0,
                                        sheetWindow));
    EXPECT_EQ(inspectorWindow->attachedSheet(), nullptr);
    ASSERT_TRUE(runUntil([&] { return savedNames() == std::vector<std::string>{"Night"}; }));
    EXPECT_EQ(document->playlist()->name(), "Night");
    inspector->close();

    // With the player window key, an equaliser preset's sheet asks for a preset name over it: the audio panel comes
    // up first, and the sheet a quarter of a second later.
    window->makeKeyAndOrderFront();
    auto player = std::dynamic_pointer_cast<PlayerWindowImpl>(document->playerWindows().front());
    ASSERT_TRUE(player);
    ASSERT_FALSE(player->playerView()->isPanelShown());
    documentHooks().showAddNameSheet(ControlPanelTab::audio, player, {}, nullptr);
    auto view = std::dynamic_pointer_cast<PlayerViewBridge>(player->playerView())->playerView();
    EXPECT_TRUE(view->isPanelShown(ControlPanelTab::audio));
    EXPECT_EQ(window->attachedSheet(), nullptr) << "the sheet came before its panel";
    ASSERT_TRUE(runUntil([&] { return window->attachedSheet() != nullptr; }, 2));
    auto presetSheet = window->attachedSheet();
    auto naming = std::dynamic_pointer_cast<AddNameWindowController>(presetSheet->windowController());
    ASSERT_TRUE(naming);
    EXPECT_EQ(naming->label.lock()->stringValue(), localized("AddName > Enter equalizer preset name."));
    // No media: the panel has no equaliser row, and the sheet takes the window's usual place.
    EXPECT_EQ(naming->positionView.lock(), nameSheetPositionView(ControlPanelTab::audio,
                                                                 view->panels().at(ControlPanelTab::audio).view));
    naming->cancel(nullptr);
    EXPECT_EQ(window->attachedSheet(), nullptr);
}

TEST_F(ProductToolWindows, TheStyleWindowRestylesThePlayingSubtitlesAndSavesTheStyle) {
    const auto media = testsupport::fixture("playback/two_tones_srt.mkv");
    ASSERT_TRUE(fs::exists(media)) << media;
    delegate->openURLs(*app, {media.string()});
    std::shared_ptr<tavren::Document> document;
    ASSERT_TRUE(runUntil([&] {
        auto open = controller->documents();
        if (open.size() != 1 || !open.front()->hasMedia() || open.front()->playerWindows().empty()) return false;
        document = open.front();
        return document->mediaState() == tavren::Document::MediaState::readyToPlay;
    }, 60));
    // Paused near the start: the virtual clock would otherwise play the media to its end in no time.
    document->player()->pause();
    auto layer = std::dynamic_pointer_cast<PlayerLayer>(document->playerWindows().front()->playerOutlet());
    ASSERT_TRUE(layer);
    // The subtitle menu's track item shows the file's subtitles.
    document->playerWindows().front()->window()->makeKeyAndOrderFront();
    std::shared_ptr<Track> subtitleTrack;
    for (const auto& track : document->player()->media()->tracksForURL(platform::URL::fileURL(media.string())))
        if (track->impl()->mediaType() == MediaType::subtitle) subtitleTrack = track;
    ASSERT_TRUE(subtitleTrack && subtitleTrack->id());
    if (!subtitleTrack->isEnabled()) {
        auto item = std::make_shared<platform::MenuItem>("Tavren", "toggleTrack:", "");
        item->setTag(static_cast<long>(*subtitleTrack->id()));
        ASSERT_TRUE(app->sendAction("toggleTrack:", nullptr, item.get()));
    }
    ASSERT_TRUE(runUntil([&] { return !layer->subtitle()->trackOSDs().empty(); }, 20))
        << document->enabledSubtitleTracks().size() << " enabled subtitle tracks";
    auto overlay = layer->subtitle()->trackOSDs().front().second;

    installSubtitleStyleWindow(*app);
    auto mainMenu = MainMenu::load(app);
    ASSERT_TRUE(mainMenu);
    auto subtitleMenu = mainMenu->submenuNamed("subtitle");
    ASSERT_TRUE(subtitleMenu);
    platform::MenuItemPtr styleItem;
    for (const auto& item : subtitleMenu->items())
        if (item->action() == "showSubtitleStyleWindow:") styleItem = item;
    ASSERT_TRUE(styleItem);

    // The menu item validates and reaches the application, which shows the window on the default style.
    subtitleMenu->update();
    EXPECT_TRUE(styleItem->isEnabled());
    ASSERT_TRUE(app->sendAction(styleItem->action(), styleItem->target(), styleItem.get()));
    auto style = sharedSubtitleStyleWindowController();
    ASSERT_TRUE(style->window()->isVisible());
    EXPECT_EQ(style->name, localized("Preview > Default Style"));

    // A colour picked for the text colour well reaches the playing overlay and the settings.
    const platform::Color red = platform::Color::rgb(1, 0, 0, 0.75);
    style->textColorWell.lock()->performClick();
    ASSERT_TRUE(platform::ColorPanel::shared()->isVisible());
    platform::ColorPanel::shared()->pickColor(red);
    ASSERT_TRUE(runUntil([&] { return overlay->subtitleStyle() && overlay->subtitleStyle()->textColor == red; }));
    EXPECT_EQ(defaults::defaultSubtitleOutputs(*platform::UserDefaults::standard()).display.style.textColor, red);

    // A template copied from the action button's menu does the same for the whole style.
    auto menu = style->makeCopyMenu();
    platform::MenuItemPtr dark;
    for (const auto& item : menu->items())
        if (item->title() == "Dark") dark = item;
    ASSERT_TRUE(dark);
    style->tryToPerform(dark->action(), dark.get());
    ASSERT_TRUE(runUntil([&] { return overlay->subtitleStyle() == subtitleStylePresets()[4].second; }));
    EXPECT_EQ(defaults::defaultSubtitleOutputs(*platform::UserDefaults::standard()).display.style,
              subtitleStylePresets()[4].second);
    style->window()->close();
    EXPECT_FALSE(platform::ColorPanel::shared()->isVisible());
}

namespace {

// What the subtitle overlays of a player layer show: every shot's picture, as its pixel size and pixels.
struct ShownSubtitles {
    int width = 0, height = 0;  // the largest shot's
    std::vector<uint32_t> pixels;
    platform::Rect area;  // where the shots stand in the player layer's root
    bool empty() const { return pixels.empty(); }
    bool operator==(const ShownSubtitles& other) const {
        return width == other.width && height == other.height && pixels == other.pixels;
    }
    // Pixels of the colour (unpremultiplied, each channel within 0.15, alpha above 0.5).
    size_t count(const platform::Color& colour) const {
        size_t n = 0;
        for (uint32_t p : pixels) {
            const double a = ((p >> 24) & 0xff) / 255.0;
            if (a <= 0.5) continue;
            auto channel = [&](int shift) { return ((p >> shift) & 0xff) / 255.0 / a; };
            if (std::abs(channel(16) - colour.red) < 0.15 && std::abs(channel(8) - colour.green) < 0.15 &&
                std::abs(channel(0) - colour.blue) < 0.15)
                ++n;
        }
        return n;
    }
};

ShownSubtitles shownSubtitles(PlayerLayer& layer) {
    ShownSubtitles shown;
    for (const auto& [track, osd] : layer.subtitle()->trackOSDs()) {
        auto overlay = std::dynamic_pointer_cast<SubtitleOverlay>(osd);
        if (!overlay) continue;
        for (const auto* shots : {&overlay->fixedShots(), &overlay->unfixedShots()})
            for (const auto& shotLayer : shots->shotLayers()) {
                const auto& image = shotLayer.shot.image;
                if (!image.pixels()) continue;
                auto frame = shotLayer.frame;
                for (auto carrier = shots == &overlay->fixedShots() ? overlay->fixedLayer() : overlay->unfixedLayer();
                     carrier && carrier != layer.layer(); carrier = carrier->superlayer())
                    frame.origin = {frame.minX() + carrier->frame().minX(), frame.minY() + carrier->frame().minY()};
                shown.area = shown.area.isEmpty() ? frame : shown.area.united(frame);
                shown.width = std::max(shown.width, image.pixelsWide());
                shown.height = std::max(shown.height, image.pixelsHigh());
                shown.pixels.insert(shown.pixels.end(), image.pixels(),
                                    image.pixels() + size_t(image.pixelsWide()) * size_t(image.pixelsHigh()));
            }
    }
    return shown;
}

}  // namespace

// Preferences ▸ Subtitle, the default row's Style… button: the style window opens as a sheet on the preferences
// window, and what its controls change is drawn into the subtitle a playing window shows (an .srt beside the movie).
TEST_F(ProductToolWindows, AStyleEditedFromThePreferencesRedrawsThePlayingSubtitle) {
    // The subtitle is drawn in the default outputs' style from the start: that of a first launch, whatever a test
    // before this one chose.
    defaults::setDefaultSubtitleOutputs(*platform::UserDefaults::standard(), SubtitleOutputs{});
    auto document = openWithSubtitleBeside("clip");
    ASSERT_TRUE(document);
    auto layer = std::dynamic_pointer_cast<PlayerLayer>(document->playerWindows().front()->playerOutlet());
    ASSERT_TRUE(layer);
    ASSERT_TRUE(runUntil([&] { return !shownSubtitles(*layer).empty(); }, 20)) << "no subtitle drawn";

    // The preferences' subtitle page, its last row (the default outputs) and that row's Style… button.
    ASSERT_TRUE(app->sendAction("showPreferencesWindow:", nullptr, nullptr));
    auto preferences = std::dynamic_pointer_cast<PreferencesWindowController>(app->preferencesWindowController());
    ASSERT_TRUE(preferences && preferences->window()->isVisible());
    auto item = preferences->pages().at(PreferencesPage::subtitle).item;
    ASSERT_TRUE(item);
    preferences->selectPage(item.get());
    auto page = std::dynamic_pointer_cast<SubtitlePageView>(preferences->subtitlePageView);
    ASSERT_TRUE(page && page->window() == preferences->window());
    const long defaultRow = static_cast<long>(page->rows().size()) - 1;
    auto styleButton = std::dynamic_pointer_cast<platform::Button>(
        page->controlWithIdentifier("style." + std::to_string(defaultRow)));
    ASSERT_TRUE(styleButton);
    styleButton->performClick();
    auto sheet = preferences->window()->attachedSheet();
    ASSERT_TRUE(sheet);
    auto style = std::dynamic_pointer_cast<SubtitleStyleWindowController>(sheet->windowController());
    ASSERT_TRUE(style);
    EXPECT_EQ(style->name, localized("Preview > Default Style"));

    // The slider on the outline width's row.
    auto outlineLabel = style->outlineWidthTextField.lock();
    ASSERT_TRUE(outlineLabel);
    std::shared_ptr<platform::Slider> outlineSlider;
    for (const auto& view : sheet->contentView()->subviews())
        if (auto slider = std::dynamic_pointer_cast<platform::Slider>(view))
            if (std::abs(slider->frame().midY() - outlineLabel->frame().midY()) < 6) outlineSlider = slider;
    ASSERT_TRUE(outlineSlider);

    const platform::Color red = platform::Color::rgb(1, 0, 0, 1);
    struct Change {
        const char* what;
        std::function<void()> make;
        std::function<void(const ShownSubtitles& before, const ShownSubtitles& after)> check;
    };
    const std::vector<Change> changes{
        {"outline width 9.8 (a click on the slider)",
         [&] {
             // Where the knob's centre stands for 9.8 on the bar.
             const auto bounds = outlineSlider->bounds();
             const double knob = outlineSlider->knobThickness();
             const double x = bounds.minX() + knob / 2 + (bounds.width() - knob) * 9.8 / 10;
             const auto at = outlineSlider->convertPointToView({x, bounds.midY()}, nullptr);
             sheet->sendEvent(platform::Event::mouse(platform::EventType::leftMouseDown, at, 0, 1, sheet));
             sheet->sendEvent(platform::Event::mouse(platform::EventType::leftMouseUp, at, 0, 1, sheet));
             EXPECT_NEAR(style->subtitleStyle.outlineWidth, 9.8, 0.05);
         },
         [&](const ShownSubtitles& before, const ShownSubtitles& after) {
             // A wider outline covers more of the picture in the outline's colour.
             const auto outline = style->subtitleStyle.outlineColor;
             EXPECT_GT(after.count(outline), before.count(outline) * 3 / 2 + 20)
                 << before.count(outline) << " outline pixels before";
         }},
        {"text colour red (the colour well)",
         [&] {
             style->textColorWell.lock()->performClick();
             ASSERT_TRUE(platform::ColorPanel::shared()->isVisible());
             platform::ColorPanel::shared()->pickColor(red);
         },
         [&](const ShownSubtitles& before, const ShownSubtitles& after) {
             EXPECT_EQ(before.count(red), 0u);
             EXPECT_GT(after.count(red), 50u);
         }},
        {"font size doubled (the font panel)",
         [&] {
             auto menu = style->makeFontMenu();
             platform::MenuItemPtr panelItem;
             for (const auto& entry : menu->items())
                 if (entry->tag() == 2) panelItem = entry;
             ASSERT_TRUE(panelItem);
             style->tryToPerform(panelItem->action(), panelItem.get());
             ASSERT_TRUE(platform::FontPanel::shared()->isVisible());
             auto font = platform::FontManager::shared()->selectedFont();
             ASSERT_TRUE(font);
             platform::FontPanel::shared()->pickFont(font->withSize(font->pointSize() * 2));
         },
         [](const ShownSubtitles& before, const ShownSubtitles& after) {
             EXPECT_GT(after.height, before.height * 3 / 2);
             EXPECT_GT(after.width, before.width * 3 / 2);
         }},
    };
    // The player view, which draws the layer tree into the window.
    auto playerWindow = std::dynamic_pointer_cast<PlayerWindowImpl>(document->playerWindows().front());
    ASSERT_TRUE(playerWindow && playerWindow->playerView());
    auto playerView = playerWindow->playerView()->view();
    ASSERT_TRUE(playerView);
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        const auto before = shownSubtitles(*layer);
        ASSERT_FALSE(before.empty());
        playerView->setNeedsDisplay(false);  // as after the window's last paint
        change.make();
        ASSERT_TRUE(runUntil([&] {
            auto now = shownSubtitles(*layer);
            return !now.empty() && !(now == before);
        }, 10)) << "the playing window's subtitle was not redrawn";
        const auto after = shownSubtitles(*layer);
        change.check(before, after);
        // The movie is paused: no new picture repaints the window, so the view itself asks to be drawn again where
        // the subtitle was and is.
        auto wanted = before.area.united(after.area);
        if (playerView->isFlipped()) wanted.origin.y = playerView->bounds().height() - wanted.maxY();
        wanted = wanted.intersection(playerView->bounds());
        ASSERT_FALSE(wanted.isEmpty());
        EXPECT_EQ(playerView->dirtyRect().intersection(wanted), wanted) << "the window is not drawn again over the subtitle";
        // What the window shows is what the settings keep.
        const auto stored = defaults::defaultSubtitleOutputs(*platform::UserDefaults::standard()).display.style;
        EXPECT_EQ(stored, style->subtitleStyle);
    }
    style->closeButton.lock()->performClick();
    EXPECT_EQ(preferences->window()->attachedSheet(), nullptr);
}

// Preferences ▸ Subtitle, the default row's vertical location, chosen while the film is paused on a subtitle: the
// shown subtitle moves there at once (no new picture comes to redraw it).
TEST_F(ProductToolWindows, ALocationChosenWhilePausedMovesTheShownSubtitle) {
    defaults::setDefaultSubtitleOutputs(*platform::UserDefaults::standard(), SubtitleOutputs{});
    struct Restore {
        ~Restore() { defaults::setDefaultSubtitleOutputs(*platform::UserDefaults::standard(), SubtitleOutputs{}); }
    } restore;
    auto document = openWithSubtitleBeside("film");
    ASSERT_TRUE(document);
    auto layer = std::dynamic_pointer_cast<PlayerLayer>(document->playerWindows().front()->playerOutlet());
    ASSERT_TRUE(layer);
    ASSERT_TRUE(runUntil([&] { return !shownSubtitles(*layer).empty(); }, 20)) << "no subtitle drawn";
    const double middle = layer->layer()->bounds().midY();
    const auto before = shownSubtitles(*layer);
    ASSERT_LT(before.area.maxY(), middle) << "the subtitle does not start at the bottom";

    auto preferences = showPreferencesPage(PreferencesPage::subtitle);
    ASSERT_TRUE(preferences);
    auto page = std::dynamic_pointer_cast<SubtitlePageView>(preferences->subtitlePageView);
    ASSERT_TRUE(page);
    const long defaultRow = static_cast<long>(page->rows().size()) - 1;
    auto vertical = std::dynamic_pointer_cast<platform::PopUpButton>(
        page->controlWithIdentifier("vLocation." + std::to_string(defaultRow)));
    ASSERT_TRUE(vertical);
    auto menus = std::make_shared<platform::ScriptedMenuPresenter>();
    platform::Menu::setPresenter(menus);
    menus->chooseTitle("Screen Top");
    vertical->performClick(nullptr);
    platform::Menu::setPresenter(nullptr);
    ASSERT_EQ(vertical->titleOfSelectedItem(), "Screen Top");
    EXPECT_EQ(defaults::defaultSubtitleOutputs(*platform::UserDefaults::standard()).display.location.vertical,
              SubtitleOSDLocation::Vertical::screenTop);
    ASSERT_TRUE(runUntil([&] {
        auto now = shownSubtitles(*layer);
        return !now.empty() && now.area.minY() > middle;
    }, 10)) << "the paused subtitle stayed at " << shownSubtitles(*layer).area.minY();
    // The same picture, only moved.
    EXPECT_TRUE(shownSubtitles(*layer) == before);
}

// The desktop turns dark or light (as the host tells it): the preview of the preferences' style sheet follows, its
// background and its action button, while the sheet is shown and when it is shown again.
TEST_F(ProductToolWindows, TheStyleSheetsPreviewFollowsTheDesktopAppearance) {
    auto store = platform::UserDefaults::standard();
    const auto desktop = [&](bool dark) {
        // What the host does when the desktop's colour scheme changes.
        store->setGlobalDomain(dark ? platform::PlistDictionary{{"AppleInterfaceStyle", platform::PlistValue(std::string("Dark"))}}
                                    : platform::PlistDictionary{});
        platform::Application::shared()->setSystemAppearance(
            platform::Appearance::named(dark ? platform::Appearance::darkAqua : platform::Appearance::aqua));
    };
    struct Restore {
        std::function<void(bool)> desktop;
        ~Restore() {
            desktop(false);
            platform::UserDefaults::standard()->synchronize();
        }
    } restore{desktop};
    desktop(false);
    ASSERT_TRUE(app->sendAction("showPreferencesWindow:", nullptr, nullptr));
    auto preferences = std::dynamic_pointer_cast<PreferencesWindowController>(app->preferencesWindowController());
    ASSERT_TRUE(preferences && preferences->window()->isVisible());
    auto item = preferences->pages().at(PreferencesPage::general).item;
    ASSERT_TRUE(item);
    preferences->selectPage(item.get());
    auto page = std::dynamic_pointer_cast<GeneralPageView>(preferences->generalPageView);
    ASSERT_TRUE(page);
    auto styleButton = std::dynamic_pointer_cast<platform::Button>(page->viewWithIdentifier("statusMessageStyleButton"));
    ASSERT_TRUE(styleButton);
    const auto showSheet = [&]() -> std::shared_ptr<SubtitleStylePreviewView> {
        styleButton->performClick();
        auto sheet = preferences->window()->attachedSheet();
        auto style = sheet ? std::dynamic_pointer_cast<SubtitleStyleWindowController>(sheet->windowController()) : nullptr;
        return style ? style->previewView.lock() : nullptr;
    };
    const auto closeSheet = [&] {
        auto sheet = preferences->window()->attachedSheet();
        auto style = sheet ? std::dynamic_pointer_cast<SubtitleStyleWindowController>(sheet->windowController()) : nullptr;
        ASSERT_TRUE(style);
        style->closeButton.lock()->performClick();
        ASSERT_FALSE(preferences->window()->attachedSheet());
    };
    const auto looksDark = [](const SubtitleStylePreviewView& preview) {
        auto background = preview.previewLayer()->backgroundLayer();
        auto colour = background ? background->backgroundColor() : std::nullopt;
        return std::pair{preview.actionButton.lock()->theme == Theme::dark, colour && colour->red < 0.5};
    };

    auto preview = showSheet();
    ASSERT_TRUE(preview && preview->actionButton.lock());
    EXPECT_EQ(looksDark(*preview), std::pair(false, false));
    // Dark while the sheet is shown.
    desktop(true);
    EXPECT_EQ(looksDark(*preview), std::pair(true, true)) << "(action button dark, background dark)";
    closeSheet();
    // Light again while it is put away: the next showing is light.
    desktop(false);
    preview = showSheet();
    ASSERT_TRUE(preview);
    EXPECT_EQ(looksDark(*preview), std::pair(false, false)) << "(action button dark, background dark)";
    closeSheet();
}

TEST_F(ProductToolWindows, JumpToTimeSeeksThePlayingDocument) {
    auto document = openPlaying("playback/two_tones_srt.mkv");
    ASSERT_TRUE(document);
    // The Playback menu's item sends the command: targetless, validated along the responder chain.
    auto item = menuItem("playback", "seekToTime:");
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->isEnabled());
    auto receiver = app->targetForAction(item->action());
    ASSERT_TRUE(receiver);
    EXPECT_TRUE(receiver->validateUserInterfaceItem(*item));

    // Inside the window's modal run the user types and ends it (Return or Escape); the document seeks afterwards.
    auto runWindow = [&](const std::string& typed, uint16_t keyCode, const std::string& key, uint64_t flags = 0) {
        std::string resultLine;
        DispatchQueue::main()->async([&, typed, keyCode, key, flags] {
            auto window = app->modalWindow();
            auto seekTo = testsupport_jumptotime::typeIntoJumpToTime(*app, typed);
            if (!seekTo) return;
            EXPECT_EQ(window->title(), localized("Jump to Time"));
            resultLine = seekTo->resultField.lock()->stringValue();
            app->sendEvent(platform::Event::key(platform::EventType::keyDown, keyCode, key, key, flags, window));
            if (app->modalWindow() == window) {
                ADD_FAILURE() << "the key " << key << " left the window open";
                app->abortModal();
            }
        });
        EXPECT_TRUE(app->sendAction(item->action(), item->target(), item.get()));
        return resultLine;
    };

    EXPECT_EQ(runWindow("0:05", platform::KeyCode::returnKey, "\r"), "00:00:05\uFF0F00:00:08 (62.50%)");
    ASSERT_TRUE(runUntil([&] { return std::fabs(playTime(*document) - 5.0) < 0.05; }, 20)) << playTime(*document);
    EXPECT_FALSE(app->isModalSessionRunning());

    // A percentage of the duration.
    EXPECT_EQ(runWindow("25%", platform::KeyCode::returnKey, "\r"), "00:00:02\uFF0F00:00:08 (25.00%)");
    ASSERT_TRUE(runUntil([&] { return std::fabs(playTime(*document) - 2.0) < 0.05; }, 20)) << playTime(*document);

    // Escape cancels: the position stays.
    runWindow("0:06", platform::KeyCode::escape, "\x1b");
    for (int i = 0; i < 50; ++i) runUntil([] { return false; }, 0.01);
    EXPECT_NEAR(playTime(*document), 2.0, 0.05);

    // The close key (Ctrl+W) closes the window as Escape does, and the position stays; the window behind it stays
    // open.
    runWindow("0:06", 13, "w", platform::ModifierFlags::command);
    for (int i = 0; i < 50; ++i) runUntil([] { return false; }, 0.01);
    EXPECT_NEAR(playTime(*document), 2.0, 0.05);
    EXPECT_FALSE(app->isModalSessionRunning());
    EXPECT_FALSE(document->playerWindows().empty());
    EXPECT_TRUE(document->playerWindows().front()->window()->isVisible());

    // A time past the end stays inside the media.
    runWindow("1:00:00", platform::KeyCode::returnKey, "\r");
    ASSERT_TRUE(runUntil([&] { return playTime(*document) > 7.0; }, 20)) << playTime(*document);
    EXPECT_LE(playTime(*document), 8.0);
}

TEST_F(ProductToolWindows, BookmarksAreAddedNamedListedAndSoughtFromTheSheet) {
    auto document = openPlaying("playback/two_tones_srt.mkv");
    ASSERT_TRUE(document);
    const auto url = document->player()->media()->resources()->front().url;
    MediaBookmarks::setMediaBookmarks({}, url);
    auto window = document->playerWindows().front()->window();
    // The sheet the command opened on the player window, as the product makes it.
    auto openSheet = [&](const std::string& action) -> std::shared_ptr<BookmarksWindowController> {
        auto item = menuItem("playback", action);
        if (!item || !item->isEnabled()) return nullptr;
        app->sendAction(item->action(), item->target(), item.get());
        auto sheet = window->attachedSheet();
        return sheet ? std::dynamic_pointer_cast<BookmarksWindowController>(sheet->windowController()) : nullptr;
    };
    auto nameField = [](BookmarksWindowController& sheet, long row) -> std::shared_ptr<platform::TextField> {
        auto cell = sheet.tableView.lock()->viewAt(1, row, true);
        for (const auto& sub : cell ? cell->subviews() : std::vector<std::shared_ptr<platform::View>>{})
            if (auto field = std::dynamic_pointer_cast<platform::TextField>(sub)) return field;
        return nullptr;
    };

    document->seekClamped(3.0, SeekPrecision::msec);
    ASSERT_TRUE(runUntil([&] { return std::fabs(playTime(*document) - 3.0) < 0.05; }, 20)) << playTime(*document);
    auto adding = openSheet("addBookmark:");
    ASSERT_TRUE(adding);
    ASSERT_EQ(adding->tableView.lock()->selectedRow(), 0);
    auto field = nameField(*adding, 0);
    ASSERT_TRUE(field);
    field->selectText();
    field->insertText("  Chorus ");
    field->endEditing(platform::TextMovement::returnKey);
    adding->saveButton.lock()->performClick();
    EXPECT_EQ(window->attachedSheet(), nullptr);
    auto stored = MediaBookmarks::mediaBookmarks(url);
    ASSERT_TRUE(stored && stored->size() == 1u);
    EXPECT_EQ((*stored)[0].name, "Chorus");
    EXPECT_NEAR((*stored)[0].time.seconds, 3.0, 0.05);
    ASSERT_EQ(document->bookmarks().size(), 1u);  // the document follows the store when the sheet ends
    EXPECT_EQ(document->bookmarks()[0].name, "Chorus");

    // Listed later; a double click seeks the document to the row's time.
    document->seekClamped(6.0, SeekPrecision::msec);
    ASSERT_TRUE(runUntil([&] { return std::fabs(playTime(*document) - 6.0) < 0.05; }, 20));
    auto listing = openSheet("editBookmarks:");
    ASSERT_TRUE(listing);
    auto table = listing->tableView.lock();
    ASSERT_EQ(table->numberOfRows(), 1);
    EXPECT_EQ(nameField(*listing, 0)->stringValue(), "Chorus");
    table->selectRowIndexes(platform::IndexSet::single(0), false);
    listing->tryToPerform("doubleClicked:", table.get());
    ASSERT_TRUE(runUntil([&] { return std::fabs(playTime(*document) - 3.0) < 0.05; }, 20)) << playTime(*document);
    listing->saveButton.lock()->performClick();  // Close
    EXPECT_EQ(window->attachedSheet(), nullptr);
    MediaBookmarks::setMediaBookmarks({}, url);
}

// A file name is bytes: a film whose name is no UTF-8 gets its bookmark from the sheet, the store is written, and the
// bookmark is read back from the file (the player does not abort on the name).
TEST_F(ProductToolWindows, AFilmNamedWithBytesThatAreNoUTF8KeepsItsBookmark) {
    const fs::path film = testsupport::makeTempDir("names") / "bad\xff\xfe.mkv";
    fs::copy_file(testsupport::fixture("playback/two_tones_srt.mkv"), film);
    auto document = openPlayingFile(film);
    ASSERT_TRUE(document);
    const auto url = document->player()->media()->resources()->front().url;
    ASSERT_EQ(url.filePath(), film);
    auto window = document->playerWindows().front()->window();
    auto item = menuItem("playback", "addBookmark:");
    ASSERT_TRUE(item && item->isEnabled());
    app->sendAction(item->action(), item->target(), item.get());
    auto sheet = window->attachedSheet();
    auto adding = sheet ? std::dynamic_pointer_cast<BookmarksWindowController>(sheet->windowController()) : nullptr;
    ASSERT_TRUE(adding);
    adding->saveButton.lock()->performClick();
    EXPECT_EQ(window->attachedSheet(), nullptr);

    // Read again from the file, as the next launch does.
    MediaStatesTestAccess::resetBookmarks();
    const auto stored = MediaBookmarks::mediaBookmarks(platform::URL::fileURL(film));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    // A bookmark of another film is stored beside it.
    MediaBookmarks::setMediaBookmarks({{Time(2), "other"}}, platform::URL::fileURL("/films/other.mkv"));
    MediaStatesTestAccess::resetBookmarks();
    EXPECT_EQ(MediaBookmarks::mediaBookmarks(platform::URL::fileURL(film))->size(), 1u);
    EXPECT_EQ(MediaBookmarks::mediaBookmarks(platform::URL::fileURL("/films/other.mkv"))->size(), 1u);
    MediaBookmarks::setMediaBookmarks({}, platform::URL::fileURL(film));
    MediaBookmarks::setMediaBookmarks({}, platform::URL::fileURL("/films/other.mkv"));
}

// The close key (Ctrl+W) while a sheet hangs under the player window: the sheet is the key window and cannot be
// closed that way (its own buttons end it), and the window under it stays with its document; once the sheet has
// ended, the same key closes the window.
TEST_F(ProductToolWindows, TheCloseKeyLeavesAWindowWithASheetOpen) {
    auto document = openPlaying("playback/two_tones_srt.mkv");
    ASSERT_TRUE(document);
    auto window = document->playerWindows().front()->window();
    auto item = menuItem("playback", "editBookmarks:");
    ASSERT_TRUE(item && item->isEnabled());
    app->sendAction(item->action(), item->target(), item.get());
    auto sheet = window->attachedSheet();
    ASSERT_TRUE(sheet);
    auto listing = std::dynamic_pointer_cast<BookmarksWindowController>(sheet->windowController());
    ASSERT_TRUE(listing);
    const auto closeKey = [&](const std::shared_ptr<platform::Window>& to) {
        app->sendEvent(platform::Event::key(platform::EventType::keyDown, 13, "w", "w", platform::ModifierFlags::command, to));
        platform::DispatchQueue::drainMain();
    };
    closeKey(sheet);
    EXPECT_TRUE(window->isVisible()) << "the window under the sheet closed";
    EXPECT_EQ(window->attachedSheet(), sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(document->playerWindows().empty());
    // A click on the window under the sheet gives the keys to the sheet again: the key still closes nothing.
    window->makeKeyWindow();
    closeKey(window);
    EXPECT_TRUE(window->isVisible()) << "the window under the sheet closed";
    EXPECT_TRUE(sheet->isVisible());
    listing->saveButton.lock()->performClick();  // Close
    ASSERT_EQ(window->attachedSheet(), nullptr);
    window->makeKeyAndOrderFront();
    closeKey(window);
    EXPECT_FALSE(window->isVisible()) << "the key no longer closes the window";
}

// The issue report's description of the film in the main window, as the report's Send takes it: every field the
// media, its back end, its files and their tracks keep, each with its value; the picture's sizes are the file's
// (160 x 120, as ffprobe reads it), the subtitle file's cue and its track's number are there.
TEST_F(ProductToolWindows, TheIssueReportDescribesTheMainWindowsFilmWithEveryField) {
    auto document = openWithSubtitleBeside("Described");
    ASSERT_TRUE(document);
    auto playerWindow = document->playerWindows().front();
    ASSERT_TRUE(runUntil([&] { return app->mainPlayerWindow() == playerWindow->window(); }, 5));
    const auto text = IssueReportServices::product().mediaDescription();
    ASSERT_TRUE(text);
    // The names of the description's lines: the text before ": ", or the whole line of a nested object.
    std::set<std::string> names;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        names.insert(line.substr(start, line.find(": ", start) == std::string::npos ? std::string::npos
                                                                                   : line.find(": ", start) - start));
    }
    for (const char* field :
         {// the media
          "Media", "resources", "resourcesLock", "impl", "title", "embeddedFonts", "embeddedSubtitleLoaders",
          "remoteInfo", "remoteFormat", "tempDirectoryURL",
          // its back end
          "url", "fileSize", "bitRate", "tracks", "chapters", "duration", "preferredRate", "isAudioFile", "TrackImpl",
          // a file
          "Resource", "id", "options", "counterpartURL", "stringEncoding",
          // a track and its stream
          "Track", "media", "mediaType", "codec", "extraInfo", "processor", "languageCode", "isEmbedded", "isEnabled",
          "audioChannels", "audioSampleRate", "preferredVolume", "isAttachedPicture", "attachedPicture", "encodedSize",
          "naturalSize", "preferredTransform", "isInterlaced", "fps", "subtitles"})
        EXPECT_TRUE(names.count(field)) << field << "\n" << *text;
    for (const char* value : {"encodedSize: 160.000000 x 120.000000\n", "naturalSize: 160.000000 x 120.000000\n",
                              "preferredTransform: [1.000000, 0.000000, 0.000000, 1.000000, 0.000000, 0.000000]\n",
                              "id: 1000\n", "0.000000 +11.000000: Tavren subtitle\n", "remoteInfo: nil\n"})
        EXPECT_NE(text->find(value), std::string::npos) << value << "\n" << *text;
}

TEST_F(ProductToolWindows, PresetManageWindowsOpenFromTheMenusAndApplyToTheMainWindow) {
    auto& videoStore = VideoEQPresetStore::shared();
    videoStore.removePresets(videoStore.presets());
    auto& audioStore = AudioEQPresetStore::shared();
    audioStore.removePresets(audioStore.presets());
    const VideoEQ invert = videoStore.addPreset("Inverted", {platform::CIFilter::make("CIColorInvert")});
    const AudioEQ loud = audioStore.addPreset("Loud", AudioEQ::Content(AudioEQ::bandCount, 6.0f));

    auto document = openPlaying("playback/two_tones_srt.mkv");
    ASSERT_TRUE(document);
    auto playerWindow = std::dynamic_pointer_cast<PlayerWindowImpl>(document->playerWindows().front());
    ASSERT_TRUE(playerWindow);
    ASSERT_TRUE(runUntil([&] { return app->mainPlayerWindow() == playerWindow->window(); }, 5));

    // The video menu's item opens the filter presets window; a double click applies the preset to the window.
    auto videoItem = menuItem("video", "manageVideoEQPresets:");
    ASSERT_TRUE(videoItem);
    EXPECT_TRUE(videoItem->isEnabled());
    ASSERT_TRUE(app->sendAction(videoItem->action(), videoItem->target(), videoItem.get()));
    auto videoWindows = EQPresetsManageWindows::shared();
    ASSERT_TRUE(videoWindows);
    auto video = videoWindows->videoEQPresetsManageWindowController();
    ASSERT_TRUE(video->window()->isVisible());
    EXPECT_EQ(video->window()->title(), localized("ManageNames > Filter Presets"));
    ASSERT_EQ(video->dataSource.size(), 1u);
    video->tableView.lock()->selectRowIndexes(platform::IndexSet::single(0), false);
    video->doubleClicked(nullptr);
    EXPECT_EQ(playerWindow->videoEQ().id, invert.id);

    // A rename in the window reaches the store and the menus read it from there.
    video->renameFunc(video->dataSource[0].object, "Negative");
    EXPECT_EQ(videoStore.presets().front().name, "Negative");
    ASSERT_TRUE(runUntil([&] { return !video->dataSource.empty() && video->dataSource[0].name == "Negative"; }, 5));

    // The audio menu's item opens the equaliser presets window; a double click applies to the main window's document.
    playerWindow->window()->makeKeyAndOrderFront();
    auto audioItem = menuItem("audio", "manageAudioEQPresets:");
    ASSERT_TRUE(audioItem);
    EXPECT_TRUE(audioItem->isEnabled());
    ASSERT_TRUE(app->sendAction(audioItem->action(), audioItem->target(), audioItem.get()));
    auto audio = EQPresetsManageWindows::shared()->audioEQPresetsManageWindowController();
    ASSERT_TRUE(audio->window()->isVisible());
    EXPECT_EQ(audio->window()->title(), localized("ManageNames > Equalizer Presets"));
    ASSERT_EQ(audio->dataSource.size(), 1u);
    audio->tableView.lock()->selectRowIndexes(platform::IndexSet::single(0), false);
    audio->doubleClicked(nullptr);
    ASSERT_TRUE(document->currentAudioEQ());
    EXPECT_EQ(document->currentAudioEQ()->id, loud.id);

    // Naming the equaliser: with the window's audio panel hidden, the panel comes up first and the sheet follows a
    // quarter of a second later; with it shown, the sheet comes at once. Both hang from the panel's first row.
    auto window = playerWindow->window();
    window->makeKeyAndOrderFront();
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerWindow->playerView());
    ASSERT_TRUE(bridge);
    auto view = bridge->playerView();
    ASSERT_FALSE(view->isPanelShown(ControlPanelTab::audio));
    for (const bool panelWasShown : {false, true}) {
        SCOPED_TRACE(panelWasShown ? "the panel shown" : "the panel hidden");
        documentHooks().showAddNameSheet(ControlPanelTab::audio, playerWindow, {}, nullptr);
        ASSERT_TRUE(view->isPanelShown(ControlPanelTab::audio));
        if (!panelWasShown) {
            EXPECT_EQ(window->attachedSheet(), nullptr) << "the sheet came before its panel";
            ASSERT_TRUE(runUntil([&] { return window->attachedSheet() != nullptr; }, 2));
        }
        auto row = nameSheetPositionView(ControlPanelTab::audio, view->panels().at(ControlPanelTab::audio).view);
        ASSERT_TRUE(row) << "no equaliser row in the audio panel";
        auto rowSheet = window->attachedSheet();
        ASSERT_TRUE(rowSheet);
        auto rowNaming = std::dynamic_pointer_cast<AddNameWindowController>(rowSheet->windowController());
        ASSERT_TRUE(rowNaming);
        EXPECT_EQ(rowNaming->positionView.lock(), row);
        const platform::Rect rowInWindow = row->convertRectToView(row->bounds(), nullptr);
        EXPECT_NEAR(rowSheet->frame().maxY(), window->frame().minY() + rowInWindow.minY(), 0.5);
        rowNaming->cancel(nullptr);
        EXPECT_EQ(window->attachedSheet(), nullptr);
    }

    // Removing it from the window empties the store.
    audio->removeSelected(nullptr);
    EXPECT_TRUE(audioStore.presets().empty());
    video->window()->close();
    audio->window()->close();
    videoStore.removePresets(videoStore.presets());
}

// A change of the user presets while a built-in preset or the hand-edited equaliser plays switches the equaliser off,
// and the window says so.
TEST_F(ProductToolWindows, AChangeOfTheUserPresetsSwitchesABuiltInOrHandEditedEqualiserOff) {
    auto& audioStore = AudioEQPresetStore::shared();
    audioStore.removePresets(audioStore.presets());
    auto document = openPlaying("playback/two_tones_srt.mkv");
    ASSERT_TRUE(document);
    auto osd = document->currentWindow()->messageOSD();
    ASSERT_TRUE(osd);
    const long builtIn = long(AudioEQ::builtInPresets().front().id);
    for (const long tag : {builtIn, 0L}) {
        SCOPED_TRACE(tag);
        platform::MenuItem item;
        item.setTag(tag);
        ASSERT_TRUE(document->perform("changeAudioEQ:", &item));
        ASSERT_TRUE(document->currentAudioEQ());
        ASSERT_EQ(document->currentAudioEQ()->id, tag);
        osd->info.clear();
        audioStore.addPreset("Kept " + std::to_string(tag), AudioEQ::Content(AudioEQ::bandCount, 3.0f));
        EXPECT_TRUE(runUntil([&] { return !document->currentAudioEQ(); }, 5)) << "the equaliser stayed on";
        EXPECT_EQ(osd->info, localized("State > Off"));
    }
    audioStore.removePresets(audioStore.presets());
}

TEST_F(ProductToolWindows, TheOverlayLayoutChosenInTheWindowIsKeptWithThePlaylistItem) {
    auto document = openPlaying("playback/two_tones_srt.mkv");
    ASSERT_TRUE(document);
    auto layer = std::dynamic_pointer_cast<PlayerLayer>(document->playerWindows().front()->playerOutlet());
    ASSERT_TRUE(layer);
    auto item = document->playlist()->currentItem();
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->option<OSDType>(MediaItem::CodingKey::osdType));

    // The window's action, as its menu item sends it.
    document->setNeedsSavePlaylist(false);
    auto sideBySide = std::make_shared<platform::MenuItem>("Side by Side", "changeOSDType:", "");
    sideBySide->setTag(1);
    ASSERT_TRUE(app->sendAction("changeOSDType:", nullptr, sideBySide.get()));
    EXPECT_EQ(layer->osdType(), OSDType::sideBySide);
    EXPECT_EQ(item->option<OSDType>(MediaItem::CodingKey::osdType), OSDType::sideBySide);
    EXPECT_TRUE(document->needsSavePlaylist());

    // Opening the item again puts the stored layout back.
    document->closeMedia();
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == tavren::Document::MediaState::none; }, 20));
    layer->setOsdType(OSDType::_2D);
    document->openMedia(tavren::Document::MediaOpenType::normal);
    ASSERT_TRUE(runUntil([&] {
        return document->mediaState() == tavren::Document::MediaState::readyToPlay && layer->osdType() == OSDType::sideBySide;
    }, 60)) << int(layer->osdType());
}

// Media ▸ Show Inspector over an open movie, then the media-panel button: the inspector's media panel lists the
// movie's rows (its title, the file, its tracks, the two buttons), and every row lies in the panel area below the bars,
// under the panel's title, inside the window. Closing the movie empties the panel, which keeps nothing of it.
TEST_F(ProductToolWindows, TheInspectorsMediaPanelShowsTheMoviesRowsBelowItsBars) {
    auto document = openPlaying("media/multi.mkv");
    ASSERT_TRUE(document);
    // A first run: no panel remembered, so the inspector opens with its bars only and grows when the panel opens.
    UserDefaults::standard()->removeObject(defaults::storedName(defaults::Key::inspectorPanel));
    auto item = menuItem("media", "toggleInspectorWindow:");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->title(), std::string("Show Inspector"));
    ASSERT_TRUE(app->sendAction(item->action(), item->target(), item.get()));
    auto inspector = applicationInspector();
    ASSERT_TRUE(inspector);
    auto window = inspector->windowIfLoaded();
    ASSERT_TRUE(window && window->isVisible());
    const double barsHeight = inspector->controllerView.lock()->frame().height();
    auto contentHeight = [&] { return window->contentView()->frame().height(); };
    if (inspector->shownPanel()) inspector->togglePanel(*inspector->shownPanel());
    ASSERT_TRUE(runUntil([&] { return !inspector->inInternalLiveResize && contentHeight() == barsHeight; }));
    auto button = inspector->mediaPanelButton.lock();
    ASSERT_TRUE(button);
    button->performClick();
    ASSERT_EQ(inspector->shownPanel(), ControlPanelTab::media);
    auto panel = std::dynamic_pointer_cast<MediaPanelView>(inspector->panels.at(ControlPanelTab::media).view);
    ASSERT_TRUE(panel);
    // The window grows and the panel fades in.
    ASSERT_TRUE(runUntil([&] {
        return !inspector->inInternalLiveResize && panel->alphaValue() == 1 &&
               std::fabs(contentHeight() - (barsHeight + 1 + panel->height())) < 0.5;
    })) << contentHeight() << " for a panel of " << panel->height();
    EXPECT_FALSE(panel->isHidden());
    EXPECT_EQ(panel->alphaValue(), 1.0);
    auto table = panel->tableView.lock();
    ASSERT_TRUE(table);

    std::vector<std::string> kinds;
    for (const auto& row : panel->rows) kinds.push_back(MediaPanelView::Row::rawValue(row.type));
    auto media = document->player()->media();
    ASSERT_TRUE(media);
    const long tracks = long(media->tracksForURL(media->resources()->front().url).size());
    ASSERT_GE(tracks, 2);
    ASSERT_GE(kinds.size(), size_t(tracks) + 4);
    EXPECT_EQ(kinds[0], "text");
    EXPECT_EQ(kinds[1], "url");
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "track"), tracks);
    EXPECT_EQ(kinds.back(), "tableButton");
    ASSERT_EQ(table->numberOfRows(), long(panel->rows.size()));

    // Where the rows are drawn: in the window, below the bars and the panel's title.
    const auto content = window->contentView();
    const auto bars = inspector->controllerView.lock();
    const platform::Rect barsFrame = bars->convertRectToView(bars->bounds(), nullptr);
    const auto title = panel->titleLabel.lock();
    const platform::Rect titleFrame = title->convertRectToView(title->bounds(), nullptr);
    EXPECT_LE(titleFrame.maxY(), barsFrame.minY());
    EXPECT_GE(titleFrame.minY(), 0);
    const auto scroll = table->enclosingScrollView();
    ASSERT_TRUE(scroll);
    const platform::Rect visible = scroll->convertRectToView(scroll->bounds(), nullptr);
    EXPECT_LE(visible.maxY(), titleFrame.minY() + 0.5) << "the rows run under the panel's title";
    for (long row = 0; row < table->numberOfRows(); ++row) {
        ASSERT_TRUE(table->viewAt(0, row, true)) << row;
        const platform::Rect r = table->convertRectToView(table->rectOfRow(row), nullptr);
        EXPECT_GE(r.minY(), -0.5) << "row " << row << " " << kinds[size_t(row)];
        EXPECT_LE(r.maxY(), visible.maxY() + 0.5) << "row " << row << " " << kinds[size_t(row)];
        EXPECT_LE(r.maxY(), content->bounds().maxY()) << row;
    }
    EXPECT_NEAR(inspector->panelContainerView.lock()->frame().maxY(), barsFrame.minY() - 1, 0.5);

    // The item now hides it; with the movie's window gone the panel keeps nothing of the movie.
    item = menuItem("media", "toggleInspectorWindow:");
    EXPECT_EQ(item->title(), std::string("Hide Inspector"));
    ASSERT_TRUE(app->sendAction(item->action(), item->target(), item.get()));
    EXPECT_FALSE(window->isVisible());
    std::weak_ptr<Media> gone = media;
    std::weak_ptr<Track> goneTrack = media->tracksForURL(media->resources()->front().url).front();
    media.reset();
    document->close();
    document.reset();
    ASSERT_TRUE(runUntil([&] { return controller->documents().empty() && !app->mainPlayerWindow(); }, 20));
    ASSERT_EQ(panel->rows.size(), 1u);
    EXPECT_EQ(*panel->rows[0].value<std::string>("text"), "(" + localized("State > None") + ")");
    EXPECT_TRUE(runUntil([&] { return gone.expired() && goneTrack.expired(); }, 20))
        << "the inspector's panel keeps the closed movie";
}

}  // namespace

namespace {

// The text of a menu item as shown (its attributed title when it has one).
std::string shownTitle(const platform::MenuItem& item) {
    return item.attributedTitle() ? item.attributedTitle()->utf8() : item.title();
}

}  // namespace

// The keyboard page over the product's own main menu lists the commands of its submenus, each under the titles of
// the submenus it is in: Audio ▸ Audio Sync's items and the play speeds, with the preset's bindings; a key recorded
// for one is stored and the menu item takes it.
TEST_F(ProductToolWindows, TheKeyboardPageListsAndRebindsTheCommandsOfTheMainMenusSubmenus) {
    mainMenu = MainMenu::load(app);
    ASSERT_TRUE(mainMenu);
    ASSERT_TRUE(app->sendAction("showPreferencesWindow:", nullptr, nullptr));
    auto preferences = std::dynamic_pointer_cast<PreferencesWindowController>(app->preferencesWindowController());
    ASSERT_TRUE(preferences);
    preferences->showPage(PreferencesPage::keyboard);
    auto page = preferences->keyboardPageView;
    ASSERT_TRUE(page);
    auto find = [&](const std::vector<ShortcutGroupPtr>& groups, const std::string& command) -> ShortcutItemPtr {
        for (const auto& group : groups)
            for (const auto& item : group->items)
                if (item->command == command) return item;
        return nullptr;
    };
    const std::string sync = localized("nlw-bs-4xB.title", "MainMenu");
    struct Case {
        const char* command;
        std::string title;
    };
    const std::vector<Case> cases{
        {"pushAudioSync:0", sync + " ‣ " + localized("Increase Audio Delay", "MainMenu")},
        {"pullAudioSync:0", sync + " ‣ " + localized("Decrease Audio Delay", "MainMenu")},
        {"revertAudioSync:0", sync + " ‣ " + localized("Reset Audio Delay", "MainMenu")},
    };
    for (const auto& c : cases) {
        auto item = find(page->allGroups(), c.command);
        ASSERT_TRUE(item) << c.command << " is not listed";
        EXPECT_EQ(item->title, c.title);
        // The binding in force is the preset's.
        const auto preset = page->defaultShortcut(c.command);
        ASSERT_TRUE(preset) << c.command;
        EXPECT_EQ(item->shortcut, *preset) << c.command;
    }
    // The play speeds of the setting are listed, with their preset keys; a speed the setting lacks is not.
    for (const char* command : {"changePlaySpeed:50", "changePlaySpeed:100", "changePlaySpeed:200", "changePlaySpeed:400"}) {
        auto item = find(page->allGroups(), command);
        ASSERT_TRUE(item) << command << " is not listed";
        EXPECT_NE(item->title.find(" ‣ "), std::string::npos) << item->title;
        const auto preset = page->defaultShortcut(command);
        ASSERT_TRUE(preset) << command;
        EXPECT_EQ(item->shortcut, *preset) << command;
    }
    EXPECT_FALSE(find(page->allGroups(), "changePlaySpeed:300"));
    // The browser-extension items, hidden for good, are not offered.
    EXPECT_FALSE(find(page->allGroups(), "showSafariExtension:0"));
    EXPECT_FALSE(find(page->allGroups(), "showChromeExtension:0"));

    // Searching "delay" finds the Audio Sync items.
    page->searchField->setStringValue("delay");
    page->controlTextDidChange(*page->searchField);
    ASSERT_TRUE(find(page->filteredGroups(), "pushAudioSync:0"));
    ASSERT_TRUE(find(page->filteredGroups(), "pullAudioSync:0"));
    long row = -1;
    for (long r = 0; r < page->outlineView->numberOfRows(); ++r)
        if (auto item = page->shortcutItem(r); item && item->command == "pushAudioSync:0") row = r;
    ASSERT_GE(row, 0) << "the search lists no row of Increase Audio Delay";

    // A key recorded in its row is stored as the user's and is the menu item's key from then on.
    auto window = preferences->window();
    auto cell = page->outlineView->viewAt(0, row, true);
    ASSERT_TRUE(cell);
    auto field = std::dynamic_pointer_cast<platform::TextField>(cell->viewWithIdentifier("shortcutTextField"));
    ASSERT_TRUE(field);
    ASSERT_TRUE(window->makeFirstResponder(field));
    ASSERT_TRUE(field->currentFieldEditor());
    const uint64_t keys = platform::ModifierFlags::command | platform::ModifierFlags::option;
    field->currentFieldEditor()->recordKey(keys, platform::KeyCode::ansiK);
    window->makeFirstResponder(page->outlineView);
    DispatchQueue::drainMain();
    auto user = defaults::userShortcuts(*platform::UserDefaults::standard());
    EXPECT_EQ(user["pushAudioSync:0"], Shortcut(keys, Shortcut::Event::key("k")));
    auto menuEntry = menuItem("audio", "pushAudioSync:");
    ASSERT_TRUE(menuEntry);
    EXPECT_EQ(menuEntry->keyEquivalent(), "k");
    EXPECT_EQ(menuEntry->keyEquivalentModifierMask() & Shortcut::modifierMask, keys);
    preferences->window()->orderOut();
}

// The Playlist menu's Options, refreshed for a film (as each opening of it does): the sort items read plainly and
// their "(Including Path)" alternates show only while Option is held.
TEST_F(ProductToolWindows, ThePlaylistSortAlternatesShowOnlyWithOptionHeld) {
    auto document = openPlayingWithTheMenuBar();
    ASSERT_TRUE(document && mainMenu);
    auto playlist = mainMenu->playlistMenu.lock();
    ASSERT_TRUE(playlist);
    const std::string withPath = "(" + localized("Menu > Including Path") + ")";
    for (int refresh = 0; refresh < 2; ++refresh) {
        playlist->setNeedsUpdate(MainMenuSubMenu::allBits);
        playlist->willOpen();
        DispatchQueue::drainMain();
        playlist->didClose();
        auto options = playlist->optionsMenuItem.lock();
        ASSERT_TRUE(options && options->submenu());
        std::vector<std::string> plain, held;
        for (const auto& item : options->submenu()->displayedItems(0))
            if (item->action() == "sortPlaylistItems:") plain.push_back(shownTitle(*item) + "#" + std::to_string(item->tag()));
        for (const auto& item : options->submenu()->displayedItems(platform::ModifierFlags::option))
            if (item->action() == "sortPlaylistItems:") held.push_back(shownTitle(*item) + "#" + std::to_string(item->tag()));
        const std::vector<std::string> expectedPlain{localized("Menu > Sort by Ascending Order") + "#0",
                                                     localized("Menu > Sort by Descending Order") + "#1"};
        const std::vector<std::string> expectedHeld{localized("Menu > Sort by Ascending Order") + " " + withPath + "#10",
                                                    localized("Menu > Sort by Descending Order") + " " + withPath + "#11"};
        EXPECT_EQ(plain, expectedPlain) << "refresh " << refresh;
        EXPECT_EQ(held, expectedHeld) << "refresh " << refresh;
    }
}

// The Playback menu's first line tells the time of the moment the menu opens, also while paused.
TEST_F(ProductToolWindows, ThePlaybackMenusTimeLineTellsTheTimeWhenItOpens) {
    auto document = openPlayingWithTheMenuBar();
    ASSERT_TRUE(document && mainMenu);
    auto playback = mainMenu->playbackMenu.lock();
    ASSERT_TRUE(playback);
    auto line = playback->playTimeMenuItem.lock();
    ASSERT_TRUE(line);
    // Opened once, closed, then the film plays on by itself (no seek, no pause): the line opened again tells the new
    // time.
    // The line is read as the host draws the menu: at once on opening, before any queued call could mend it.
    auto openedLine = [&] {
        playback->willOpen();
        const std::string title = line->title();
        DispatchQueue::drainMain();
        playback->didClose();
        return title;
    };
    auto expected = [&] { return "00:0" + std::to_string(int(std::floor(playTime(*document)))) + " ("; };
    const std::string start = expected(), first = openedLine();
    EXPECT_EQ(first.substr(0, start.size()), start) << first;
    const double from = playTime(*document);
    document->player()->play();
    ASSERT_TRUE(runUntil([&] { return playTime(*document) >= from + 2.2; }, 20)) << playTime(*document);
    // Opened while it plays on (the clock stands still between the reading and the opening).
    const std::string later = expected(), shown = openedLine();
    document->player()->pause();
    ASSERT_NE(later, start);
    EXPECT_EQ(shown.substr(0, later.size()), later) << shown;
    // Paused and opened once, then sought: no periodic call comes while paused, so the line opened again tells the
    // sought time itself.
    const std::string paused = expected(), shownPaused = openedLine();
    EXPECT_EQ(shownPaused.substr(0, paused.size()), paused) << shownPaused;
    document->seekClamped(5.2, SeekPrecision::msec);
    ASSERT_TRUE(runUntil([&] { return std::fabs(playTime(*document) - 5.2) < 0.05; }, 20))
        << playTime(*document);
    const std::string afterSeek = openedLine();
    EXPECT_EQ(afterSeek.substr(0, 7), "00:05 (") << afterSeek;
}
