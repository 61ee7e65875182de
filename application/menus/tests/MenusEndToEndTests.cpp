// The menus over the product: the fixture with two audio tracks, an SRT and an ASS subtitle is opened through the
// real document and player (FFmpeg back end, capture audio device, virtual clock); the Audio, Subtitle and Media
// menus list its tracks; choosing the second audio track through the menu presenter switches the player's track;
// and through the Qt host offscreen the bar is mirrored with no Qt shortcut while a key press runs the bound item.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QTimer>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/document/PlayerWindow.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "application/media/EQPresets.h"
#include "application/media/Track.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/player/RemoteWebMedia.h"
#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/Settings.h"
#include "application/foundation/ValueExtensions.h"
#include "application/menus/MainMenu.h"
#include "application/menus/MenuTitles.h"
#include "application/playlist/MediaItem.h"
#include "application/preferences/Pages.h"
#include "application/preferences/PreferencePage.h"
#include "application/playlist/Playlist.h"
#include "application/shell/AboutWindowController.h"
#include "application/shell/Application.h"
#include "application/shell/ShortcutTables.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "application/wiring/DocumentShell.h"
#include "application/wiring/ProductWiring.h"
#include "application/wiring/ProductApplication.h"
#include "application/tools/style/SubtitleStyleWindow.h"
#include "application/wiring/SubtitleOverlay.h"
#include "application/window/PlayerWindowControllerImpl.h"
#include "application/window/PlayerViewAdaptor.h"
#include "application/window/PlayerWindowImpl.h"
#include "application/window/view/PlayerView.h"
#include "application/window/view/PictureInPicture.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/foundation/Localization.h"
#include "application/foundation/VideoFilters.h"
#include "application/foundation/LocalizedTitles.h"
#include "platform/graphics/RecordingContext.h"
#include "platform/graphics/TextAttributes.h"
#include "platform/appkit/ImageRegistry.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/qt/QtHost.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/quartzcore/LayerCompositor.h"
#include "platform/testsupport/TestSupport.h"
#include "platform/testsupport/TestProcess.h"
#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/PulseAudioServer.h"
#include "application/engine/playback/AudioDevice.h"
#include "application/engine/playback/AudioOutControlCenter.h"

using namespace tavren;
using platform::DispatchQueue;

namespace {

// A player window the Qt host shows (the player window itself lands separately).
class HostedPlayerWindow : public PlayerWindow {
public:
    HostedPlayerWindow()
        : window_(platform::Window::make({100, 100, 640, 360},
                                         platform::WindowStyleMask::titled | platform::WindowStyleMask::closable |
                                             platform::WindowStyleMask::miniaturizable |
                                             platform::WindowStyleMask::resizable)),
          osd_(std::make_shared<MessageOSD>()) {}
    std::shared_ptr<platform::Window> window() const override { return window_; }
    std::shared_ptr<MessageOSD> messageOSD() const override { return osd_; }

private:
    std::shared_ptr<platform::Window> window_;
    std::shared_ptr<MessageOSD> osd_;
};

class HostedWindowController : public PlayerWindowController {
public:
    HostedWindowController() : playerWindow_(std::make_shared<HostedPlayerWindow>()) {}
    static std::shared_ptr<PlayerWindowController> make() {
        auto controller = std::make_shared<HostedWindowController>();
        controller->setWindow(controller->playerWindow_->window());
        return controller;
    }
    std::shared_ptr<PlayerWindow> playerWindow() const override { return playerWindow_; }

private:
    std::shared_ptr<HostedPlayerWindow> playerWindow_;
};

class MenusEndToEnd : public testaudio::CaptureFixture {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "app_menus_endtoend_tests";
        static char* argv[] = {name, nullptr};
        platform::QtHost::start(argc, argv, platform::QtHostOptions{true});
        // The host's menu presenter, kept for the tests that show its QMenus (tests reset the presenter).
        if (auto presenter = platform::Menu::presenter()) qtPresenter = presenter;
        installProductWiring();
        // The product's application: its delegate and the document controller in the responder chain.
        product = makeProductApplication();
        app = product.application;
        installSubtitleStyleWindow(*app);
        menu = MainMenu::load(app);
    }
    static void TearDownTestSuite() {
        app->setMainMenu(nullptr);
        menu.reset();
    }
    void SetUp() override {
        testaudio::CaptureFixture::SetUp();
        DispatchQueue::drainMain();
        // The product has no player window yet: the document gets the test's window through the same setter.
        setPlayerWindowControllerFactory([] { return HostedWindowController::make(); });
    }
    void TearDown() override {
        if (document) {
            if (auto w = document->currentWindow()) w->window()->close();
            document->close();
            DocumentController::shared()->removeDocument(document.get());
        }
        document.reset();
        DispatchQueue::drainMain();
        platform::QtHost::processEvents();
        setPlayerWindowControllerFactory(nullptr);
        platform::Menu::setPresenter(nullptr);
        testaudio::CaptureFixture::TearDown();
    }
    bool runUntil(const std::function<bool()>& predicate, double seconds = 60) {
        return testaudio::runClockUntil(*clock, predicate, seconds);
    }
    // Opens the fixture in a new document whose window becomes the main player window.
    void openFixture() {
        const auto path = testsupport::fixture("media/multi.mkv");
        ASSERT_TRUE(std::filesystem::exists(path)) << "missing fixture " << path;
        document = tavren::Document::make();
        DocumentController::shared()->addDocument(document);
        document->makeWindowControllers();
        auto window = document->currentWindow();
        ASSERT_TRUE(window);
        const auto url = platform::URL::fileURL(path);
        auto item = MediaItem::make(url);
        document->playlist()->append({item}, item);
        media = Media::make(url, Media::OpenOptions{});
        document->player()->open(media, {});
        document->setMediaState(tavren::Document::MediaState::loaded);
        document->setMediaState(tavren::Document::MediaState::readyToPlay);
        window->window()->makeKeyAndOrderFront();
        app->windowDidBecomeKey(window->window());
        DispatchQueue::drainMain();
        ASSERT_EQ(app->mainPlayerWindow(), window->window());
    }
    std::vector<std::shared_ptr<Track>> tracksOf(MediaType type) const {
        std::vector<std::shared_ptr<Track>> result;
        for (auto& t : media->tracksForURL(media->resources()->front().url))
            if (t->impl()->mediaType() == type) result.push_back(t);
        return result;
    }
    static std::vector<long> trackTags(const platform::Menu& m) {
        std::vector<long> tags;
        for (auto& item : m.items())
            if (item->action() == "toggleTrack:") tags.push_back(item->tag());
        return tags;
    }

    static inline ProductApplication product;
    static inline std::shared_ptr<tavren::Application> app;
    static inline std::shared_ptr<MainMenu> menu;
    static inline std::shared_ptr<platform::MenuPresenter> qtPresenter;
    std::shared_ptr<tavren::Document> document;
    std::shared_ptr<Media> media;
};

TEST_F(MenusEndToEnd, TheMenusListTheFixturesTracksAndSwitchTheAudioTrack) {
    ASSERT_TRUE(menu);
    ASSERT_EQ(app->mainMenu(), menu);
    openFixture();
    auto audioTracks = tracksOf(MediaType::audio);
    auto subtitleTracks = tracksOf(MediaType::subtitle);
    ASSERT_EQ(audioTracks.size(), 2u);
    ASSERT_EQ(subtitleTracks.size(), 2u);

    auto audio = menu->audioMenu.lock();
    audio->willOpen();
    EXPECT_EQ(trackTags(*audio), (std::vector<long>{long(*audioTracks[0]->id()), long(*audioTracks[1]->id())}));
    audio->didClose();
    auto subtitle = menu->subtitleMenu.lock();
    subtitle->willOpen();
    EXPECT_EQ(trackTags(*subtitle), (std::vector<long>{long(*subtitleTracks[0]->id()), long(*subtitleTracks[1]->id())}));
    std::vector<std::string> codecs;
    for (auto& item : subtitle->items())
        if (item->action() == "toggleTrack:") codecs.push_back(item->title().substr(0, item->title().find(',')));
    EXPECT_EQ(codecs, (std::vector<std::string>{"subrip", "ass"}));
    subtitle->didClose();
    auto mediaMenu = menu->mediaMenu.lock();
    mediaMenu->willOpen();
    EXPECT_EQ(trackTags(*mediaMenu).size(), media->tracksForURL(media->resources()->front().url).size());
    EXPECT_EQ(mediaMenu->itemAt(0)->title(), media->title().empty() ? mediaMenu->itemAt(0)->title() : media->title());
    mediaMenu->didClose();

    // The document's refresh requests reach the submenu by name through the product's hook, from any thread.
    auto playback = menu->playbackMenu.lock();
    playback->willOpen();
    playback->didClose();
    DispatchQueue::drainMain();
    ASSERT_EQ(playback->updateMasks() & 0x80, 0u);
    std::thread([] { documentHooks().menuNeedsUpdate("playback", 0x80); }).join();
    DispatchQueue::drainMain();
    EXPECT_EQ(playback->updateMasks() & 0x80, 0x80u);

    // Choosing the other audio track through the presenter: "toggleTrack:" with its id travels the responder chain.
    // (The document's own track commands land separately; the window controller stands in for them here, enabling
    // the chosen audio track alone.)
    const bool firstWasEnabled = audioTracks[0]->isEnabled();
    auto target = firstWasEnabled ? audioTracks[1] : audioTracks[0];
    auto other = firstWasEnabled ? audioTracks[0] : audioTracks[1];
    auto controller = document->windowControllers().front();
    ASSERT_TRUE(controller);
    controller->addAction("toggleTrack:", [this](platform::Object* sender) {
        auto* item = dynamic_cast<platform::MenuItem*>(sender);
        if (!item) return;
        for (auto& t : tracksOf(MediaType::audio)) t->setEnabled(t->id() == item->tag());
    });
    auto presenter = std::make_shared<platform::ScriptedMenuPresenter>();
    presenter->choose([&](platform::Menu& shown) -> platform::MenuItemPtr {
        for (auto& item : shown.items())
            if (item->action() == "toggleTrack:" && item->tag() == long(*target->id())) return item;
        return nullptr;
    });
    platform::Menu::setPresenter(presenter);
    EXPECT_TRUE(audio->popUpMenuPositioningItem(nullptr, {0, 0}, nullptr));
    EXPECT_TRUE(target->isEnabled());
    EXPECT_FALSE(other->isEnabled());
    ASSERT_EQ(presenter->shown().size(), 1u);
    // The menu reports the change: reopened, the chosen track is the one on.
    audio->willOpen();
    for (auto& item : audio->items()) {
        if (item->action() == "toggleTrack:") {
            EXPECT_EQ(item->state(), item->tag() == long(*target->id()) ? 1 : 0);
        }
    }
    audio->didClose();
}

TEST_F(MenusEndToEnd, TheQtBarMirrorsTheMenuWithoutQtShortcutsAndAKeyRunsTheBoundItem) {
    openFixture();
    auto window = document->currentWindow()->window();
    platform::QtHost::processEvents();
    // The host answers file icons for the menus' file lines.
    EXPECT_TRUE(platform::ImageRegistry::hasFileIconProvider());
    QMenuBar* bar = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* found = top->findChild<QMenuBar*>(); found && found->isVisible()) bar = found;
    ASSERT_TRUE(bar);
    std::vector<std::string> mirrored;
    for (QAction* action : bar->actions()) mirrored.push_back(action->text().replace("&&", "&").toStdString());
    std::vector<std::string> model;
    for (auto& item : menu->items())
        if (item->submenu() && !item->isHidden()) model.push_back(item->title());
    EXPECT_EQ(mirrored, model);
    // Opening the mirrored Audio menu fills it from the model; no action carries a Qt shortcut.
    QMenu* audioMenu = nullptr;
    for (QAction* action : bar->actions())
        if (action->text().toStdString() == menu->audioMenu.lock()->title()) audioMenu = action->menu();
    ASSERT_TRUE(audioMenu);
    emit audioMenu->aboutToShow();
    platform::QtHost::processEvents();
    EXPECT_GE(audioMenu->actions().size(), 4);
    emit audioMenu->aboutToHide();
    for (QMenu* qmenu : bar->findChildren<QMenu*>()) {
        for (QAction* action : qmenu->actions()) {
            EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
        }
    }
    EXPECT_TRUE(bar->window()->findChildren<QShortcut*>().isEmpty());

    // Space is bound to "togglePlay:0" by the default preset: the key press reaches the document, which plays.
    auto play = spaceKeyMenuItem();
    ASSERT_TRUE(play);
    EXPECT_EQ(play->action(), "togglePlay:");
    EXPECT_EQ(app->spaceKeyMenuItem(), play);
    ASSERT_FALSE(document->player()->isPlaying());
    platform::QtHost::sendNativeKey(*window, Qt::Key_Space, " ");
    EXPECT_TRUE(runUntil([&] { return document->player()->isPlaying(); }));
    document->player()->pause();
}

// The product's own player window (the composition root's window factory) over the fixture opened through the
// document: the Video and Subtitle menus read the real window and player, and their items reach them.
class MenusWithPlayerWindow : public MenusEndToEnd {
protected:
    void SetUp() override {
        MenusEndToEnd::SetUp();
        installPlayerWindowControllerFactory([](PlayerLayer& layer) { equipPlayerLayer(layer); });
    }
    void openThroughDocument(const char* fixture = "media/multi.mkv") {
        const auto path = testsupport::fixture(fixture);
        ASSERT_TRUE(std::filesystem::exists(path)) << "missing fixture " << path;
        ASSERT_NO_FATAL_FAILURE(openAddressThroughDocument(platform::URL::fileURL(path), true));
        ASSERT_EQ(app->mainPlayerWindow(), playerWindow->window());
    }
    // A new document with this address, its window key, opened until it is ready (and shows its picture, when
    // asked), then paused.
    void openAddressThroughDocument(const platform::URL& url, bool waitsForPicture = false) {
        document = tavren::Document::make();
        DocumentController::shared()->addDocument(document);
        auto item = MediaItem::make(url);
        document->playlist()->append({item}, item);
        document->makeWindowControllers();
        playerWindow = std::dynamic_pointer_cast<PlayerWindowImpl>(document->currentWindow());
        ASSERT_TRUE(playerWindow);
        playerWindow->window()->makeKeyAndOrderFront();
        app->windowDidBecomeKey(playerWindow->window());
        document->openCurrentItem(tavren::Document::MediaOpenType::normal);
        ASSERT_TRUE(runUntil([&] {
            return document->mediaState() == tavren::Document::MediaState::readyToPlay &&
                   (!waitsForPicture || playerWindow->videoTrack());
        }));
        media = document->player()->media();
        document->player()->pause();
        DispatchQueue::drainMain();
    }
    // Pops the menu up and chooses the item of this action and tag: true when it was enabled and sent.
    static bool choose(platform::Menu& m, const std::string& action, long tag = 0) {
        auto presenter = std::make_shared<platform::ScriptedMenuPresenter>();
        presenter->choose([&](platform::Menu& shown) -> platform::MenuItemPtr {
            for (auto& item : shown.items())
                if (item->action() == action && item->tag() == tag) return item;
            return nullptr;
        });
        platform::Menu::setPresenter(presenter);
        const bool sent = m.popUpMenuPositioningItem(nullptr, {0, 0}, nullptr);
        platform::Menu::setPresenter(nullptr);
        DispatchQueue::drainMain();
        return sent;
    }
    std::shared_ptr<PlayerWindowImpl> playerWindow;
};

// The user binds Space to a play speed (and play/pause to another key): after the Playback menu has made its speed
// items again, Space in the player window still reaches the speed item bound to it.
TEST_F(MenusWithPlayerWindow, SpaceBoundToAPlaySpeedReachesItsItemAfterTheSpeedListIsMadeAgain) {
    auto store = platform::UserDefaults::standard();
    defaults::setUserShortcuts(*store, {{"changePlaySpeed:150", Shortcut::init(" ")}, {"togglePlay:0", Shortcut::init("p")}});
    DispatchQueue::drainMain();
    menu->applyShortcuts();
    openThroughDocument();
    auto playback = menu->playbackMenu.lock();
    ASSERT_TRUE(playback);
    // The speed list is made anew each time the menu opens.
    playback->willOpen();
    playback->didClose();
    playback->willOpen();
    playback->didClose();
    DispatchQueue::drainMain();
    // The item the player window and the inspector hand Space to.
    auto space = app->spaceKeyMenuItem();
    const bool bound = space && space->action() == "changePlaySpeed:" && space->tag() == 150;
    ASSERT_NE(document->player()->playSpeed(), 1.5f);
    platform::QtHost::sendNativeKey(*playerWindow->window(), Qt::Key_Space, " ");
    const bool reached = runUntil([&] { return document->player()->playSpeed() == 1.5f; }, 5);
    store->removeObject("Tavren_userShortcuts");
    DispatchQueue::drainMain();
    menu->applyShortcuts();
    EXPECT_TRUE(bound) << "the item bound to Space is " << (space ? space->action() + std::to_string(space->tag()) : "none");
    EXPECT_TRUE(reached) << "the play speed is " << document->player()->playSpeed();
}

// The fixed ratios of the Aspect Ratio menu line up: their numbers are drawn in digits of one width, the words after
// them in the menu's own style.
TEST_F(MenusWithPlayerWindow, TheFixedAspectRatiosShowTheirNumbersInDigitsOfOneWidth) {
    openThroughDocument();
    auto video = menu->videoMenu.lock();
    video->willOpen();
    video->didClose();
    auto item = video->aspectRatioMenuItem.lock();
    ASSERT_TRUE(item && item->submenu());
    const auto& style = MainMenu::menuStaticTextStyles().front();
    const auto digits = platform::Font::monospacedDigitSystemFont(style.font.pointSize());
    int checked = 0;
    for (const auto& entry : item->submenu()->items()) {
        if (entry->isSeparatorItem() || entry->tag() < 100) continue;
        const auto& attributed = entry->attributedTitle();
        ASSERT_TRUE(attributed && !attributed->empty()) << entry->title();
        EXPECT_EQ(attributed->string(), platform::AttributedString::fromUtf8(entry->title()).string());
        const auto* numbers = attributed->attributeAs<platform::Font>(platform::TextAttribute::font, 0);
        ASSERT_TRUE(numbers) << entry->title();
        EXPECT_TRUE(*numbers == digits) << entry->title();
        const auto words = entry->title().find(" (");
        if (words != std::string::npos) {
            const auto at = platform::AttributedString::fromUtf8(entry->title().substr(0, words)).length() + 2;
            const auto* font = attributed->attributeAs<platform::Font>(platform::TextAttribute::font, at);
            ASSERT_TRUE(font) << entry->title();
            EXPECT_TRUE(*font == style.font) << entry->title();
        }
        ++checked;
    }
    EXPECT_EQ(checked, 8);
}

TEST_F(MenusWithPlayerWindow, ChoosingASizeResizesTheWindowAndTheMenuChecksIt) {
    openThroughDocument();
    auto video = menu->videoMenu.lock();
    video->willOpen();
    EXPECT_NE(video->currentSizeMenuItem.lock()->title(), localized("State > N/A") + "  ");
    video->didClose();

    // The menu's checks are the window's own size states, each time.
    auto expectChecksOfTheWindow = [&] {
        video->willOpen();
        const auto info = playerWindow->videoSizeInfo();
        const std::weak_ptr<platform::MenuItem>* items[] = {&video->halfSizeMenuItem, &video->actualSizeMenuItem,
                                                            &video->doubleSizeMenuItem, &video->userSizeMenuItem,
                                                            &video->fitToScreenMenuItem};
        for (size_t i = 0; i < 5; ++i) EXPECT_EQ(items[i]->lock()->state(), info.states[i] ? 1 : 0) << i;
        auto sizeLine = video->currentSizeMenuItem.lock();
        EXPECT_EQ(sizeLine->title().rfind(info.text, 0), 0u);
        // The size line is centred from its first character to its last.
        const auto& attributed = sizeLine->attributedTitle();
        EXPECT_TRUE(attributed && !attributed->empty());
        if (attributed && !attributed->empty()) {
            platform::TextRange run;
            const auto* style =
                attributed->attributeAs<platform::ParagraphStyle>(platform::TextAttribute::paragraphStyle, 0, &run);
            EXPECT_TRUE(style && style->alignment == platform::TextAlignment::center);
            EXPECT_EQ(run.length, attributed->length());
        }
        video->didClose();
        return info;
    };
    // Double size of the 320 × 240 picture: 640 wide, and the double-size item is the one checked.
    ASSERT_TRUE(choose(*video, "sizeToDoubleSize:"));
    const double doubled = playerWindow->window()->frame().size.width;
    EXPECT_EQ(doubled, 640);
    EXPECT_TRUE(expectChecksOfTheWindow().states[2]);
    EXPECT_EQ(video->doubleSizeMenuItem.lock()->state(), 1);
    // The actual size is smaller (held at the window's minimum width).
    ASSERT_TRUE(choose(*video, "sizeToActualSize:"));
    EXPECT_LT(playerWindow->window()->frame().size.width, doubled);
    expectChecksOfTheWindow();
    EXPECT_EQ(video->doubleSizeMenuItem.lock()->state(), 0);
}

TEST_F(MenusWithPlayerWindow, TheFilterTitleAndStatesComeFromTheWindowsFilterSet) {
    openThroughDocument();
    auto video = menu->videoMenu.lock();
    video->willOpen();
    const VideoEQ& eq = playerWindow->videoEQ();
    auto filters = video->videoEQMenuItem.lock()->submenu();
    ASSERT_TRUE(filters);
    // Each filter item shows how the first filter of its name stands in the window's set.
    for (auto& item : filters->items()) {
        if (item->action() != "toggleFilter:") continue;
        int expected = platform::ControlState::off;
        for (auto& filter : eq.filters)
            if (filter && filter->name() == videoFilterName(item->tag())) {
                expected = filter->isEnabled() ? platform::ControlState::on : platform::ControlState::mixed;
                break;
            }
        EXPECT_EQ(item->state(), expected) << item->title();
    }
    std::string value;
    if (eq.id >= 1) {
        value = eq.name;
    } else if (eq.filters.empty()) {
        value = localized("State > None");
    } else {
        int64_t enabled = 0;
        for (auto& filter : eq.filters) enabled += filter && filter->isEnabled();
        value = itemCountText(enabled, false);
    }
    EXPECT_EQ(video->videoEQMenuItem.lock()->title(), localized("Sxi-LV-tlu.title", "MainMenu") + "  " + value);
    video->didClose();
}

TEST_F(MenusWithPlayerWindow, TheSyncTitleFollowsTheSubtitleDelayChosenFromTheMenu) {
    openThroughDocument();
    auto subtitle = menu->subtitleMenu.lock();
    auto subtitleTracks = tracksOf(MediaType::subtitle);
    ASSERT_EQ(subtitleTracks.size(), 2u);
    // Exactly one subtitle track shown, chosen through its item.
    for (auto& track : subtitleTracks)
        if (track->isEnabled()) { ASSERT_TRUE(choose(*subtitle, "toggleTrack:", long(*track->id()))); }
    ASSERT_TRUE(choose(*subtitle, "toggleTrack:", long(*subtitleTracks[0]->id())));
    ASSERT_TRUE(runUntil([&] { return subtitleTracks[0]->isEnabled() && !subtitleTracks[1]->isEnabled(); }));
    const std::string label = localized("0Ir-Pi-Pkn.title", "MainMenu") + "  ";
    // Pushing the subtitles later through the sync submenu: the player reports the delay and the title follows.
    ASSERT_TRUE(choose(*subtitle->syncMenuItem.lock()->submenu(), "pushSubtitleSync:"));
    const double delay = document->player()->subtitleDelay(subtitleTracks[0]);
    ASSERT_NE(delay, 0);
    EXPECT_NE(subtitle->updateMasks() & SubtitleMenu::UpdateMask::sync, 0u);
    subtitle->willOpen();
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", delay);
    EXPECT_EQ(subtitle->syncMenuItem.lock()->title(), label + text);
    subtitle->didClose();
}

// Audio ▸ Equalizer: a preset chosen from the submenu names itself in the item's title and carries the submenu's
// check mark the next time the menu opens; the off item takes both back.
TEST_F(MenusWithPlayerWindow, TheEqualizerTitleAndCheckFollowThePresetChosenFromTheMenu) {
    openThroughDocument();
    auto audio = menu->audioMenu.lock();
    auto equalizer = audio->audioEQMenuItem.lock();
    const std::string label = localized("3HM-iA-90J.title", "MainMenu") + "  ";
    audio->willOpen();
    audio->didClose();
    ASSERT_TRUE(equalizer->submenu());
    long booster = -1000;
    for (auto& item : equalizer->submenu()->items())
        if (item->action() == "changeAudioEQ:" && item->title() == "Bass Booster") booster = item->tag();
    ASSERT_NE(booster, -1000);
    const auto checked = [&] {
        std::vector<std::string> on;
        for (auto& item : equalizer->submenu()->items())
            if (item->state() == platform::ControlState::on) on.push_back(item->title());
        return on;
    };
    struct Step {
        long tag;
        std::string title;
        std::vector<std::string> checked;
    };
    for (const auto& step : {Step{booster, label + "Bass Booster", {"Bass Booster"}},
                             Step{-1, label + localized("State > Off"), {localized("0JF-ha-JBt.title", "MainMenu")}}}) {
        ASSERT_TRUE(choose(*equalizer->submenu(), "changeAudioEQ:", step.tag)) << step.title;
        audio->willOpen();
        EXPECT_EQ(equalizer->title(), step.title);
        EXPECT_EQ(checked(), step.checked) << step.title;
        audio->didClose();
    }
}

// The equaliser and filter titles and checks follow what is applied however it came: the presets the media-open
// page names, applied as the film opens; a band moved on the audio panel's slider (an unnamed equaliser); and the
// next film of the playlist, which keeps the film's settings or, with that setting off, gets the defaults again.
TEST_F(MenusWithPlayerWindow, TheEqualizerAndFilterTitlesFollowThePresetsAppliedAtOpenByThePanelAndOnTheNextFilm) {
    auto& store = VideoEQPresetStore::shared();
    const VideoEQ sepia = store.addPreset("Old Film", {platform::CIFilter::make("CISepiaTone")});
    auto defaults = platform::UserDefaults::standard();
    const AudioEQ jazz = AudioEQ::builtInPresets().at(9);
    const AudioEQ booster = AudioEQ::builtInPresets().at(1);
    ASSERT_EQ(jazz.name, "Jazz");
    ASSERT_EQ(booster.name, "Bass Booster");
    defaults->set("Tavren_defaultAudioEQPresetId", platform::PlistValue(int64_t(jazz.id)));
    defaults->set("Tavren_defaultVideoEQPresetId", platform::PlistValue(int64_t(sepia.id)));
    struct Cleanup {
        VideoEQPresetStore& store;
        VideoEQ preset;
        std::shared_ptr<platform::UserDefaults> defaults;
        ~Cleanup() {
            for (const char* key : {"Tavren_defaultAudioEQPresetId", "Tavren_defaultVideoEQPresetId",
                                    "Tavren_keepsMovieSettingsInPlaylist"})
                defaults->removeObject(key);
            store.removePresets({preset});
        }
    } cleanup{store, sepia, defaults};
    openThroughDocument();
    for (const char* next : {"av-640x360-10s.mp4", "media/h264_aac.mp4"}) {
        const auto path = testsupport::fixture(next);
        ASSERT_TRUE(std::filesystem::exists(path)) << "missing fixture " << path;
        document->playlist()->append({MediaItem::make(platform::URL::fileURL(path))}, nullptr);
    }

    auto audio = menu->audioMenu.lock();
    auto video = menu->videoMenu.lock();
    auto equalizer = audio->audioEQMenuItem.lock();
    auto filters = video->videoEQMenuItem.lock();
    const std::string equalizerLabel = localized("3HM-iA-90J.title", "MainMenu") + "  ";
    const std::string filtersLabel = localized("Sxi-LV-tlu.title", "MainMenu") + "  ";
    const auto checked = [](const platform::MenuItemPtr& item, const std::string& action) {
        std::vector<long> on;
        if (item->submenu())
            for (auto& entry : item->submenu()->items())
                if (entry->action() == action && entry->state() == platform::ControlState::on) on.push_back(entry->tag());
        return on;
    };
    const auto expectTitles = [&](const std::string& step, const std::string& eqName, long eqTag) {
        audio->willOpen();
        EXPECT_EQ(equalizer->title(), equalizerLabel + eqName) << step;
        EXPECT_EQ(checked(equalizer, "changeAudioEQ:"), std::vector<long>{eqTag}) << step;
        audio->didClose();
        video->willOpen();
        EXPECT_EQ(filters->title(), filtersLabel + sepia.name) << step;
        EXPECT_EQ(checked(filters, "toggleVideoEQPreset:"), std::vector<long>{long(sepia.id)}) << step;
        video->didClose();
    };
    const auto openAnother = [&](const char* action) {
        auto previous = document->player()->media();
        document->perform(action, nullptr);
        ASSERT_TRUE(runUntil([&] {
            return document->mediaState() == tavren::Document::MediaState::readyToPlay &&
                   document->player()->media() && document->player()->media() != previous;
        })) << action;
        document->player()->pause();
        DispatchQueue::drainMain();
    };

    expectTitles("at open", jazz.name, long(jazz.id));

    // The audio panel's slider moves one band: the preset becomes an unnamed equaliser.
    auto custom = *document->currentAudioEQ();
    custom = AudioEQ{0, "", custom.values};
    custom.values[4] += 1.0f;
    document->applyAudioEQ(custom, false, 4);
    expectTitles("a band moved on the panel", localized("mkT-Jq-BKk.title", "MainMenu"), 0);

    // Chosen from the menu, then the next film keeps it (the film's settings go on through the playlist).
    ASSERT_TRUE(choose(*equalizer->submenu(), "changeAudioEQ:", long(booster.id)));
    openAnother("openNext:");
    expectTitles("the next film, keeping the settings", booster.name, long(booster.id));

    // Without keeping them, the film after that gets the media-open page's presets again.
    defaults->set("Tavren_keepsMovieSettingsInPlaylist", platform::PlistValue(false));
    openAnother("openNext:");
    expectTitles("the next film, with the defaults", jazz.name, long(jazz.id));
}

// Video ▸ Filters: a filter preset chosen from the submenu names itself in the item's title and carries the check
// mark; choosing it again takes the preset off.
TEST_F(MenusWithPlayerWindow, TheFiltersTitleAndCheckFollowThePresetChosenFromTheMenu) {
    auto& store = VideoEQPresetStore::shared();
    const VideoEQ sepia = store.addPreset("Old Film", {platform::CIFilter::make("CISepiaTone")});
    struct Cleanup {
        VideoEQPresetStore& store;
        VideoEQ preset;
        ~Cleanup() { store.removePresets({preset}); }
    } cleanup{store, sepia};
    openThroughDocument();
    auto video = menu->videoMenu.lock();
    auto filters = video->videoEQMenuItem.lock();
    const std::string label = localized("Sxi-LV-tlu.title", "MainMenu") + "  ";
    const auto presetChecked = [&] {
        for (auto& item : filters->submenu()->items())
            if (item->action() == "toggleVideoEQPreset:" && item->tag() == sepia.id) return item->state();
        return -1;
    };
    video->willOpen();
    video->didClose();
    ASSERT_TRUE(filters->submenu());
    ASSERT_TRUE(choose(*filters->submenu(), "toggleVideoEQPreset:", long(sepia.id)));
    video->willOpen();
    EXPECT_EQ(filters->title(), label + "Old Film");
    EXPECT_EQ(presetChecked(), platform::ControlState::on);
    video->didClose();
    ASSERT_TRUE(choose(*filters->submenu(), "toggleVideoEQPreset:", long(sepia.id)));
    video->willOpen();
    EXPECT_EQ(filters->title(), label + localized("State > None"));
    EXPECT_EQ(presetChecked(), platform::ControlState::off);
    video->didClose();
}

// Subtitle ▸ Letter Box: the item of the window's line count carries the check mark (the title names it), a count
// chosen from the submenu moves the mark, and in a window taller than the picture the picture moves to make room for
// that many lines below (or above) it.
TEST_F(MenusWithPlayerWindow, TheLetterBoxItemsFollowTheWindowsLineCountAndMoveThePicture) {
    openThroughDocument();
    auto subtitle = menu->subtitleMenu.lock();
    auto letterBox = subtitle->letterBoxMenuItem.lock();
    ASSERT_TRUE(letterBox && letterBox->submenu());
    auto subtitleTracks = tracksOf(MediaType::subtitle);
    ASSERT_FALSE(subtitleTracks.empty());
    if (!subtitleTracks[0]->isEnabled()) { ASSERT_TRUE(choose(*subtitle, "toggleTrack:", long(*subtitleTracks[0]->id()))); }
    ASSERT_TRUE(runUntil([&] { return subtitleTracks[0]->isEnabled(); }));
    const auto checkedTags = [&] {
        std::vector<long> on;
        for (auto& item : letterBox->submenu()->items())
            if (item->state() == platform::ControlState::on) on.push_back(item->tag());
        return on;
    };
    auto layer = playerWindow->playerLayer();
    ASSERT_TRUE(layer);
    subtitle->willOpen();
    EXPECT_EQ(checkedTags(), std::vector<long>{std::labs(long(layer->letterBoxLineCount()))});
    subtitle->didClose();
    // A window much taller than the picture leaves a band below and above it.
    auto frame = playerWindow->window()->frame();
    playerWindow->window()->setFrame(platform::Rect(frame.minX(), frame.minY(), 320, 300));
    const auto pictureBottom = [&] {
        layer->layer()->layoutIfNeeded();
        auto video = layer->video()->videoLayer();
        return video ? video->frame().minY() : -1;
    };
    struct Step {
        long tag;
        std::string title;
    };
    std::vector<double> bottoms;
    for (const auto& step : {Step{0, "Letter Box > Default"}, Step{3, "Letter Box > Lower %ld Lines"}}) {
        ASSERT_TRUE(choose(*letterBox->submenu(), "changeLetterBoxLineCount:", step.tag));
        EXPECT_EQ(layer->letterBoxLineCount(), step.tag);
        subtitle->willOpen();
        EXPECT_EQ(checkedTags(), std::vector<long>{step.tag}) << step.title;
        EXPECT_NE(letterBox->title().find(letterBoxTitle(step.tag)), std::string::npos) << letterBox->title();
        subtitle->didClose();
        bottoms.push_back(pictureBottom());
    }
    const double bounds = layer->layer()->bounds().height();
    const auto video = layer->video()->videoLayer();
    ASSERT_TRUE(video);
    const double height = video->frame().height();
    ASSERT_LT(height, bounds - 20) << "the window has no band around the picture";
    // Default: the picture in the middle; three lines below: more room under it than above it.
    EXPECT_NEAR(bottoms[0], (bounds - height) / 2, 1);
    EXPECT_GT(bottoms[1], bottoms[0] + 1);
    // Where the band under a centred picture already holds the three lines (a much taller window, as full screen
    // often is), the picture stays in the middle.
    playerWindow->window()->setFrame(platform::Rect(frame.minX(), frame.minY(), 320, 900));
    const double tallBottom = pictureBottom();
    const double tallBounds = layer->layer()->bounds().height();
    ASSERT_GT(tallBounds, bounds + 300);
    EXPECT_NEAR(tallBottom, (tallBounds - video->frame().height()) / 2, 1) << tallBounds;
}

// File ▸ Playlists while the player runs: a playlist saved under a name appears in it, its item opens it (here in the
// document that shows it, whose film was closed), and deleting it from the manage window takes the item away again.
TEST_F(MenusWithPlayerWindow, FilePlaylistsFollowsAPlaylistSavedOpenedAndDeletedWhileThePlayerRuns) {
    openThroughDocument();
    auto playlists = app->playlistsMenu();
    ASSERT_TRUE(playlists);
    const auto titled = [&](const std::string& title) -> platform::MenuItemPtr {
        for (auto& item : playlists->items())
            if (item->title() == title) return item;
        return nullptr;
    };
    ASSERT_FALSE(titled("Evening Films"));
    document->savePlaylistAs("Evening Films");
    document->waitForPlaylistSave();
    ASSERT_TRUE(runUntil([&] { return titled("Evening Films") != nullptr; })) << "the saved playlist is not listed";
    auto item = titled("Evening Films");
    EXPECT_EQ(item->action(), "openPlaylist:");
    EXPECT_TRUE(platform::Menu::validate(*item));
    EXPECT_FALSE(titled("(" + localized("State > None") + ")"));

    // Chosen while its document shows it with no film: that document opens its current item again.
    document->closeMedia();
    ASSERT_EQ(document->mediaState(), tavren::Document::MediaState::none);
    const auto documents = DocumentController::shared()->documents().size();
    ASSERT_TRUE(choose(*playlists, "openPlaylist:", item->tag()));
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == tavren::Document::MediaState::readyToPlay; }));
    EXPECT_EQ(DocumentController::shared()->documents().size(), documents);
    document->player()->pause();

    // Deleted from the manage window once no document shows it: the item goes, and "(None)" comes back when it was
    // the only one.
    const platform::URL saved = document->playlistURL();
    if (auto w = document->currentWindow()) w->window()->close();
    document->close();
    DocumentController::shared()->removeDocument(document.get());
    document.reset();
    DispatchQueue::drainMain();
    std::vector<tavren::Application::SavedPlaylist> entries;
    for (const auto& entry : app->playlists())
        if (entry.name == "Evening Films") entries.push_back(entry);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].url, saved);
    const auto others = app->playlists().size() - 1;
    app->removePlaylists(entries);
    ASSERT_TRUE(runUntil([&] { return titled("Evening Films") == nullptr; })) << "the deleted playlist is still listed";
    EXPECT_FALSE(std::filesystem::exists(saved.path()));
    if (others == 0) {
        auto none = titled("(" + localized("State > None") + ")");
        ASSERT_TRUE(none);
        EXPECT_FALSE(none->isEnabled());
    }
}

// Close Media in full screen (the menu's item, or the last film of the playlist ending): the window leaves full
// screen and shows its empty look.
TEST_F(MenusWithPlayerWindow, CloseMediaInFullScreenLeavesFullScreen) {
    openThroughDocument();
    auto window = playerWindow->window();
    window->makeKeyAndOrderFront();
    window->toggleFullScreen(nullptr);
    ASSERT_TRUE(runUntil([&] { return window->isFullScreen() && !window->isInFullScreenTransition(); }, 20));
    ASSERT_TRUE(document->perform("closeMedia:", nullptr));
    EXPECT_EQ(document->mediaState(), tavren::Document::MediaState::none);
    EXPECT_TRUE(runUntil([&] { return !window->isFullScreen() && !window->isInFullScreenTransition(); }, 20))
        << "the window stayed in full screen";
}

// The Video menu's two fill-screen items in full screen: while the picture is fitted the first names the preferred
// filling type, both off; once the picture fills the screen the type in use comes first and is on. Each item's tag
// says whether it names the preferred type (0) or the other (1), and choosing it fills the screen that way or fits
// the picture again.
TEST_F(MenusWithPlayerWindow, TheFillScreenItemsNameTheirTypeAndFillOrFitThePictureInFullScreen) {
    auto store = platform::UserDefaults::standard();
    store->set("Tavren_fillingType", platform::PlistValue(int64_t(1)));  // stretch
    openThroughDocument();
    auto window = playerWindow->window();
    window->toggleFullScreen(nullptr);
    ASSERT_TRUE(runUntil([&] { return window->isFullScreen() && !window->isInFullScreenTransition(); }, 20));
    auto video = menu->videoMenu.lock();
    ASSERT_TRUE(video);
    auto layer = playerWindow->playerLayer();
    ASSERT_TRUE(layer);
    const std::string label = localized("DId-jR-I3o.title", "MainMenu");
    const std::string stretch = localized("FillingType.stretch"), crop = localized("FillingType.crop");
    const std::string on = localized("State > On"), off = localized("State > Off");
    struct Shown {
        std::string title;
        long state, tag;
        bool operator==(const Shown&) const = default;
    };
    auto shown = [&] {
        video->willOpen();
        std::vector<Shown> items;
        for (auto* outlet : {&video->fillScreen0MenuItem, &video->fillScreen1MenuItem}) {
            auto item = outlet->lock();
            items.push_back(item ? Shown{item->title(), item->state(), item->tag()} : Shown{"(missing)", -1, -1});
        }
        video->didClose();
        return items;
    };
    auto describe = [](const std::vector<Shown>& items) {
        std::string text;
        for (const auto& i : items) text += "[" + i.title + " | state " + std::to_string(i.state) + " | tag " + std::to_string(i.tag) + "] ";
        return text;
    };
    const Shown fittedStretch{label + " (" + stretch + ")  " + off, 0, 0}, fittedCrop{label + " (" + crop + ")  " + off, 0, 1};
    auto items = shown();
    EXPECT_EQ(items, (std::vector<Shown>{fittedStretch, fittedCrop})) << describe(items);

    // The crop item (the other type, tag 1) crops the picture; it then stands first, on, still tagged 1.
    ASSERT_TRUE(choose(*video, "toggleFillScreen:", 1));
    EXPECT_EQ(layer->video()->layoutType(), VideoLayoutType::aspectFill);
    items = shown();
    EXPECT_EQ(items, (std::vector<Shown>{{label + " (" + crop + ")  " + on, 1, 1}, {label + " (" + stretch + ")  " + off, 0, 0}}))
        << describe(items);
    // The stretch item (the preferred type, tag 0) stretches it instead.
    ASSERT_TRUE(choose(*video, "toggleFillScreen:", 0));
    EXPECT_EQ(layer->video()->layoutType(), VideoLayoutType::resizeFill);
    items = shown();
    EXPECT_EQ(items, (std::vector<Shown>{{label + " (" + stretch + ")  " + on, 1, 0}, {label + " (" + crop + ")  " + off, 0, 1}}))
        << describe(items);
    // Choosing the item that is on fits the picture again.
    ASSERT_TRUE(choose(*video, "toggleFillScreen:", 0));
    EXPECT_EQ(layer->video()->layoutType(), VideoLayoutType::aspectFit);
    // The preferred type changed on the preferences page while the picture is fitted: crop now comes first.
    store->set("Tavren_fillingType", platform::PlistValue(int64_t(0)));
    DispatchQueue::drainMain();
    items = shown();
    EXPECT_EQ(items, (std::vector<Shown>{{label + " (" + crop + ")  " + off, 0, 0}, {label + " (" + stretch + ")  " + off, 0, 1}}))
        << describe(items);
    store->removeObject("Tavren_fillingType");
    window->toggleFullScreen(nullptr);
    EXPECT_TRUE(runUntil([&] { return !window->isFullScreen() && !window->isInFullScreenTransition(); }, 20));
}

// Switching a subtitle or audio track off from its menu item: the status message says so with the track's own line
// under it (as its item names it, no check mark now), and while AirPlay plays the session starts again without it.
TEST_F(MenusWithPlayerWindow, SwitchingATrackOffShowsItsLineAndRestartsALiveAirPlaySession) {
    openThroughDocument();
    const auto saved = documentHooks();
    std::vector<std::string> restarts;
    auto hooks = saved;
    hooks.isAirPlayActive = [](const tavren::Document&) { return true; };
    hooks.airPlayRestart = [&](tavren::Document&, const std::string& reason) { restarts.push_back(reason); };
    struct Restore {
        DocumentHooks hooks;
        ~Restore() { setDocumentHooks(hooks); }
    } restore{saved};
    auto subtitle = menu->subtitleMenu.lock();
    auto audio = menu->audioMenu.lock();
    auto subtitleTracks = tracksOf(MediaType::subtitle);
    ASSERT_FALSE(subtitleTracks.empty());
    if (!subtitleTracks[0]->isEnabled()) { ASSERT_TRUE(choose(*subtitle, "toggleTrack:", long(*subtitleTracks[0]->id()))); }
    ASSERT_TRUE(runUntil([&] { return subtitleTracks[0]->isEnabled(); }));
    auto audioTracks = tracksOf(MediaType::audio);
    ASSERT_GE(audioTracks.size(), 2u);
    std::shared_ptr<Track> playing;
    for (auto& track : audioTracks)
        if (track->isEnabled()) playing = track;
    ASSERT_TRUE(playing);
    setDocumentHooks(hooks);
    auto osd = playerWindow->messageOSD();
    ASSERT_TRUE(osd);
    struct Step {
        std::shared_ptr<Track> track;
        std::shared_ptr<platform::Menu> menu;
        std::string reason;
    };
    for (const auto& step : {Step{subtitleTracks[0], subtitle, "deselect subtitle track"},
                             Step{playing, audio, "deselect audio track"}}) {
        restarts.clear();
        ASSERT_TRUE(choose(*step.menu, "toggleTrack:", long(*step.track->id()))) << step.reason;
        ASSERT_FALSE(step.track->isEnabled()) << step.reason;
        TrackSummaryOptions options;
        options.textOnly = true;
        options.simplified = true;
        options.file = localized("Track > Embedded");
        const std::string line = trackSummary(*step.track, options, std::nullopt).utf8();
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(osd->message, localized("State > Deselect track")) << step.reason;
        EXPECT_EQ(osd->submessages, std::vector<std::string>{line}) << step.reason;
        EXPECT_EQ(restarts, std::vector<std::string>{step.reason});
    }
}

// What the desktop's media controls choose from without a main window: each document's window in the documents'
// order, and whether its film is ready to play.
TEST_F(MenusWithPlayerWindow, TheShellListsEachDocumentsWindowInOrderAndWhichFilmIsReady) {
    openThroughDocument();
    auto shell = product.documents;
    ASSERT_TRUE(shell);
    auto empty = tavren::Document::make();
    DocumentController::shared()->addDocument(empty);
    empty->makeWindowControllers();
    ASSERT_TRUE(empty->currentWindow());
    struct Close {
        std::shared_ptr<tavren::Document> document;
        ~Close() {
            if (auto w = document->currentWindow()) w->window()->close();
            document->close();
            DocumentController::shared()->removeDocument(document.get());
        }
    } close{empty};
    const auto windows = shell->documentWindows();
    const auto at = [&](const std::shared_ptr<platform::Window>& w) {
        return std::find(windows.begin(), windows.end(), w) - windows.begin();
    };
    ASSERT_LT(at(playerWindow->window()), long(windows.size()));
    ASSERT_LT(at(empty->currentWindow()->window()), long(windows.size()));
    EXPECT_LT(at(playerWindow->window()), at(empty->currentWindow()->window()));
    EXPECT_TRUE(shell->isReadyToPlay(*playerWindow->window()));
    EXPECT_FALSE(shell->isReadyToPlay(*empty->currentWindow()->window()));
}

TEST_F(MenusWithPlayerWindow, TheBarsCommandsReachTheWindowTheDocumentOrTheirMenu) {
    openThroughDocument();
    for (auto& sub : menu->submenus()) {
        sub->willOpen();
        sub->didClose();
    }
    // The selectors the player window, the document and the menus answer: every item sending one of them finds
    // its receiver, and each of them is offered by the bar.
    const std::set<std::string> answered{
        "sizeToHalfSize:", "sizeToActualSize:", "sizeToDoubleSize:", "sizeToUserSize:", "fitToScreen:",
        "increaseSize:", "decreaseSize:", "toggleFillScreen:", "changeAspectRatio:", "rotateLeft:", "rotateRight:",
        "flipHorizontal:", "flipVertical:", "revertTransform:", "hdrToneMappingAction:", "toggleDesktopBackground:",
        "selectRendererMode:", "selectNextTrack:", "selectPreviousTrack:", "toggleTrack:", "pushAudioSync:",
        "pullAudioSync:", "revertAudioSync:", "changeAudioEQ:", "changeAudioDevice:", "increaseVolume:",
        "decreaseVolume:", "toggleMute:", "pushSubtitleSync:", "pullSubtitleSync:", "revertSubtitleSync:",
        "increaseSubtitleSpeechVolume:", "decreaseSubtitleSpeechVolume:", "changeSubtitleSpeechSpeed:",
        "changeSubtitleStylePreset:", "togglePlay:", "seekBackward:", "seekForward:", "seekToBeginning:",
        "seekToEnd:", "stepBackward:", "stepForward:", "changePlaySpeed:", "increasePlaySpeed:",
        "decreasePlaySpeed:", "revertPlaySpeed:", "setRepeatRangeBegin:", "setRepeatRangeEnd:",
        "setRepeatRangeWithSubtitle:", "resetRepeatRange:", "openNext:", "openPrevious:", "toggleShuffle:",
        "setRepeatOff:", "setRepeatAll:", "setRepeatOne:", "saveScreenshot:", "closeMedia:", "openPlaylistItem:"};
    std::set<std::string> offered;
    std::function<void(platform::Menu&)> walk = [&](platform::Menu& m) {
        for (auto& item : m.items()) {
            if (item->submenu()) walk(*item->submenu());
            if (item->isSeparatorItem() || !answered.count(item->action())) continue;
            offered.insert(item->action());
            EXPECT_TRUE(app->targetForAction(item->action(), item->target(), item.get()))
                << item->action() << " (" << item->title() << ")";
        }
    };
    walk(*menu);
    for (const auto& action : answered) EXPECT_TRUE(offered.count(action)) << action << " is not in the bar";
}

TEST_F(MenusWithPlayerWindow, ChoosingTheOtherRendererReopensTheMediaWithIt) {
    openThroughDocument();
    auto video = menu->videoMenu.lock();
    const auto inUse = document->player()->rendererMode();
    ASSERT_NE(inUse, RendererMode::automatic);
    const auto other = inUse == RendererMode::displayLink ? RendererMode::synchronizer : RendererMode::displayLink;
    video->willOpen();
    auto inUseItem = inUse == RendererMode::displayLink ? video->coreVideoRendererMenuItem.lock()
                                                         : video->avFoundationRendererMenuItem.lock();
    EXPECT_EQ(inUseItem->state(), 1);
    video->didClose();
    ASSERT_TRUE(choose(*video->rendererMenuItem.lock()->submenu(), "selectRendererMode:", long(other)));
    EXPECT_EQ(document->customRendererMode(), other);
    ASSERT_TRUE(runUntil([&] {
        return document->mediaState() == tavren::Document::MediaState::readyToPlay && document->player()->media() &&
               document->player()->rendererMode() == other;
    }));
    document->player()->pause();
    video->willOpen();
    EXPECT_EQ(inUseItem->state(), 0);
    auto otherItem = other == RendererMode::displayLink ? video->coreVideoRendererMenuItem.lock()
                                                        : video->avFoundationRendererMenuItem.lock();
    EXPECT_EQ(otherItem->state(), 1);
    video->didClose();
}

// The HDR submenu over a real HDR10 picture (HEVC Main 10, PQ, BT.2020) played by the FFmpeg back end: the states
// follow the engine's tone mapping, and choosing BT.709 changes the picture the layer shows.
TEST_F(MenusWithPlayerWindow, TheHDRItemsFollowAnHDR10PictureAndBT709ChangesIt) {
    openThroughDocument("media/hevc_hdr10.mp4");
    auto video = menu->videoMenu.lock();
    auto hdr = video->hdrToneMappingMenu();
    ASSERT_TRUE(hdr && hdr->submenu());
    auto itemOf = [&](long tag) -> platform::MenuItemPtr {
        for (auto& item : hdr->submenu()->items())
            if (!item->isSeparatorItem() && item->tag() == tag) return item;
        return nullptr;
    };
    for (long tag : {0L, 1L, -200L, -500L}) ASSERT_TRUE(itemOf(tag)) << tag;
    auto layer = playerWindow->playerLayer();
    ASSERT_TRUE(layer);
    auto picture = [&] {
        layer->layer()->layoutIfNeeded();
        return platform::LayerCompositor::composite(*layer->layer());
    };
    auto differing = [](const platform::Image& a, const platform::Image& b) {
        if (a.pixelsWide() != b.pixelsWide() || a.pixelsHigh() != b.pixelsHigh() || !a.pixels() || !b.pixels()) return -1;
        int count = 0;
        for (int i = 0; i < a.pixelsWide() * a.pixelsHigh(); ++i) count += a.pixels()[i] != b.pixels()[i];
        return count;
    };
    // The picture is on the layer before anything changes.
    auto lit = [](const platform::Image& image) {
        int count = 0;
        for (int i = 0; image.pixels() && i < image.pixelsWide() * image.pixelsHigh(); ++i)
            count += (image.pixels()[i] & 0xFFFFFF) > 0x202020;
        return count;
    };
    ASSERT_TRUE(runUntil([&] { return lit(picture()) > 1000; }, 20));
    const auto before = picture();

    // The engine's starting mode: the system's default, so the brightness levels are hidden.
    video->willOpen();
    EXPECT_EQ(itemOf(0)->state(), 1);
    EXPECT_EQ(itemOf(1)->state(), 0);
    EXPECT_TRUE(itemOf(-200)->isHidden());
    EXPECT_TRUE(itemOf(-500)->isHidden());
    EXPECT_TRUE(platform::Menu::validate(*itemOf(1)));
    video->didClose();

    // BT.709 chosen from the menu: checked, with the first brightness level (no level asked for yet) shown and on.
    ASSERT_TRUE(choose(*hdr->submenu(), "hdrToneMappingAction:", 1));
    video->willOpen();
    EXPECT_EQ(itemOf(0)->state(), 0);
    EXPECT_EQ(itemOf(1)->state(), 1);
    EXPECT_FALSE(itemOf(-200)->isHidden());
    EXPECT_FALSE(itemOf(-500)->isHidden());
    EXPECT_EQ(itemOf(-200)->state(), 1);
    EXPECT_EQ(itemOf(-500)->state(), 0);
    video->didClose();

    // The same frame shown again is tone-mapped: a different picture.
    document->player()->seek(0, SeekPrecision::frame, SeekDirection::none);
    int changed = 0;
    EXPECT_TRUE(runUntil([&] {
        changed = differing(before, picture());
        return changed > 1000;
    }, 30)) << changed << " pixels changed";

    // The second brightness level: it is the one checked now.
    // The level is the one the video output uses, applied on the engine's thread after the choice (the menu shows
    // it the next time it is refreshed).
    ASSERT_TRUE(choose(*hdr->submenu(), "hdrToneMappingAction:", -500));
    EXPECT_TRUE(runUntil([&] {
        video->setNeedsUpdate(2048);
        video->willOpen();
        const bool applied = itemOf(-500)->state() == 1;
        video->didClose();
        return applied;
    }, 20));
    video->willOpen();
    EXPECT_EQ(itemOf(1)->state(), 1);
    EXPECT_EQ(itemOf(-200)->state(), 0);
    EXPECT_EQ(itemOf(-500)->state(), 1);
    video->didClose();

    // Back to the system's default: the brightness levels go.
    ASSERT_TRUE(choose(*hdr->submenu(), "hdrToneMappingAction:", 0));
    video->willOpen();
    EXPECT_EQ(itemOf(0)->state(), 1);
    EXPECT_EQ(itemOf(1)->state(), 0);
    EXPECT_TRUE(itemOf(-200)->isHidden());
    video->didClose();
}

// About from the application menu, painted by the Qt host as on screen: the folded window shows the name and version
// over its background; unfolded, the credits' text fills the part below.
TEST_F(MenusEndToEnd, AboutFromTheApplicationMenuPaintsItsTextsAndUnfoldsTheCredits) {
    std::shared_ptr<platform::MenuItem> aboutItem;
    for (auto& top : menu->items())
        if (auto sub = top->submenu())
            for (auto& item : sub->items())
                if (item->action() == "showAboutPanel:") aboutItem = item;
    ASSERT_TRUE(aboutItem);
    ASSERT_TRUE(app->sendAction(aboutItem->action(), nullptr, aboutItem.get()));
    DispatchQueue::drainMain();
    auto about = app->aboutWindowController();
    ASSERT_TRUE(about && about->windowIfLoaded());
    auto window = about->windowIfLoaded();
    // Pixels unlike the window's background, in the upper part (texts, icon) and in the lower part (credits).
    auto marked = [](const platform::Image& image, double fromTop, double toTop) {
        const int w = image.pixelsWide(), h = image.pixelsHigh();
        if (!image.pixels() || w == 0 || h == 0) return -1;
        const uint32_t background = image.pixels()[2 * w + 2];
        int count = 0;
        for (int y = int(fromTop * h); y < int(toTop * h) && y < h; ++y)
            for (int x = 0; x < w; ++x) count += image.pixels()[y * w + x] != background;
        return count;
    };
    const auto folded = platform::QtHost::renderWindow(*window);
    if (const char* dump = std::getenv("TAVREN_DUMP_SMOKE_PNG")) folded.writePNG(std::string(dump) + "-about-folded.png");
    EXPECT_GT(marked(folded, 0.3, 0.7), 200);  // name, version and rights notice
    about->disclosureButton.lock()->performClick(nullptr);
    DispatchQueue::drainMain();
    const auto unfolded = platform::QtHost::renderWindow(*window);
    if (const char* dump = std::getenv("TAVREN_DUMP_SMOKE_PNG")) unfolded.writePNG(std::string(dump) + "-about-unfolded.png");
    EXPECT_GT(unfolded.pixelsHigh(), folded.pixelsHigh());
    EXPECT_GT(marked(unfolded, 0.5, 0.95), 2000);  // the credits' lines
    window->close();
}

}  // namespace

namespace {

// Every item of a menu and of its submenus (each submenu brought up to date as its opening would), in menu order.
void walkBar(platform::Menu& m, const std::function<void(const platform::MenuItemPtr&)>& visit) {
    for (auto& item : std::vector<platform::MenuItemPtr>(m.items())) {
        if (item->isSeparatorItem()) continue;
        visit(item);
        if (auto sub = item->submenu()) {
            sub->willOpen();
            walkBar(*sub, visit);
            sub->didClose();
        }
    }
}

}  // namespace

TEST_F(MenusWithPlayerWindow, EveryItemOfTheBarIsEnabledAndReachesItsReceiverWithAMovieOpen) {
    openThroughDocument();
    // A subtitle shown, as a viewer would have it (the subtitle commands act on the shown subtitle).
    auto subtitle = menu->subtitleMenu.lock();
    auto subtitleTracks = tracksOf(MediaType::subtitle);
    ASSERT_FALSE(subtitleTracks.empty());
    if (!subtitleTracks[0]->isEnabled()) {
        ASSERT_TRUE(choose(*subtitle, "toggleTrack:", long(*subtitleTracks[0]->id())));
    }
    ASSERT_TRUE(runUntil([&] { return subtitleTracks[0]->isEnabled(); }));
    // Commands nothing answers on this platform or in this build:
    const std::set<std::string> noReceiver{
        // The browser extensions (hidden: there are no browser extensions here).
        "showSafariExtension:", "showChromeExtension:",
    };
    // Commands that have their receiver but are disabled with this movie open, by design:
    const std::set<std::string> disabledByDesign{
        // Nothing on this platform shows them: the desktop-background level, the web site (only when the build names
        // one), local help pages (none installed: the items are also hidden).
        "toggleDesktopBackground:", "visitWebSite:", "viewFAQ:", "showHelp:",
        "showReleaseNotes:",
        // Speech: the fixture's subtitles are not being spoken, so there is no speaker to change.
        "increaseSubtitleSpeechVolume:", "decreaseSubtitleSpeechVolume:", "changeSubtitleSpeechSpeed:",
        "increaseSubtitleVolume:", "decreaseSubtitleVolume:",
        // The test's private home keeps no recent documents: there is nothing to clear.
        "clearRecentDocuments:",
        // The commands that move or reset the ends of a repeat range need a range: none is set.
        "resetRepeatRangeBegin:", "moveRepeatRangeBeginBackward:", "moveRepeatRangeBeginForward:",
        "resetRepeatRangeEnd:", "moveRepeatRangeEndBackward:", "moveRepeatRangeEndForward:", "resetRepeatRange:",
        "moveRepeatRangeBackward:", "moveRepeatRangeForward:",
        // A playlist of one item: there is no next or previous one.
        "openNext:", "openPrevious:",
        // The fixture's only video track is shown: there is no other to switch to.
        "selectNextTrack:1", "selectPreviousTrack:1",
        // The 320 × 240 picture's window is already at its smallest.
        "decreaseSize:",
        // Filling the screen is offered in full screen only; the tone-mapping choices for HDR pictures only.
        "toggleFillScreen:", "hdrToneMappingAction:",
        // With the equaliser off there is no equaliser to save as a preset.
        "addAudioEQPreset:",
        // No saved playlists: the list says "(None)".
        "openPlaylist:",
    };
    size_t walked = 0;
    walkBar(*menu, [&](const platform::MenuItemPtr& item) {
        if (item->action().empty() || item->action() == "submenuAction:") return;
        ++walked;
        const std::string key = item->action() + std::to_string(item->tag());
        const bool receiver = app->targetForAction(item->action(), item->target(), item.get()) != nullptr;
        if (noReceiver.count(item->action())) {
            EXPECT_FALSE(platform::Menu::validate(*item)) << key << " is enabled with nothing to answer it";
            return;
        }
        EXPECT_TRUE(receiver) << key << " (" << item->title() << ") has no receiver";
        if (disabledByDesign.count(item->action()) || disabledByDesign.count(key)) return;
        // A choice already made (the renderer in use, the current device or preset) is checked and not offered again.
        const bool enabled = platform::Menu::validate(*item);
        if (!enabled && item->state() == platform::ControlState::on) return;
        EXPECT_TRUE(enabled) << key << " (" << item->title() << ") is disabled";
    });
    EXPECT_GT(walked, 150u);
}

TEST_F(MenusWithPlayerWindow, EveryDefaultBindingOfBothPresetsLandsOnAnItemWithItsKey) {
    openThroughDocument();
    auto defaults = platform::UserDefaults::standard();
    for (const char* preset : {"Default.V1", "Default.V2"}) {
        SCOPED_TRACE(preset);
        defaults->set("Tavren_shortcutPresetName", platform::PlistValue(std::string(preset)));
        DispatchQueue::drainMain();
        menu->applyShortcuts();
        const auto table = makeShortcutTable(std::string(preset) == "Default.V1" ? defaultBindingsV1()
                                                                                 : defaultBindingsV2());
        std::map<std::string, std::vector<platform::MenuItemPtr>> items;
        walkBar(*menu, [&](const platform::MenuItemPtr& item) {
            items[item->action() + std::to_string(item->tag())].push_back(item);
        });
        for (const auto& [action, shortcut] : table) {
            auto found = items.find(action);
            EXPECT_TRUE(found != items.end()) << action << " has no item in the bar";
            if (found == items.end()) continue;
            bool bound = false;
            for (auto& item : found->second)
                bound |= item->keyEquivalent() == shortcut.event.keyEquivalent &&
                         item->keyEquivalentModifierMask() == shortcut.modifierFlags;
            EXPECT_TRUE(bound) << action << " does not carry its key " << shortcut.description();
        }
    }
    defaults->removeObject("Tavren_shortcutPresetName");
    DispatchQueue::drainMain();
    menu->applyShortcuts();
}

TEST_F(MenusWithPlayerWindow, KeysOfThePlayerWindowReachTheirItemsThroughTheHost) {
    openThroughDocument();
    auto window = playerWindow->window();
    // Alt+Down (⌥↓): the fine volume step.
    document->player()->setVolume(0.5f);
    platform::QtHost::sendNativeKey(*window, Qt::Key_Down, "", false, false, true);
    EXPECT_TRUE(runUntil([&] { return document->player()->volume() < 0.5f; }, 10));
    EXPECT_NEAR(document->player()->volume(), 0.49f, 0.001f);
    // Ctrl+N (⌘N): a second player window.
    const auto documents = DocumentController::shared()->documents().size();
    platform::QtHost::sendNativeKey(*window, Qt::Key_N, "n", true);
    EXPECT_TRUE(runUntil([&] { return DocumentController::shared()->documents().size() == documents + 1; }, 10));
    auto added = DocumentController::shared()->documents().back();
    ASSERT_NE(added, document);
    ASSERT_TRUE(added->currentWindow());
    EXPECT_TRUE(added->currentWindow()->window()->isVisible());
    added->currentWindow()->window()->close();
    DispatchQueue::drainMain();
    // The remote's Menu button reaches the window's full-screen command, in and out.
    window->makeKeyAndOrderFront();
    document->perform("appleRemoteMenuAction:", nullptr);
    EXPECT_TRUE(runUntil([&] { return window->isFullScreen() && !window->isInFullScreenTransition(); }, 20));
    document->perform("appleRemoteMenuAction:", nullptr);
    EXPECT_TRUE(runUntil([&] { return !window->isFullScreen() && !window->isInFullScreenTransition(); }, 20));
    // Ctrl+M (⌘M) minimises the window; Ctrl+W (⌘W) closes it.
    window->makeKeyAndOrderFront();
    platform::QtHost::sendNativeKey(*window, Qt::Key_M, "m", true);
    EXPECT_TRUE(runUntil([&] { return window->isMiniaturized(); }, 10));
    window->deminiaturize();
    window->makeKeyAndOrderFront();
    platform::QtHost::sendNativeKey(*window, Qt::Key_W, "w", true);
    EXPECT_TRUE(runUntil([&] { return !window->isVisible(); }, 10));
}

// Every text the product looks up by a literal key (localized("key"), localized("key", "Table"), the menus' mm("key"))
// and every interface-builder identifier it names has its English text in the strings tables, and no title of the bar
// is a key left untranslated.
TEST_F(MenusEndToEnd, EveryKeyTheProductLooksUpHasItsEnglishText) {
    namespace fs = std::filesystem;
    const fs::path sources = fs::path(TAVREN_SOURCE_DIR) / "application";
    ASSERT_TRUE(fs::is_directory(sources)) << sources;
    const std::regex lookup(R"re(\b(localized|localizedFormat|mm)\(\s*"((?:[^"\\]|\\.)*)"\s*(?:,\s*(?:\{[^}]*\}\s*,\s*)?"(\w+)")?)re");
    const std::regex identifier(R"re("([A-Za-z0-9]{3}-[A-Za-z0-9]{2}-[A-Za-z0-9]{3}\.title)")re");
    const std::string missing = "\x01";
    auto has = [&](const std::string& key, const std::string& table) {
        return platform::Bundle::main().localizedString(key, missing, table) != missing;
    };
    std::set<std::string> absent;
    size_t keys = 0;
    for (const auto& entry : fs::recursive_directory_iterator(sources)) {
        const auto& path = entry.path();
        if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
        if (path.string().find("/tests/") != std::string::npos) continue;
        const std::string text = testsupport::readFile(path);
        const bool menuFile = text.find("std::string mm(") != std::string::npos;
        for (std::sregex_iterator it(text.begin(), text.end(), lookup), end; it != end; ++it) {
            const std::string function = (*it)[1], key = (*it)[2];
            if (function == "mm" && !menuFile) continue;
            const std::string table = function == "mm" ? "MainMenu" : (*it)[3].matched ? std::string((*it)[3]) : "Localizable";
            if (table != "Localizable" && table != "MainMenu") continue;  // the video filters' own table
            if (key.empty() || key.back() == '.' || key.back() == ' ') continue;  // the start of a composed key
            ++keys;
            if (!has(key, table)) absent.insert(table + ": " + key + " (" + path.filename().string() + ")");
        }
        for (std::sregex_iterator it(text.begin(), text.end(), identifier), end; it != end; ++it) {
            ++keys;
            // The preferences window's own identifiers are in its table, the rest in the main menu's.
            if (!has((*it)[1], "MainMenu") && !has((*it)[1], "PreferencesWindowController"))
                absent.insert("MainMenu: " + std::string((*it)[1]) + " (" + path.filename().string() + ")");
        }
    }
    EXPECT_GT(keys, 300u);
    for (const auto& key : absent) ADD_FAILURE() << "no English text for " << key;
    // The bar as the user sees it: no title is an interface-builder identifier.
    const std::regex idTitle(R"re([A-Za-z0-9]{3}-[A-Za-z0-9]{2}-[A-Za-z0-9]{3}\.title.*)re");
    std::function<void(platform::Menu&)> walk = [&](platform::Menu& m) {
        for (auto& item : m.items()) {
            EXPECT_FALSE(std::regex_match(item->title(), idTitle)) << item->title();
            if (item->submenu()) walk(*item->submenu());
        }
    };
    walk(*menu);
}

namespace {
// The C locale a minimal system runs with, for one test; the previous environment and locale come back after it.
class CLocale {
public:
    CLocale() {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        unsetenv("LANGUAGE");
        unsetenv("LC_MESSAGES");
        setenv("LC_ALL", "C.UTF-8", 1);
        setenv("LANG", "C.UTF-8", 1);
        locale_ = std::setlocale(LC_ALL, nullptr);
        std::setlocale(LC_ALL, "");
    }
    ~CLocale() {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        std::setlocale(LC_ALL, locale_.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    std::string locale_;
};
}  // namespace

// Clicking the subtitle button pops up the Qt host's menu: each of the fixture's subtitle tracks is named by its
// format and its language, then the file it comes from, under the C locale as under any other.
TEST_F(MenusWithPlayerWindow, TheSubtitleButtonsQtMenuNamesEachTrackByFormatAndLanguageUnderTheCLocale) {
    CLocale c;
    openThroughDocument();
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerWindow->playerView());
    ASSERT_TRUE(bridge);
    auto button = bridge->playerView()->chooseSubtitleButton.lock();
    ASSERT_TRUE(button);
    ASSERT_TRUE(qtPresenter);
    platform::Menu::setPresenter(qtPresenter);
    // The pop-up runs its own loop: its track lines are read once it is up, then it is dismissed (any menu still up
    // after ten seconds is closed, so a menu that never shows fails the test instead of hanging it).
    std::vector<std::string> lines;
    bool read = false;
    int ticks = 0;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (popup && popup->isVisible()) {
            for (QAction* action : popup->actions()) {
                auto* item = reinterpret_cast<platform::MenuItem*>(action->data().value<quintptr>());
                if (item && item->action() == "toggleTrack:" && action->isVisible())
                    lines.push_back(action->text().toStdString());
            }
            read = true;
        } else if (++ticks < 1000) {
            return;
        }
        poll.stop();
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* shown = qobject_cast<QMenu*>(top); shown && shown->isVisible()) shown->close();
    });
    poll.start();
    playerWindow->window()->perform("chooseSubtitleButtonClicked:", button.get());
    poll.stop();
    platform::Menu::setPresenter(nullptr);
    ASSERT_TRUE(read);
    const std::string file = " \u2015 " + localized("Track > Embedded");
    EXPECT_EQ(lines, (std::vector<std::string>{"subrip, English" + file, "ass, \uD55C\uAD6D\uC5B4" + file}));
}

TEST_F(MenusWithPlayerWindow, PictureInPictureIsEnteredAndLeftThroughTheVideoMenu) {
    openThroughDocument();
    auto video = menu->videoMenu.lock();
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerWindow->playerView());
    ASSERT_TRUE(bridge);
    auto view = bridge->playerView();
    ASSERT_FALSE(view->pip());
    ASSERT_TRUE(choose(*video, "togglePIP:"));
    ASSERT_TRUE(view->pip());
    EXPECT_TRUE(view->pip()->pipWindow() && view->pip()->pipWindow()->isVisible());
    ASSERT_TRUE(choose(*video, "togglePIP:"));
    EXPECT_FALSE(view->pip());
}

TEST_F(MenusWithPlayerWindow, CloseMediaFromTheFileMenuResetsTheWindow) {
    openThroughDocument();
    auto window = playerWindow->window();
    playerWindow->playerLayer()->setOsdType(PlayerLayer::OSDType::sideBySide);
    document->player()->play();
    // A second window of the document (the extra windows go with the media).
    auto extra = makePlayerWindowController();
    ASSERT_TRUE(extra);
    document->addWindowController(extra);
    ASSERT_EQ(document->windowControllers().size(), 2u);
    ASSERT_TRUE(choose(*menu->fileMenu.lock(), "closeMedia:"));
    EXPECT_TRUE(runUntil([&] { return document->mediaState() == tavren::Document::MediaState::none; }, 10));
    EXPECT_FALSE(document->player()->media());
    EXPECT_EQ(document->windowControllers().size(), 1u);
    EXPECT_EQ(document->currentWindow(), playerWindow);
    EXPECT_EQ(playerWindow->playerLayer()->osdType(), PlayerLayer::OSDType::_2D);
    EXPECT_TRUE(window->representedURL().empty());
    EXPECT_TRUE(document->fileURL().empty());
    EXPECT_FALSE(document->lastAppliedAudioEQId());
}

// Playback's play-time item shows the film's time and frame rate as one centred line in the menu's digit styles.
TEST_F(MenusWithPlayerWindow, ThePlayTimeItemIsOneCentredLineOfTimeAndFrameRate) {
    openThroughDocument();
    auto playback = menu->playbackMenu.lock();
    ASSERT_TRUE(playback);
    auto item = playback->playTimeMenuItem.lock();
    ASSERT_TRUE(item);
    playback->setNeedsUpdate(PlaybackMenu::UpdateMask::playTime | PlaybackMenu::UpdateMask::frameRate);
    playback->willOpen();
    DispatchQueue::drainMain();
    ASSERT_TRUE(item->attributedTitle());
    const auto& title = *item->attributedTitle();
    EXPECT_NE(title.utf8().find(" fps)  "), std::string::npos) << title.utf8();
    const auto* paragraph = title.attribute(platform::TextAttribute::paragraphStyle, 0);
    ASSERT_TRUE(paragraph && paragraph->get<platform::ParagraphStyle>()) << "the title has no paragraph alignment";
    EXPECT_EQ(paragraph->get<platform::ParagraphStyle>()->alignment, platform::TextAlignment::center);
    playback->didClose();
}

// Playback ▸ Range Repeat says whether a range is set, whether it was set from its submenu or with the keys, at the
// next opening and at once while the menu is open; while AirPlay plays the speed and range items are disabled, the
// speed reads 1× and the play item follows the document's own state.
TEST_F(MenusWithPlayerWindow, RangeRepeatsTitleFollowsARangeSetFromTheMenuAndTheKeys) {
    openThroughDocument();
    auto playback = menu->playbackMenu.lock();
    ASSERT_TRUE(playback);
    auto item = playback->rangeRepeatMenuItem.lock();
    ASSERT_TRUE(item && item->submenu());
    const std::string label = localized("v9I-WI-W2V.title", "MainMenu") + "  ";
    const std::string on = label + localized("State > On"), off = label + localized("State > Off");
    auto titleAtOpening = [&] {
        playback->willOpen();
        const std::string title = item->title();
        playback->didClose();
        return title;
    };
    ASSERT_EQ(titleAtOpening(), off);
    // From the submenu.
    ASSERT_TRUE(choose(*item->submenu(), "setRepeatRangeBegin:"));
    ASSERT_TRUE(document->repeatRange().has_value());
    EXPECT_EQ(titleAtOpening(), on);
    ASSERT_TRUE(choose(*item->submenu(), "resetRepeatRange:"));
    ASSERT_FALSE(document->repeatRange().has_value());
    EXPECT_EQ(titleAtOpening(), off);
    // With the keys ([ sets the beginning, ] the end, \ resets), while the menu stays open.
    auto window = playerWindow->window();
    playback->willOpen();
    ASSERT_EQ(menu->currentSubmenu(), playback);
    platform::QtHost::sendNativeKey(*window, Qt::Key_BracketLeft, "[");
    EXPECT_TRUE(runUntil([&] { DispatchQueue::drainMain(); return document->repeatRange().has_value() && item->title() == on; }, 10))
        << item->title();
    platform::QtHost::sendNativeKey(*window, Qt::Key_Backslash, "\\");
    EXPECT_TRUE(runUntil([&] { DispatchQueue::drainMain(); return !document->repeatRange() && item->title() == off; }, 10))
        << item->title();
    playback->didClose();
    EXPECT_TRUE(item->isEnabled());
    EXPECT_TRUE(playback->speedMenuItem.lock()->isEnabled());

    // A live AirPlay session: the document plays there while the local player is paused.
    document->player()->setPlaySpeed(1.5f);
    DispatchQueue::drainMain();
    const auto saved = documentHooks();
    auto hooks = saved;
    hooks.isAirPlayActive = [](const tavren::Document&) { return true; };
    struct Restore {
        DocumentHooks hooks;
        ~Restore() { setDocumentHooks(hooks); }
    } restore{saved};
    setDocumentHooks(hooks);
    ASSERT_FALSE(document->player()->isPlaying());
    playback->setNeedsUpdate(PlaybackMenu::UpdateMask::all);
    playback->willOpen();
    EXPECT_FALSE(item->isEnabled());
    auto speed = playback->speedMenuItem.lock();
    EXPECT_FALSE(speed->isEnabled());
    EXPECT_EQ(speed->title(), localized("PAy-Nu-Gb7.title", "MainMenu") + "  " + playSpeedTitle(1.0f));
    EXPECT_EQ(playback->playItem.lock()->title(),
              localized(document->isPlaying() ? "Playback > Pause" : "Playback > Play", "MainMenu"));
    playback->didClose();
    setDocumentHooks(saved);
    playback->setNeedsUpdate(PlaybackMenu::UpdateMask::all);
    playback->willOpen();
    EXPECT_TRUE(item->isEnabled());
    EXPECT_EQ(speed->title(), localized("PAy-Nu-Gb7.title", "MainMenu") + "  " + playSpeedTitle(1.5f));
    playback->didClose();
    document->player()->setPlaySpeed(1.0f);
}

// Audio ▸ Audio Device over a private PulseAudio with three sinks: unplugging one (its module unloaded with pactl)
// rebuilds the list at the next opening, a pick reaches the named sink, and a pick from the list built before the
// unplugging still reaches the sink it names, not the one that took its place. The title's value is neutral on the
// preferred device and on the system default, and stands out elsewhere.
TEST_F(MenusWithPlayerWindow, TheAudioDeviceMenuFollowsAnUnpluggedSinkAndAPickReachesTheNamedDevice) {
    const auto folder = testsupport::makeTempDir("menus-pulse-sinks");
    std::string error;
    auto server = platform::PulseAudioServer::start(
        (folder / "pulse").string(), &error,
        {"sink_name=alpha sink_properties=device.description=Alpha", "sink_name=beta sink_properties=device.description=Beta",
         "sink_name=gamma sink_properties=device.description=Gamma"});
    ASSERT_TRUE(server) << error;
    auto pulse = platform::AudioHardware::makePulseAudio(server->address());
    ASSERT_TRUE(pulse);
    platform::AudioHardware::setShared(pulse);
    AudioOutControlCenter::resetShared();
    AudioDeviceManager::resetSharedManager();
    auto defaults = platform::UserDefaults::standard();
    defaults->removeObject("Tavren_defaultAudioDeviceIdentifier");
    openThroughDocument();
    auto audio = menu->audioMenu.lock();
    auto deviceItem = audio->deviceMenuItem.lock();
    ASSERT_TRUE(deviceItem);
    auto names = [&] {
        std::vector<std::string> result;
        for (auto& item : deviceItem->submenu()->items())
            if (!item->isSeparatorItem() && item->tag() >= 0) result.push_back(item->title().substr(0, item->title().find("  ")));
        return result;
    };
    auto itemNamed = [&](const std::string& name) -> platform::MenuItemPtr {
        for (auto& item : deviceItem->submenu()->items())
            if (!item->isSeparatorItem() && item->tag() >= 0 && item->title().rfind(name + "  ", 0) == 0) return item;
        return nullptr;
    };
    // The value's badge colour: the boxed one at the default device, the emboxed one away from it.
    auto badgeColor = [&]() -> std::optional<platform::Color> {
        const auto& title = *deviceItem->attributedTitle();
        const auto* badge = title.length() ? attachmentImage(title, title.length() - 1) : nullptr;
        if (!badge || !badge->drawer()) return std::nullopt;
        platform::RecordingContext context;
        (*badge->drawer())(context, platform::Rect(0, 0, badge->size().width, 16));
        auto fills = context.opsOf(platform::RecordingContext::OpKind::fillPath);
        if (fills.empty()) return std::nullopt;
        return fills[0].state.fillColor;
    };
    const auto boxed = *MainMenu::menuBoxedTextStyles().at(1).boxColor;
    const auto emboxed = *MainMenu::menuEmboxedTextStyles().at(1).boxColor;
    audio->willOpen();
    ASSERT_EQ(names(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    auto staleGamma = itemNamed("Gamma");
    audio->didClose();

    // Unplugged: the manager reads the list again on the main queue and the menu marks its device bits.
    ASSERT_TRUE(server->pactl("unload-module $(PULSE_SERVER='" + server->address() +
                              "' pactl list short modules | awk '/sink_name=beta/ {print $1}')")
                    .has_value());
    ASSERT_TRUE(runUntil([&] { return !AudioDeviceManager::sharedManager()->audioDeviceForIdentifier("Beta"); }, 20));
    DispatchQueue::drainMain();
    EXPECT_NE(audio->updateMasks() & AudioMenu::UpdateMask::devices, 0u);
    audio->willOpen();
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Gamma"}));
    audio->didClose();

    // The list built before the unplugging: its Gamma item (third place then) reaches Gamma.
    ASSERT_TRUE(staleGamma);
    ASSERT_TRUE(app->sendAction(staleGamma->action(), nullptr, staleGamma.get()));
    DispatchQueue::drainMain();
    ASSERT_TRUE(document->player()->audioDevice());
    EXPECT_EQ(document->player()->audioDevice()->identifier(), "Gamma");

    // A pick from the rebuilt list reaches Alpha; no preferred device and Alpha is not the system default (the
    // first sink is): then the value stands out, and the preferred device in use is neutral.
    auto systemDefault = AudioDeviceManager::sharedManager()->systemDefaultDevice();
    ASSERT_TRUE(systemDefault);
    const std::string other = systemDefault->identifier() == "Alpha" ? "Gamma" : "Alpha";
    ASSERT_TRUE(choose(*deviceItem->submenu(), "changeAudioDevice:", itemNamed(other)->tag()));
    ASSERT_EQ(document->player()->audioDevice()->identifier(), other);
    audio->willOpen();
    EXPECT_EQ(deviceItem->title(), localized("E4x-2t-BJQ.title", "MainMenu") + "  " + itemNamed(other)->title());
    EXPECT_EQ(badgeColor(), emboxed);
    audio->didClose();
    defaults->set("Tavren_defaultAudioDeviceIdentifier", platform::PlistValue(other));
    audio->willOpen();
    EXPECT_EQ(badgeColor(), boxed);
    audio->didClose();
    defaults->removeObject("Tavren_defaultAudioDeviceIdentifier");
    ASSERT_TRUE(choose(*deviceItem->submenu(), "changeAudioDevice:", itemNamed(systemDefault->identifier())->tag()));
    ASSERT_EQ(document->player()->audioDevice(), systemDefault);
    audio->willOpen();
    EXPECT_EQ(badgeColor(), boxed);
    audio->didClose();

    document->close();
    DocumentController::shared()->removeDocument(document.get());
    document.reset();
    DispatchQueue::drainMain();
}

// Audio ▸ Equalizer ▸ Update "name": after a user preset was applied and a band moved, the item names that preset,
// and choosing it stores the current gains under the preset, which is applied again; unchanged, it is disabled.
TEST_F(MenusWithPlayerWindow, UpdateNameStoresTheCurrentGainsInTheAppliedPreset) {
    openThroughDocument();
    auto& store = AudioEQPresetStore::shared();
    const auto mine = store.addPreset("Mine", std::vector<float>(AudioEQ::bandCount, 2.0f));
    struct Remove {
        AudioEQ preset;
        ~Remove() { AudioEQPresetStore::shared().removePresets({preset}); }
    } remove{mine};
    DispatchQueue::drainMain();
    auto audio = menu->audioMenu.lock();
    auto equalizer = audio->audioEQMenuItem.lock();
    // The item just above "Add Preset…".
    auto updateItem = [&]() -> platform::MenuItemPtr {
        const auto& items = equalizer->submenu()->items();
        for (size_t i = 1; i < items.size(); ++i)
            if (items[i]->action() == "addAudioEQPreset:") return items[i - 1];
        return nullptr;
    };
    const std::string updateMine = localizedFormat("Menu > Update %@", {std::string("\"Mine\"")});
    // Nothing applied yet: the placeholder.
    audio->willOpen();
    ASSERT_TRUE(updateItem());
    EXPECT_EQ(updateItem()->title(), localizedFormat("Menu > Update %@", {std::string("\u2026")}));
    EXPECT_FALSE(updateItem()->isEnabled());
    audio->didClose();
    ASSERT_TRUE(choose(*equalizer->submenu(), "changeAudioEQ:", long(mine.id)));
    ASSERT_EQ(document->lastAppliedAudioEQId(), mine.id);
    audio->willOpen();
    ASSERT_TRUE(updateItem());
    EXPECT_EQ(updateItem()->title(), updateMine);
    EXPECT_EQ(updateItem()->action(), "updateAudioEQPreset:");
    EXPECT_EQ(updateItem()->tag(), long(mine.id));
    EXPECT_FALSE(updateItem()->isEnabled());
    audio->didClose();
    // A band moved, as the equaliser panel's slider does: the gains are now the unnamed equaliser's.
    auto gains = mine.values;
    gains[3] = -4.0f;
    document->applyAudioEQ(AudioEQ{0, "", gains}, false, 3);
    DispatchQueue::drainMain();
    ASSERT_TRUE(choose(*equalizer->submenu(), "updateAudioEQPreset:", long(mine.id)));
    std::optional<AudioEQ> stored;
    for (const auto& preset : store.presets())
        if (preset.id == mine.id) stored = preset;
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->values, gains);
    ASSERT_TRUE(document->currentAudioEQ());
    EXPECT_EQ(document->currentAudioEQ()->id, mine.id);
    audio->willOpen();
    EXPECT_EQ(updateItem()->title(), updateMine);
    EXPECT_FALSE(updateItem()->isEnabled());
    EXPECT_EQ(equalizer->title(), localized("3HM-iA-90J.title", "MainMenu") + "  Mine");
    audio->didClose();
}

// The control bar's HDR button and Video ▸ HDR Tone Mapping offer the same items (titles, tags, actions, checks),
// before and after BT.709 is chosen from the button's menu.
TEST_F(MenusWithPlayerWindow, TheHDRButtonsMenuAndTheVideoMenuOfferTheSameItems) {
    openThroughDocument("media/hevc_hdr10.mp4");
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerWindow->playerView());
    ASSERT_TRUE(bridge);
    auto button = bridge->playerView()->hdrButton.lock();
    ASSERT_TRUE(button);
    auto video = menu->videoMenu.lock();
    auto hdr = video->hdrToneMappingMenu();
    ASSERT_TRUE(hdr && hdr->submenu());
    struct Entry {
        std::string title, action;
        long tag;
        int state;
        bool operator==(const Entry&) const = default;
    };
    auto entriesOf = [](const std::vector<platform::MenuItemPtr>& items) {
        std::vector<Entry> result;
        for (auto& item : items)
            if (!item->isHidden() && !item->isSeparatorItem() && !item->action().empty())
                result.push_back({item->title(), item->action(), item->tag(), item->state()});
        return result;
    };
    auto videoEntries = [&] {
        video->willOpen();
        auto result = entriesOf(hdr->submenu()->items());
        video->didClose();
        return result;
    };
    // The button's menu as shown, choosing the item of the tag (or nothing).
    auto buttonEntries = [&](std::optional<long> pick) {
        std::vector<Entry> result;
        auto presenter = std::make_shared<platform::ScriptedMenuPresenter>();
        presenter->choose([&](platform::Menu& shown) -> platform::MenuItemPtr {
            result = entriesOf(shown.items());
            if (pick)
                for (auto& item : shown.items())
                    if (item->action() == "hdrToneMappingAction:" && item->tag() == *pick) return item;
            return nullptr;
        });
        platform::Menu::setPresenter(presenter);
        playerWindow->window()->perform("hdrButtonClicked:", button.get());
        platform::Menu::setPresenter(nullptr);
        DispatchQueue::drainMain();
        return result;
    };
    const auto atStart = buttonEntries(std::nullopt);
    ASSERT_EQ(atStart.size(), 2u);
    EXPECT_EQ(atStart[0].title, localized("System Default (fastest)"));
    EXPECT_EQ(atStart[1].title, localized("Video > BT709"));
    EXPECT_TRUE(atStart == videoEntries());
    ASSERT_TRUE(buttonEntries(1L).size() == 2u);
    const auto mapped = buttonEntries(std::nullopt);
    ASSERT_EQ(mapped.size(), 4u);
    EXPECT_EQ(mapped[1].state, 1);
    EXPECT_TRUE(mapped == videoEntries());
    ASSERT_FALSE(buttonEntries(0L).empty());
}

// Playlist: while the document shows external files, each entry is one item that lists them (no Option
// alternate); switched back from the options submenu, each entry is again a plain item and its alternate.
TEST_F(MenusWithPlayerWindow, ThePlaylistsEntriesFollowWhetherTheDocumentShowsExternalFiles) {
    openThroughDocument();
    auto playlist = menu->playlistMenu.lock();
    ASSERT_TRUE(playlist);
    auto entries = [&] {
        std::vector<platform::MenuItemPtr> result;
        for (auto& item : playlist->items())
            if (item->action() == "openPlaylistItem:") result.push_back(item);
        return result;
    };
    auto options = playlist->optionsMenuItem.lock();
    ASSERT_TRUE(options);
    const bool startsShown = document->showsExternalURLs();
    for (bool shown : {!startsShown, startsShown}) {
        playlist->willOpen();
        ASSERT_TRUE(options->submenu());
        playlist->didClose();
        ASSERT_TRUE(choose(*options->submenu(), "toggleShowsExternalURLs:"));
        ASSERT_EQ(document->showsExternalURLs(), shown);
        playlist->willOpen();
        const auto items = entries();
        const auto& item = *document->playlist()->arrangedItems().front();
        if (shown) {
            ASSERT_EQ(items.size(), 1u);
            EXPECT_FALSE(items[0]->isAlternate());
            EXPECT_EQ(items[0]->attributedTitle()->utf8(), makeMediaItemTitle(true, MainMenu::menuTextStyles(), item).utf8());
        } else {
            ASSERT_EQ(items.size(), 2u);
            EXPECT_FALSE(items[0]->isAlternate());
            EXPECT_TRUE(items[1]->isAlternate());
            EXPECT_EQ(items[0]->attributedTitle()->utf8(), makeMediaItemTitle(false, MainMenu::menuTextStyles(), item).utf8());
        }
        EXPECT_EQ(items[0]->state(), 1);
        playlist->didClose();
    }
}

// One setting, one name: a setting that the Playlist or Subtitle menu offers and a preferences page stores reads the
// same in both, label and choices, choice by choice (by the value the choice stands for).
TEST_F(MenusWithPlayerWindow, ASettingOfferedByAMenuAndAPreferencesPageHasTheSameTitlesInBoth) {
    openThroughDocument();
    auto store = platform::UserDefaults::standard();
    auto playlistPage = makePlaylistPage(*store);
    auto subtitlePage = makeSubtitlePage(*store);
    ASSERT_TRUE(playlistPage && subtitlePage);
    // A page's row: the label beside the control and the control's choices by tag.
    struct Row {
        std::string label;
        std::vector<std::pair<long, std::string>> choices;
    };
    auto pageRow = [](PreferencePageView& page, const std::string& setting) {
        Row row;
        auto popUp = std::dynamic_pointer_cast<platform::PopUpButton>(page.controlWithIdentifier(setting));
        if (!popUp) return row;
        for (auto& item : popUp->menu()->items())
            if (!item->isSeparatorItem()) row.choices.push_back({item->tag(), item->title()});
        for (auto& view : page.subviews()) {
            auto label = std::dynamic_pointer_cast<platform::TextField>(view);
            if (label && !label->isEditable() &&
                std::abs(label->frame().minY() - popUp->frame().minY() - 3) < 0.5)
                row.label = label->stringValue();
        }
        return row;
    };
    // A menu item "label  value" with a submenu of choices by tag (or by place, for the items that share a tag).
    auto menuRow = [](const platform::MenuItem& item, bool byPlace, const std::string& choiceAction) {
        Row row;
        row.label = item.title().substr(0, item.title().find("  ")) + ":";
        long place = 0;
        for (auto& choice : item.submenu()->items())
            if (!choice->isSeparatorItem() && (choiceAction.empty() || choice->action().rfind(choiceAction, 0) == 0))
                row.choices.push_back({byPlace ? place++ : choice->tag(), choice->title()});
        return row;
    };
    auto playlist = menu->playlistMenu.lock();
    auto subtitle = menu->subtitleMenu.lock();
    ASSERT_TRUE(playlist && subtitle);
    playlist->willOpen();
    subtitle->willOpen();
    auto options = playlist->optionsMenuItem.lock();
    ASSERT_TRUE(options && options->submenu());
    auto optionWithChoices = [&](const std::string& action) -> platform::MenuItemPtr {
        for (auto& item : options->submenu()->items())
            if (item->submenu() && !item->submenu()->items().empty() && item->submenu()->items().front()->action() == action)
                return item;
        return nullptr;
    };
    auto repeat = playlist->repeatModeMenuItem.lock();
    auto mediaEnded = optionWithChoices("changeMediaEndedAction:");
    auto playlistEnded = optionWithChoices("changePlaylistEndedAction:");
    auto letterBox = subtitle->letterBoxMenuItem.lock();
    ASSERT_TRUE(repeat && mediaEnded && playlistEnded && letterBox);
    struct Case {
        std::string setting;
        PreferencePageView* page;
        Row menu;
        bool comparesLabel;
    };
    const std::vector<Case> cases{
        {"Tavren_repeatMode", playlistPage.get(), menuRow(*repeat, true, "setRepeat"), false},
        {"Tavren_mediaEndedAction", playlistPage.get(), menuRow(*mediaEnded, false, ""), true},
        {"Tavren_playlistEndedAction", playlistPage.get(), menuRow(*playlistEnded, false, ""), true},
        {"Tavren_letterBoxLineCount", subtitlePage.get(), menuRow(*letterBox, false, ""), false},
    };
    playlist->didClose();
    subtitle->didClose();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        const Row page = pageRow(*c.page, c.setting);
        ASSERT_FALSE(page.choices.empty());
        ASSERT_FALSE(c.menu.choices.empty());
        if (c.comparesLabel) EXPECT_EQ(page.label, c.menu.label);
        // Every choice the menu offers is on the page under the same title (the page may offer more: the letter box
        // above the picture is chosen on the page only).
        for (const auto& choice : c.menu.choices) {
            auto it = std::find_if(page.choices.begin(), page.choices.end(),
                                   [&](const auto& p) { return p.first == choice.first; });
            ASSERT_NE(it, page.choices.end()) << choice.first << " " << choice.second;
            EXPECT_EQ(it->second, choice.second) << choice.first;
        }
    }
    // The repeat choices of the menu stand for off, all and one in that order, as the page's tags do.
    EXPECT_EQ(pageRow(*playlistPage, "Tavren_repeatMode").choices.front().second, repeatModeTitle(0));
}

// Media: a film opened from a web address (a loopback HTTP server) is headed by its whole address with the network
// image, then its tracks; the title item is centred.
TEST_F(MenusWithPlayerWindow, TheMediaMenuHeadsAWebFilmWithItsAddress) {
    const auto folder = testsupport::makeTempDir("menus-http");
    std::filesystem::copy_file(testsupport::fixture("media/multi.mkv"), folder / "movie.mkv");
    const int port = testsupport::freeLoopbackPort();
    testsupport::TestProcess server;
    ASSERT_TRUE(server.start({"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", folder.string(),
                              std::to_string(port)},
                             folder / "http.log"));
    ASSERT_TRUE(testsupport::waitForPort(port, 20));
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/movie.mkv";
    ASSERT_NO_FATAL_FAILURE(openAddressThroughDocument(*platform::URL::make(address)));
    auto mediaMenu = menu->mediaMenu.lock();
    mediaMenu->setNeedsUpdate(1);
    mediaMenu->willOpen();
    ASSERT_GE(mediaMenu->numberOfItems(), 7);
    EXPECT_TRUE(mediaMenu->itemAt(1)->isSeparatorItem());
    auto header = mediaMenu->itemAt(2);
    EXPECT_EQ(header->title(), address);
    ASSERT_TRUE(header->attributedTitle());
    EXPECT_EQ(header->attributedTitle()->utf8(), address + "  ");
    EXPECT_EQ(header->image().name(), platform::ImageName::network);
    EXPECT_EQ(mediaMenu->itemAt(3)->action(), "toggleTrack:");
    const auto& title = *mediaMenu->itemAt(0)->attributedTitle();
    const auto* paragraph = title.attribute(platform::TextAttribute::paragraphStyle, 0);
    ASSERT_TRUE(paragraph && paragraph->get<platform::ParagraphStyle>());
    EXPECT_EQ(paragraph->get<platform::ParagraphStyle>()->alignment, platform::TextAlignment::center);
    mediaMenu->didClose();
    document->close();
    DocumentController::shared()->removeDocument(document.get());
    document.reset();
    DispatchQueue::drainMain();
    server.stop();
}

// The control bar's quality menu over a web page (the page's formats come from a scripted extraction in place of the
// tool; the film itself from a loopback HTTP server): it lists the formats of the video kinds, with and without
// sound, each with its codec badge and "/", its extension, its size and its bitrate; audio formats and formats of
// no known kind stay out.
TEST_F(MenusWithPlayerWindow, TheQualityMenuListsTheVideoFormatsWithTheirCodecAndBitrate) {
    const auto folder = testsupport::makeTempDir("menus-web-page");
    std::filesystem::copy_file(testsupport::fixture("media/multi.mkv"), folder / "movie.mkv");
    const int port = testsupport::freeLoopbackPort();
    testsupport::TestProcess server;
    ASSERT_TRUE(server.start({"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", folder.string(),
                              std::to_string(port)},
                             folder / "http.log"));
    ASSERT_TRUE(testsupport::waitForPort(port, 20));
    const std::string film = "http://127.0.0.1:" + std::to_string(port) + "/movie.mkv";
    using Kind = RemoteWebMediaFormat::Type;
    auto format = [&](const char* ext, const char* desc, std::optional<platform::Size> size, std::optional<Kind> kind,
                      const char* codec, const char* bitrate) {
        RemoteWebMediaFormat f;
        f.ext = ext;
        if (desc) f.desc = desc;
        f.size = size;
        f.type = kind;
        if (codec) f.codec = codec;
        if (bitrate) f.bitrate = bitrate;
        f.resolvedURL = platform::URL::make(film);
        return f;
    };
    RemoteWebMedia page;
    page.webURL = platform::URL::make("https://video.example/watch?v=1");
    page.title = "A Page";
    page.formats = {format("mkv", "1080p", platform::Size{1920, 1080}, Kind::video, "h264", "800k"),
                    format("m4a", nullptr, std::nullopt, Kind::audio, "aac", "128k"),
                    format("webm", "720p", std::nullopt, Kind::videoNoAudio, "vp9", nullptr),
                    format("mp4", "480p", platform::Size{854, 480}, std::nullopt, nullptr, nullptr)};
    class ScriptedPage : public RemoteURLResolver {
    public:
        explicit ScriptedPage(RemoteWebMedia page) : page_(std::move(page)) {}
        bool resolve(const platform::URL&, OutcomeHandler handler) override {
            DispatchQueue::global()->async([handler, page = page_] { handler({Outcome::Kind::completed, page, nullptr}); });
            return true;
        }

    private:
        RemoteWebMedia page_;
    };
    const auto savedResolver = RemoteURLResolver::shared();
    RemoteURLResolver::setShared(std::make_shared<ScriptedPage>(page));
    struct Restore {
        std::shared_ptr<RemoteURLResolver> resolver;
        ~Restore() { RemoteURLResolver::setShared(resolver); }
    } restore{savedResolver};

    ASSERT_NO_FATAL_FAILURE(openAddressThroughDocument(*page.webURL));
    ASSERT_TRUE(media->remoteInfo() && media->remoteFormat());

    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerWindow->playerView());
    ASSERT_TRUE(bridge);
    auto button = bridge->playerView()->remoteFormatButton.lock();
    ASSERT_TRUE(button);
    std::vector<long> tags;
    std::vector<std::string> titles;
    auto presenter = std::make_shared<platform::ScriptedMenuPresenter>();
    presenter->choose([&](platform::Menu& shown) -> platform::MenuItemPtr {
        for (auto& entry : shown.items())
            if (entry->action() == "changeRemoteFormat:") {
                tags.push_back(entry->tag());
                titles.push_back(entry->title());
            }
        return nullptr;
    });
    platform::Menu::setPresenter(presenter);
    playerWindow->window()->perform("remoteFormatButtonClicked:", button.get());
    platform::Menu::setPresenter(nullptr);
    ASSERT_EQ(tags, (std::vector<long>{0, 2}));
    EXPECT_EQ(titles[0], "1080p \u2015 h264/mkv, " + sizeText(1920, 1080) + ", 800k, \"1080p\"");
    EXPECT_EQ(titles[1], "720p \u2015 vp9/webm, \"720p\"");
    document->close();
    DocumentController::shared()->removeDocument(document.get());
    document.reset();
    DispatchQueue::drainMain();
    server.stop();
}
