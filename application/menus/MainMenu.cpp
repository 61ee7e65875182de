#include "application/menus/MainMenu.h"

#include <mutex>

#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/document/PlayerWindow.h"
#include "application/foundation/ApplicationServices.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/media/Track.h"
#include "application/player/Player.h"
#include "application/menus/MenuArtwork.h"
#include "application/menus/RecentDocumentsMenu.h"
#include "application/menus/TrackItems.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/InterfaceBuilder.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren {

using platform::DispatchQueue;
using platform::Menu;
using platform::MenuItem;

MainMenu::MainMenu() : Menu("MainMenu") {}

MainMenu::~MainMenu() {
    for (auto& token : notificationTokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    for (auto& token : distributedTokens_) platform::NotificationCenter::distributedCenter().removeObserver(token);
}

std::weak_ptr<MainMenu> MainMenu::weakSelf() { return std::static_pointer_cast<MainMenu>(weak_from_this().lock()); }

std::shared_ptr<MainMenu> MainMenu::shared() {
    auto application = platform::Application::shared();
    return application ? std::dynamic_pointer_cast<MainMenu>(application->mainMenu()) : nullptr;
}

// ---- Shared text styles

const TextStyleTable& MainMenu::menuTextStyles() { return sharedMenuTextStyles().menuBarTextStyles; }
const std::vector<TextStyle>& MainMenu::menuStaticTextStyles() { return sharedMenuTextStyles().menuValueStyles; }
const std::vector<TextStyle>& MainMenu::menuBoxedTextStyles() { return sharedMenuTextStyles().menuBoxedStyles; }
const std::vector<TextStyle>& MainMenu::menuEmboxedTextStyles() { return sharedMenuTextStyles().menuEmboxedStyles; }
const std::vector<TextStyle>& MainMenu::menuDigitTextStyles() { return sharedMenuTextStyles().menuDigitStyles; }

void MainMenu::applyTheme() {
    refillSharedMenuTextStyles(currentTheme(*platform::UserDefaults::standard()));
    if (auto playlist = playlistMenu.lock()) playlist->setNeedsUpdate(MainMenuSubMenu::allBits);
    setAllSubmenusNeedUpdate();
}

// ---- Set-up

void MainMenu::awakeFromNib() {
    collectShortcuts(nibShortcuts_, *this);
    applyShortcuts();
    auto weak = weakSelf();
    auto defaults = platform::UserDefaults::standard();
    for (const char* key : {"Tavren_shortcutPresetName", "Tavren_userShortcuts"})
        settingsObservations_.push_back(std::make_unique<ObservationToken>(defaults, key, [weak] {
            if (auto menu = weak.lock()) menu->applyShortcuts();
        }));
    distributedTokens_.push_back(platform::NotificationCenter::distributedCenter().addObserver(
        "AppleInterfaceThemeChangedNotification", nullptr, [weak](const platform::Notification&) {
            DispatchQueue::main()->async([weak] {
                if (auto menu = weak.lock()) menu->applyTheme();
            });
        }));
    applyTheme();
    auto& center = platform::NotificationCenter::defaultCenter();
    notificationTokens_.push_back(
        center.addObserver(ApplicationServices::willChangeMainPlayerWindowNotification, nullptr,
                           [weak](const platform::Notification&) {
                               if (auto menu = weak.lock()) menu->unobserveMainPlayer();
                           }));
    notificationTokens_.push_back(
        center.addObserver(ApplicationServices::didChangeMainPlayerWindowNotification, nullptr,
                           [weak](const platform::Notification&) {
                               if (auto menu = weak.lock()) menu->observeMainPlayer();
                           }));
    for (const char* name : {Track::didEnableNotification, Track::didDisableNotification})
        notificationTokens_.push_back(center.addObserver(name, nullptr, [weak](const platform::Notification& n) {
            if (auto menu = weak.lock()) menu->trackDidChange(n, false);
        }));
    notificationTokens_.push_back(center.addObserver(Track::didChangeVideoDecodeStatusNotification, nullptr,
                                                     [weak](const platform::Notification& n) {
                                                         if (auto menu = weak.lock()) menu->trackDidChange(n, true);
                                                     }));
    // The control panels' toggles carry the panels' titles.
    if (auto windows = windowsMenu.lock()) {
        static const std::pair<const char*, const char*> panelTitles[] = {{"toggleMediaPanel:", "UqO-xH-EGD.title"},
                                                                          {"toggleVideoPanel:", "a6x-WO-gWW.title"},
                                                                          {"toggleAudioPanel:", "wLm-hs-q6p.title"},
                                                                          {"toggleSubtitlePanel:", "bpH-J9-sWo.title"},
                                                                          {"togglePlaylistPanel:", "0NE-cK-yVd.title"}};
        for (auto& item : windows->items())
            for (const auto& [action, key] : panelTitles)
                if (item->action() == action) item->setTitle(localized(key, "MainMenu"));
    }
    // This platform: the updater, import, URL and server items are offered; the browser-extension items have nothing
    // to show and are hidden.
    for (auto* outlet : {&checkUpdateItem, &importPreferencesItem, &openURLItem, &openServerItem}) {
        if (auto item = outlet->lock()) {
            item->setEnabled(true);
            item->setHidden(false);
        }
    }
    // Picture in picture: the player's own floating window, enabled where the window can show it.
    if (auto item = pipItem.lock()) {
        item->setHidden(false);
        item->setEnabled(true);
    }
    for (auto* outlet : {&safariExtensionItem, &chromeExtensionItem})
        if (auto item = outlet->lock()) item->setHidden(true);
    for (auto& submenu : submenus()) submenu->setDelegate(std::static_pointer_cast<platform::MenuDelegate>(
                                         std::static_pointer_cast<MainMenu>(shared_from_this())));
    observeMainPlayer();
}

// ---- Shortcuts

void MainMenu::applyShortcuts() {
    if (!DispatchQueue::isMainThread()) {
        DispatchQueue::main()->async([weak = weakSelf()] {
            if (auto menu = weak.lock()) menu->applyShortcuts();
        });
        return;
    }
    auto application = ApplicationServices::shared();
    if (application) application->setSpaceKeyMenuItem(nullptr);
    setSpaceKeyMenuItem(nullptr);
    ShortcutTable table = nibShortcuts_;
    for (auto& [key, shortcut] : defaults::shortcuts(*platform::UserDefaults::standard())) table[key] = shortcut;
    tavren::applyShortcuts(table, *this);
    if (application) application->setSpaceKeyMenuItem(spaceKeyMenuItem());
}

void MainMenu::applyUserShortcuts(Menu& menu) {
    auto user = defaults::userShortcuts(*platform::UserDefaults::standard());
    ShortcutTable table(user.begin(), user.end());
    auto space = spaceKeyMenuItem();
    tavren::applyShortcuts(table, menu);
    if (!spaceKeyMenuItem()) setSpaceKeyMenuItem(space);
}

// ---- Submenus

std::vector<std::shared_ptr<MainMenuSubMenu>> MainMenu::submenus() const {
    std::vector<std::shared_ptr<MainMenuSubMenu>> result;
    auto add = [&](const std::shared_ptr<MainMenuSubMenu>& menu) {
        if (menu) result.push_back(menu);
    };
    add(mediaMenu.lock());
    add(videoMenu.lock());
    add(audioMenu.lock());
    add(subtitleMenu.lock());
    add(playbackMenu.lock());
    add(playlistMenu.lock());
    return result;
}

std::shared_ptr<MainMenuSubMenu> MainMenu::submenuNamed(const std::string& name) const {
    for (auto& menu : submenus())
        if (menu->name() == name) return menu;
    return nullptr;
}

void MainMenu::setAllSubmenusNeedUpdate() {
    for (auto& menu : submenus())
        if (menu != playlistMenu.lock()) menu->setNeedsUpdate(MainMenuSubMenu::allBits);
}

void MainMenu::menuNeedsUpdate(Menu& menu) {
    if (auto recent = recentDocumentsMenu.lock(); recent.get() == &menu) {
        fillRecentDocumentsMenu(menu, DocumentController::shared()->recentDocumentURLs());
        return;
    }
    if (auto* submenu = dynamic_cast<MainMenuSubMenu*>(&menu)) {
        submenu->willRefreshForOpening();
        submenu->applyUpdates();
    }
}

void MainMenu::menuWillOpen(Menu& menu) {
    if (auto* submenu = dynamic_cast<MainMenuSubMenu*>(&menu)) submenu->submenuWillOpen();
    currentSubmenu_ = std::static_pointer_cast<Menu>(menu.shared_from_this());
}

void MainMenu::menuDidClose(Menu& menu) {
    if (auto* submenu = dynamic_cast<MainMenuSubMenu*>(&menu)) submenu->submenuDidClose();
    if (currentSubmenu_.lock().get() == &menu) currentSubmenu_.reset();
}

// ---- The main player

void MainMenu::unobserveMainPlayer() {
    // The tokens name the player that was observed: a window freed without closing cannot leave them behind.
    playerObservations_.clear();
    for (auto& menu : submenus())
        if (menu != mediaMenu.lock()) menu->stopObserving();
}

std::shared_ptr<platform::Observable> MainMenu::observedPlayer() const {
    return playerObservations_.empty() ? nullptr : playerObservations_.front()->object();
}

void MainMenu::observeMainPlayer() {
    playerObservations_.clear();
    auto window = menusMainPlayerWindow();
    auto document = window ? window->document() : nullptr;
    if (!document) {
        if (auto playlist = playlistMenu.lock()) playlist->setNeedsUpdate(MainMenuSubMenu::allBits);
        setAllSubmenusNeedUpdate();
        return;
    }
    auto weak = weakSelf();
    auto player = document->player();
    // A media's "tracks" and "externalURLs" change on the thread that re-reads or adds its files: the submenus are
    // found and marked on the main thread.
    auto mark = [weak](std::vector<std::string> names, uint64_t bits) {
        return [weak, names, bits] {
            auto apply = [weak, names, bits] {
                auto menu = weak.lock();
                if (!menu) return;
                for (auto& name : names)
                    if (auto submenu = menu->submenuNamed(name)) submenu->setNeedsUpdate(bits);
            };
            if (DispatchQueue::isMainThread()) apply();
            else DispatchQueue::main()->async(apply);
        };
    };
    playerObservations_.push_back(std::make_unique<ObservationToken>(player, "media", [weak] {
        auto menu = weak.lock();
        if (!menu) return;
        auto apply = [weak] {
            if (auto m = weak.lock()) {
                if (auto playback = m->playbackMenu.lock()) playback->playerMediaDidChange();
                m->setAllSubmenusNeedUpdate();
            }
        };
        if (DispatchQueue::isMainThread()) apply();
        else DispatchQueue::main()->async(apply);
    }, true));
    playerObservations_.push_back(std::make_unique<ObservationToken>(
        player, "media.tracks", mark({"media", "video", "audio", "subtitle"}, 0x1)));
    playerObservations_.push_back(std::make_unique<ObservationToken>(player, "media.externalURLs", mark({"media"}, 0x1)));
    for (auto& menu : submenus())
        if (menu != mediaMenu.lock()) menu->startObserving();
}

void MainMenu::trackDidChange(const platform::Notification& notification, bool decodeStatus) {
    auto track = notification.objectAs<Track>();
    if (!track) return;
    auto window = menusMainPlayerWindow();
    auto document = window ? window->document() : nullptr;
    auto media = document ? document->player()->media() : nullptr;
    if (!media || track->media() != media) return;
    if (auto menu = mediaMenu.lock()) menu->setNeedsUpdate(0x1);
    const MediaType type = track->impl()->mediaType();
    std::shared_ptr<MainMenuSubMenu> target;
    if (type == MediaType::video) target = videoMenu.lock();
    else if (!decodeStatus && type == MediaType::audio) target = audioMenu.lock();
    else if (!decodeStatus && type == MediaType::subtitle) target = subtitleMenu.lock();
    if (target) target->setNeedsUpdate(0x1);
}

// ---- The interface builder

namespace {

std::string mm(const std::string& key) { return localized(key, "MainMenu"); }

MenuItem& add(Menu& menu, const std::string& title, const std::string& action, const std::string& key = "",
              uint64_t mask = platform::ModifierFlags::command, long tag = 0) {
    auto item = menu.addItem(title, action, key);
    item->setKeyEquivalentModifierMask(key.empty() ? 0 : mask);
    item->setTag(tag);
    return *item;
}

std::shared_ptr<MenuItem> shared(MenuItem* item) { return std::static_pointer_cast<MenuItem>(item->shared_from_this()); }

std::shared_ptr<MenuItem> top(Menu& bar, const std::shared_ptr<Menu>& submenu) {
    auto item = bar.addItem(submenu->title(), "", "");
    item->setKeyEquivalentModifierMask(0);
    item->setSubmenu(submenu);
    return item;
}

// A submenu item with a plain submenu of its own.
std::pair<std::shared_ptr<MenuItem>, std::shared_ptr<Menu>> withSubmenu(Menu& menu, const std::string& title) {
    auto item = menu.addItem(title, "", "");
    item->setKeyEquivalentModifierMask(0);
    auto sub = Menu::make(title);
    item->setSubmenu(sub);
    return {item, sub};
}

void buildMainMenu(platform::InterfaceLoader& loader) {
    namespace ModifierFlags = platform::ModifierFlags;
    auto bar = loader.make<MainMenu>();
    loader.addTopLevel(bar);

    // Application menu.
    auto app = Menu::make("Tavren");
    add(*app, mm("About Tavren"), "showAboutPanel:");
    auto releaseNotes = app->addItem(mm("Release Notes"), "showReleaseNotes:", "");
    releaseNotes->setKeyEquivalentModifierMask(0);
    auto checkUpdate = app->addItem(mm("Check for Updates…"), "checkForUpdates:", "");
    checkUpdate->setKeyEquivalentModifierMask(0);
    app->addItem(MenuItem::separator());
    add(*app, mm("Preferences…"), "showPreferencesWindow:", ",");
    auto importPreferences = app->addItem(mm("Import Preferences…"), "importPreferences:", "");
    importPreferences->setKeyEquivalentModifierMask(0);
    auto safari = app->addItem(mm("Safari Extension…"), "showSafariExtension:", "");
    safari->setKeyEquivalentModifierMask(0);
    auto chrome = app->addItem(mm("Chrome Extension…"), "showChromeExtension:", "");
    chrome->setKeyEquivalentModifierMask(0);
    app->addItem(MenuItem::separator());
    add(*app, mm("Hide Tavren"), "hide:", "h");
    add(*app, mm("Quit Tavren"), "terminate:", "q");
    top(*bar, app);

    // File.
    auto file = Menu::make(mm("File"));
    add(*file, mm("Was-JA-tGl.title"), "newDocument:", "n");
    add(*file, mm("Open…"), "openDocument:", "o");
    auto [recentItem, recent] = withSubmenu(*file, mm("Open Recent"));
    (void)recentItem;
    bar->recentDocumentsMenu = recent;
    recent->setDelegate(bar);
    fillRecentDocumentsMenu(*recent, {});
    auto openURL = file->addItem(mm("Open URL…"), "openURL:", "u");
    auto openServer = file->addItem(mm("Open Remote Server…"), "openRemoteServer:", "");
    openServer->setKeyEquivalentModifierMask(0);
    auto [playlistsItem, playlists] = withSubmenu(*file, mm("Playlists"));
    (void)playlistsItem;
    file->addItem(MenuItem::separator());
    add(*file, mm("48I-5o-5qt.title"), "openNext:", "");
    add(*file, mm("r4r-bu-wve.title"), "openPrevious:", "");
    add(*file, mm("Reopen Media"), "reopenMedia:", "");
    add(*file, mm("Close Media"), "closeMedia:", "");
    file->addItem(MenuItem::separator());
    add(*file, mm("Close"), "performClose:", "w");
    top(*bar, file);

    // Media: its title, the media's files with their tracks, then four items of its own.
    auto media = loader.make<MediaMenu>();
    add(*media, "(" + localized("State > None") + ")", "");
    media->addItem(MenuItem::separator());
    // The media's own file (tag −1; 0 and up are its external files).
    add(*media, mm("Show in Finder"), "showInFinder:", "", 0, -1);
    add(*media, mm("Take Screenshot"), "saveScreenshot:", "");
    add(*media, mm("Show Inspector"), "toggleInspectorWindow:", "i");
    top(*bar, media);

    // Video.
    auto video = loader.make<VideoMenu>();
    add(*video, mm("{Shared} > Tracks"), "");
    video->addItem(MenuItem::separator());
    auto nextVideo = &add(*video, mm("{Shared} > Select Next Track"), "selectNextTrack:", "", 0, long(MediaType::video));
    auto previousVideo =
        &add(*video, mm("{Shared} > Select Previous Track"), "selectPreviousTrack:", "", 0, long(MediaType::video));
    video->addItem(MenuItem::separator());
    auto currentSize = video->addItem(localized("State > N/A"), "", "");
    currentSize->setKeyEquivalentModifierMask(0);
    auto halfSize = &add(*video, mm("yg4-IU-neA.title"), "sizeToHalfSize:", "0");
    auto actualSize = &add(*video, mm("4yg-7s-B1O.title"), "sizeToActualSize:", "1");
    auto doubleSize = &add(*video, mm("ctp-tB-bNT.title"), "sizeToDoubleSize:", "2");
    auto fitToScreen = &add(*video, mm("m56-HS-kgn.title"), "fitToScreen:", "3");
    auto userSize = &add(*video, mm("UY5-Y6-a1c.title"), "sizeToUserSize:", "4");
    add(*video, mm("Increase Size"), "increaseSize:", "");
    add(*video, mm("Decrease Size"), "decreaseSize:", "");
    video->addItem(MenuItem::separator());
    auto fullScreen = &add(*video, mm("Video > Enter Full Screen"), "toggleFullScreen:", "f");
    auto pip = &add(*video, mm("Picture in Picture"), "togglePIP:", "");
    auto desktopBackground = &add(*video, mm("Video > Enter Desktop Background"), "toggleDesktopBackground:", "");
    video->addItem(MenuItem::separator());
    auto [aspectRatioItem, aspectRatioMenu] = withSubmenu(*video, mm("hpf-er-IjJ.title"));
    (void)aspectRatioMenu;
    auto fillScreen0 = &add(*video, mm("DId-jR-I3o.title"), "toggleFillScreen:", "", 0, 0);
    auto fillScreen1 = &add(*video, mm("DId-jR-I3o.title"), "toggleFillScreen:", "", 0, 1);
    add(*video, mm("Rotate Left"), "rotateLeft:", "");
    add(*video, mm("Rotate Right"), "rotateRight:", "");
    add(*video, mm("Flip Horizontal"), "flipHorizontal:", "");
    add(*video, mm("Flip Vertical"), "flipVertical:", "");
    add(*video, mm("Revert"), "revertTransform:", "");
    video->addItem(MenuItem::separator());
    auto [videoEQItem, videoEQMenu] = withSubmenu(*video, mm("Sxi-LV-tlu.title"));
    (void)videoEQMenu;
    auto [hdrItem, hdrMenu] = withSubmenu(*video, localized("Video > HDR Tone Mapping"));
    (void)hdrMenu;
    auto [rendererItem, rendererMenu] = withSubmenu(*video, localized("Video > Renderer"));
    auto coreVideoRenderer = &add(*rendererMenu, localized("RendererMode.displayLink"), "selectRendererMode:", "", 0, 1);
    auto avFoundationRenderer =
        &add(*rendererMenu, localized("RendererMode.synchronizer"), "selectRendererMode:", "", 0, 2);
    top(*bar, video);

    // Audio.
    auto audio = loader.make<AudioMenu>();
    add(*audio, mm("{Shared} > Tracks"), "");
    audio->addItem(MenuItem::separator());
    auto nextTrack = audio->addItem(mm("{Shared} > Select Next Track"), "selectNextTrack:", "");
    nextTrack->setKeyEquivalentModifierMask(0);
    nextTrack->setTag(long(MediaType::audio));
    auto previousTrack = audio->addItem(mm("{Shared} > Select Previous Track"), "selectPreviousTrack:", "");
    previousTrack->setKeyEquivalentModifierMask(0);
    previousTrack->setTag(long(MediaType::audio));
    audio->addItem(MenuItem::separator());
    auto [eqItem, eqMenu] = withSubmenu(*audio, mm("3HM-iA-90J.title"));
    auto [syncItem, syncMenu] = withSubmenu(*audio, mm("nlw-bs-4xB.title"));
    add(*syncMenu, mm("Increase Audio Delay"), "pushAudioSync:", "", 0, 0);
    add(*syncMenu, mm("Decrease Audio Delay"), "pullAudioSync:", "", 0, 0);
    add(*syncMenu, mm("Reset Audio Delay"), "revertAudioSync:", "", 0, 0);
    auto [deviceItem, deviceMenu] = withSubmenu(*audio, mm("E4x-2t-BJQ.title"));
    audio->addItem(MenuItem::separator());
    auto volumeItem = audio->addItem(mm("xcX-AJ-BmL.title"), "", "");
    volumeItem->setKeyEquivalentModifierMask(0);
    add(*audio, mm("Increase Volume"), "increaseVolume:", "");
    add(*audio, mm("Increase Volume Slightly"), "increaseVolume:", "", 0, 1).setAlternate(true);
    add(*audio, mm("Decrease Volume"), "decreaseVolume:", "");
    add(*audio, mm("Decrease Volume Slightly"), "decreaseVolume:", "", 0, 1).setAlternate(true);
    auto muteItem = audio->addItem(mm("Audio > Mute"), "toggleMute:", "");
    muteItem->setKeyEquivalentModifierMask(0);
    top(*bar, audio);

    // Subtitle.
    auto subtitle = loader.make<SubtitleMenu>();
    add(*subtitle, mm("{Shared} > Tracks"), "");
    subtitle->addItem(MenuItem::separator());
    auto nextSubtitle =
        &add(*subtitle, mm("{Shared} > Select Next Track"), "selectNextTrack:", "", 0, long(MediaType::subtitle));
    auto previousSubtitle =
        &add(*subtitle, mm("{Shared} > Select Previous Track"), "selectPreviousTrack:", "", 0, long(MediaType::subtitle));
    add(*subtitle, mm("mxg-9O-KX9.title"), "seekToBackwardSubtitle:", "");
    add(*subtitle, mm("I6v-uz-sMw.title"), "seekToForwardSubtitle:", "");
    add(*subtitle, mm("Subtitle > Hide Subtitles"), "toggleSubtitleHidden:", "");
    add(*subtitle, mm("Open Subtitle File…"), "addExternalURLs:", "");
    add(*subtitle, mm("Subtitle Style…"), "showSubtitleStyleWindow:", "");
    subtitle->addItem(MenuItem::separator());
    auto [letterBoxItem, letterBoxMenu] = withSubmenu(*subtitle, mm("9nP-j6-Cid.title"));
    auto [osdTypeItem, osdTypeMenu] = withSubmenu(*subtitle, mm("427-V3-lUm.title"));
    auto [styleItem, styleMenu] = withSubmenu(*subtitle, mm("Subtitle Style"));
    (void)letterBoxMenu;
    (void)osdTypeMenu;
    (void)styleMenu;
    auto [subtitleSyncItem, subtitleSyncMenu] = withSubmenu(*subtitle, mm("0Ir-Pi-Pkn.title"));
    add(*subtitleSyncMenu, mm("Increase Subtitle Delay"), "pushSubtitleSync:", "", 0, 0);
    add(*subtitleSyncMenu, mm("Decrease Subtitle Delay"), "pullSubtitleSync:", "", 0, 0);
    add(*subtitleSyncMenu, mm("Reset Subtitle Delay"), "revertSubtitleSync:", "", 0, 0);
    subtitle->addItem(MenuItem::separator());
    auto [speechVolumeItem, speechVolumeMenu] = withSubmenu(*subtitle, mm("Cmm-9P-fQY.title"));
    add(*speechVolumeMenu, mm("Increase Speech Volume"), "increaseSubtitleSpeechVolume:", "");
    add(*speechVolumeMenu, mm("Decrease Speech Volume"), "decreaseSubtitleSpeechVolume:", "");
    // The subtitle volume keys: hidden items, reached only by their shortcuts.
    add(*speechVolumeMenu, mm("Increase Subtitle Volume"), "increaseSubtitleVolume:", "").setHidden(true);
    add(*speechVolumeMenu, mm("Decrease Subtitle Volume"), "decreaseSubtitleVolume:", "").setHidden(true);
    auto [speechSpeedItem, speechSpeedMenu] = withSubmenu(*subtitle, mm("2h4-Co-jje.title"));
    for (const char* key : {"29C-a8-rrK.title", "mbM-Ab-WHd.title", "YUL-rG-QdC.title", "Fwg-MW-BCL.title"})
        add(*speechSpeedMenu, mm(key), "changeSubtitleSpeechSpeed:", "");
    top(*bar, subtitle);

    // Playback.
    auto playback = loader.make<PlaybackMenu>();
    auto playTime = playback->addItem(localized("State > N/A"), "", "");
    playTime->setKeyEquivalentModifierMask(0);
    playback->addItem(MenuItem::separator());
    auto play = playback->addItem(mm("Playback > Play"), "togglePlay:", "");
    play->setKeyEquivalentModifierMask(0);
    playback->addItem(MenuItem::separator());
    std::shared_ptr<MenuItem> backward[3], forward[3];
    for (int i = 0; i < 3; ++i) {
        backward[i] = playback->addItem(mm("Seek Backward"), "seekBackward:", "");
        backward[i]->setKeyEquivalentModifierMask(0);
        backward[i]->setTag(i);
        forward[i] = playback->addItem(mm("Seek Forward"), "seekForward:", "");
        forward[i]->setKeyEquivalentModifierMask(0);
        forward[i]->setTag(i);
    }
    add(*playback, mm("Seek to Beginning"), "seekToBeginning:", "");
    add(*playback, mm("Seek to End"), "seekToEnd:", "");
    add(*playback, mm("Jump to Time…"), "seekToTime:", "");
    add(*playback, mm("Step Backward"), "stepBackward:", "");
    add(*playback, mm("Step Forward"), "stepForward:", "");
    playback->addItem(MenuItem::separator());
    auto [chaptersItem, chaptersMenu] = withSubmenu(*playback, mm("BcL-zM-Y08.title"));
    auto [bookmarksItem, bookmarksMenu] = withSubmenu(*playback, mm("Q4U-9c-1OQ.title"));
    auto [rangeRepeat, rangeRepeatMenu] = withSubmenu(*playback, mm("v9I-WI-W2V.title"));
    add(*rangeRepeatMenu, mm("Set Range Begin"), "setRepeatRangeBegin:", "");
    add(*rangeRepeatMenu, mm("SUR-9g-VjD.title"), "resetRepeatRangeBegin:", "");
    add(*rangeRepeatMenu, mm("v5L-ba-4Wa.title"), "moveRepeatRangeBeginBackward:", "");
    add(*rangeRepeatMenu, mm("BZN-B4-b9J.title"), "moveRepeatRangeBeginForward:", "");
    rangeRepeatMenu->addItem(MenuItem::separator());
    add(*rangeRepeatMenu, mm("Set Range End"), "setRepeatRangeEnd:", "");
    add(*rangeRepeatMenu, mm("Pxj-RP-4Ez.title"), "resetRepeatRangeEnd:", "");
    add(*rangeRepeatMenu, mm("0Uu-kz-bKR.title"), "moveRepeatRangeEndBackward:", "");
    add(*rangeRepeatMenu, mm("dp9-Jm-8fr.title"), "moveRepeatRangeEndForward:", "");
    rangeRepeatMenu->addItem(MenuItem::separator());
    add(*rangeRepeatMenu, mm("Repeat Current Subtitle"), "setRepeatRangeWithSubtitle:", "");
    add(*rangeRepeatMenu, mm("ewL-Xc-5cw.title"), "moveRepeatRangeBackward:", "");
    add(*rangeRepeatMenu, mm("pBn-mp-CS8.title"), "moveRepeatRangeForward:", "");
    add(*rangeRepeatMenu, mm("Reset Range"), "resetRepeatRange:", "");
    auto [speedItem, speedMenu] = withSubmenu(*playback, mm("PAy-Nu-Gb7.title"));
    add(*playback, mm("Increase Speed"), "increasePlaySpeed:", "");
    add(*playback, mm("Decrease Speed"), "decreasePlaySpeed:", "");
    add(*playback, mm("Normal Speed"), "revertPlaySpeed:", "");
    (void)chaptersMenu;
    (void)bookmarksMenu;
    (void)speedMenu;
    top(*bar, playback);

    // Playlist: its name, shuffle, repeat and the modes, options, then the entries after the last separator.
    auto playlist = loader.make<PlaylistMenu>();
    auto playlistName = playlist->addItem(mm("0NE-cK-yVd.title"), "", "");
    playlistName->setKeyEquivalentModifierMask(0);
    playlist->addItem(MenuItem::separator());
    add(*playlist, mm("48I-5o-5qt.title"), "openNext:", "");
    add(*playlist, mm("r4r-bu-wve.title"), "openPrevious:", "");
    auto shuffle = playlist->addItem(mm("gsD-jf-w7s.title"), "toggleShuffle:", "");
    shuffle->setKeyEquivalentModifierMask(0);
    auto [repeatItem, repeatMenu] = withSubmenu(*playlist, mm("7zM-H9-rkB.title"));
    std::shared_ptr<MenuItem> repeatModes[3];
    const char* modeKeys[] = {"Playlist.RepeatMode.off", "Playlist.RepeatMode.all", "Playlist.RepeatMode.one"};
    const char* modeActions[] = {"setRepeatOff:", "setRepeatAll:", "setRepeatOne:"};
    for (int i = 0; i < 3; ++i) {
        repeatModes[i] = repeatMenu->addItem(localized(modeKeys[i]), modeActions[i], "");
        repeatModes[i]->setKeyEquivalentModifierMask(0);
        repeatModes[i]->setTag(0);  // the shortcut tables name them "setRepeatOff:0", "setRepeatAll:0", "setRepeatOne:0"
    }
    add(*repeatMenu, mm("Rotate Repeat Mode"), "rotateRepeatMode:", "");
    add(*playlist, mm("Show Current Item"), "showCurrentItem:", "");
    auto [playlistOptionsItem, playlistOptionsMenu] = withSubmenu(*playlist, mm("Playlist Options"));
    (void)playlistOptionsMenu;
    playlist->addItem(MenuItem::separator());
    top(*bar, playlist);

    // Window.
    auto windows = Menu::make(mm("Window"));
    add(*windows, mm("Minimize"), "performMiniaturize:", "m");
    add(*windows, mm("QQr-Rv-oZq.title"), "toggleTopmost:", "");
    windows->addItem(MenuItem::separator());
    add(*windows, mm("UqO-xH-EGD.title"), "toggleMediaPanel:", "");
    add(*windows, mm("a6x-WO-gWW.title"), "toggleVideoPanel:", "");
    add(*windows, mm("wLm-hs-q6p.title"), "toggleAudioPanel:", "");
    add(*windows, mm("bpH-J9-sWo.title"), "toggleSubtitlePanel:", "");
    add(*windows, mm("0NE-cK-yVd.title"), "togglePlaylistPanel:", "");
    top(*bar, windows);

    // Help.
    auto help = Menu::make(mm("Help"));
    add(*help, mm("Tavren Help"), "showHelp:", "");
    add(*help, mm("Send Bug Report…"), "sendBugReport:", "");
    // The maker's pages, only in a build that names its web site.
    for (auto [key, action] : {std::pair{"Help > Web Site", "visitWebSite:"}, std::pair{"Help > FAQ", "viewFAQ:"}}) {
        auto page = help->addItem(mm(key), action, "");
        page->setHidden(ApplicationServices::webSiteAddress().empty());
    }
    top(*bar, help);

    loader.connect("appMenu", bar->appMenu, app);
    loader.connect("fileMenu", bar->fileMenu, file);
    loader.connect("windowsMenu", bar->windowsMenu, windows);
    loader.connect("playlistsMenu", bar->playlistsMenu, playlists);
    loader.connect("mediaMenu", bar->mediaMenu, media);
    loader.connect("videoMenu", bar->videoMenu, video);
    loader.connect("audioMenu", bar->audioMenu, audio);
    loader.connect("subtitleMenu", bar->subtitleMenu, subtitle);
    loader.connect("playbackMenu", bar->playbackMenu, playback);
    loader.connect("playlistMenu", bar->playlistMenu, playlist);
    loader.connect("releaseNotesItem", bar->releaseNotesItem, releaseNotes);
    loader.connect("checkUpdateItem", bar->checkUpdateItem, checkUpdate);
    loader.connect("openURLItem", bar->openURLItem, openURL);
    loader.connect("openServerItem", bar->openServerItem, openServer);
    loader.connect("pipItem", bar->pipItem, shared(pip));
    loader.connect("safariExtensionItem", bar->safariExtensionItem, safari);
    loader.connect("chromeExtensionItem", bar->chromeExtensionItem, chrome);
    loader.connect("importPreferencesItem", bar->importPreferencesItem, importPreferences);
    loader.connect("audioMenu.selectNextTrackMenuItem", audio->selectNextTrackMenuItem, nextTrack);
    loader.connect("audioMenu.selectPreviousTrackMenuItem", audio->selectPreviousTrackMenuItem, previousTrack);
    loader.connect("audioMenu.audioEQMenuItem", audio->audioEQMenuItem, eqItem);
    loader.connect("audioMenu.syncMenuItem", audio->syncMenuItem, syncItem);
    loader.connect("audioMenu.deviceMenuItem", audio->deviceMenuItem, deviceItem);
    loader.connect("audioMenu.volumeMenuItem", audio->volumeMenuItem, volumeItem);
    loader.connect("audioMenu.muteMenuItem", audio->muteMenuItem, muteItem);
    loader.connect("playbackMenu.playItem", playback->playItem, play);
    loader.connect("playbackMenu.playTimeMenuItem", playback->playTimeMenuItem, playTime);
    loader.connect("playbackMenu.chaptersMenuItem", playback->chaptersMenuItem, chaptersItem);
    loader.connect("playbackMenu.bookmarksMenuItem", playback->bookmarksMenuItem, bookmarksItem);
    loader.connect("playbackMenu.rangeRepeatMenuItem", playback->rangeRepeatMenuItem, rangeRepeat);
    loader.connect("playbackMenu.playSpeedMenuItem", playback->speedMenuItem, speedItem);
    for (int i = 0; i < 3; ++i) {
        loader.connect("playbackMenu.seekBackward" + std::to_string(i) + "MenuItem", playback->seekBackwardMenuItems[i], backward[i]);
        loader.connect("playbackMenu.seekForward" + std::to_string(i) + "MenuItem", playback->seekForwardMenuItems[i], forward[i]);
    }
    loader.connect("playlistMenu.optionsMenuItem", playlist->optionsMenuItem, playlistOptionsItem);
    loader.connect("playlistMenu.nameMenuItem", playlist->nameMenuItem, playlistName);
    loader.connect("playlistMenu.shuffleMenuItem", playlist->shuffleMenuItem, shuffle);
    loader.connect("playlistMenu.repeatModeMenuItem", playlist->repeatModeMenuItem, repeatItem);
    loader.connect("playlistMenu.repeatOffMenuItem", playlist->repeatOffMenuItem, repeatModes[0]);
    loader.connect("playlistMenu.repeatAllMenuItem", playlist->repeatAllMenuItem, repeatModes[1]);
    loader.connect("playlistMenu.repeatOneMenuItem", playlist->repeatOneMenuItem, repeatModes[2]);
    loader.connect("videoMenu.aspectRatioMenuItem", video->aspectRatioMenuItem, aspectRatioItem);
    loader.connect("videoMenu.selectNextTrackMenuItem", video->selectNextTrackMenuItem, shared(nextVideo));
    loader.connect("videoMenu.selectPreviousTrackMenuItem", video->selectPreviousTrackMenuItem, shared(previousVideo));
    loader.connect("videoMenu.currentSizeMenuItem", video->currentSizeMenuItem, currentSize);
    loader.connect("videoMenu.fullScreenMenuItem", video->fullScreenMenuItem, shared(fullScreen));
    loader.connect("videoMenu.pipMenuItem", video->pipMenuItem, shared(pip));
    loader.connect("videoMenu.desktopBackgroundMenuItem", video->desktopBackgroundMenuItem, shared(desktopBackground));
    loader.connect("videoMenu.halfSizeMenuItem", video->halfSizeMenuItem, shared(halfSize));
    loader.connect("videoMenu.actualSizeMenuItem", video->actualSizeMenuItem, shared(actualSize));
    loader.connect("videoMenu.doubleSizeMenuItem", video->doubleSizeMenuItem, shared(doubleSize));
    loader.connect("videoMenu.userSizeMenuItem", video->userSizeMenuItem, shared(userSize));
    loader.connect("videoMenu.fitToScreenMenuItem", video->fitToScreenMenuItem, shared(fitToScreen));
    loader.connect("videoMenu.videoEQMenuItem", video->videoEQMenuItem, videoEQItem);
    loader.connect("videoMenu.hdrToneMappingMenu", [video = video, item = hdrItem] { video->setHDRToneMappingMenu(item); });
    loader.connect("videoMenu.rendererMenuItem", video->rendererMenuItem, rendererItem);
    loader.connect("videoMenu.coreVideoRendererMenuItem", video->coreVideoRendererMenuItem, shared(coreVideoRenderer));
    loader.connect("videoMenu.avFoundationRendererMenuItem", video->avFoundationRendererMenuItem,
                   shared(avFoundationRenderer));
    loader.connect("subtitleMenu.speechVolumeMenuItem", subtitle->speechVolumeMenuItem, speechVolumeItem);
    loader.connect("subtitleMenu.speechSpeedMenuItem", subtitle->speechSpeedMenuItem, speechSpeedItem);
    loader.connect("subtitleMenu.syncMenuItem", subtitle->syncMenuItem, subtitleSyncItem);
    loader.connect("subtitleMenu.styleMenuItem", subtitle->styleMenuItem, styleItem);
    loader.connect("videoMenu.fillScreen0MenuItem", video->fillScreen0MenuItem, shared(fillScreen0));
    loader.connect("videoMenu.fillScreen1MenuItem", video->fillScreen1MenuItem, shared(fillScreen1));
    loader.connect("subtitleMenu.selectNextTrackMenuItem", subtitle->selectNextTrackMenuItem, shared(nextSubtitle));
    loader.connect("subtitleMenu.selectPreviousTrackMenuItem", subtitle->selectPreviousTrackMenuItem, shared(previousSubtitle));
    loader.connect("subtitleMenu.letterBoxMenuItem", subtitle->letterBoxMenuItem, letterBoxItem);
    loader.connect("subtitleMenu.osdTypeMenuItem", subtitle->osdTypeMenuItem, osdTypeItem);
    (void)eqMenu;
    (void)deviceMenu;
    // The application's saved-playlists submenu, filled at once from the list read so far: until the folder is read
    // it says there are none (and keeps saying so when there is no folder yet), with the manage window one click
    // away.
    if (auto application = loader.ownerAs<ApplicationServices>()) {
        application->setPlaylistsMenu(playlists);
        application->playlistsDidChange();
    }
}

const std::vector<std::string>& mainMenuOutlets() {
    static const std::vector<std::string> outlets{
        "appMenu", "fileMenu", "windowsMenu", "playlistsMenu", "mediaMenu", "videoMenu", "audioMenu", "subtitleMenu",
        "playbackMenu", "playlistMenu", "releaseNotesItem", "checkUpdateItem", "openURLItem", "openServerItem",
        "pipItem", "safariExtensionItem", "chromeExtensionItem", "importPreferencesItem",
        "audioMenu.selectNextTrackMenuItem", "audioMenu.selectPreviousTrackMenuItem", "audioMenu.audioEQMenuItem",
        "audioMenu.syncMenuItem", "audioMenu.deviceMenuItem", "audioMenu.volumeMenuItem", "audioMenu.muteMenuItem",
        "playbackMenu.playItem", "subtitleMenu.selectNextTrackMenuItem", "subtitleMenu.selectPreviousTrackMenuItem",
        "subtitleMenu.letterBoxMenuItem", "subtitleMenu.osdTypeMenuItem", "videoMenu.fillScreen0MenuItem", "videoMenu.aspectRatioMenuItem", "playlistMenu.optionsMenuItem", "playlistMenu.nameMenuItem", "playlistMenu.shuffleMenuItem",
        "playlistMenu.repeatModeMenuItem", "playlistMenu.repeatOffMenuItem", "playlistMenu.repeatAllMenuItem",
        "playlistMenu.repeatOneMenuItem",
        "videoMenu.fillScreen1MenuItem", "videoMenu.videoEQMenuItem", "playbackMenu.playTimeMenuItem", "playbackMenu.chaptersMenuItem",
        "playbackMenu.bookmarksMenuItem", "playbackMenu.rangeRepeatMenuItem", "playbackMenu.playSpeedMenuItem",
        "playbackMenu.seekBackward0MenuItem", "playbackMenu.seekBackward1MenuItem", "playbackMenu.seekBackward2MenuItem",
        "playbackMenu.seekForward0MenuItem", "playbackMenu.seekForward1MenuItem", "playbackMenu.seekForward2MenuItem",
        "videoMenu.selectNextTrackMenuItem", "videoMenu.selectPreviousTrackMenuItem", "videoMenu.currentSizeMenuItem",
        "videoMenu.fullScreenMenuItem", "videoMenu.pipMenuItem", "videoMenu.desktopBackgroundMenuItem",
        "videoMenu.halfSizeMenuItem", "videoMenu.actualSizeMenuItem", "videoMenu.doubleSizeMenuItem",
        "videoMenu.userSizeMenuItem", "videoMenu.fitToScreenMenuItem", "videoMenu.videoEQMenuItem",
        "videoMenu.hdrToneMappingMenu", "videoMenu.rendererMenuItem", "videoMenu.coreVideoRendererMenuItem",
        "videoMenu.avFoundationRendererMenuItem", "subtitleMenu.speechVolumeMenuItem",
        "subtitleMenu.speechSpeedMenuItem", "subtitleMenu.syncMenuItem", "subtitleMenu.styleMenuItem"};
    return outlets;
}

}  // namespace

void MainMenu::registerInterfaceBuilder() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerMenuArtwork();
        platform::InterfaceBuilder::registerBuilder("MainMenu", mainMenuOutlets(), buildMainMenu);
    });
}

std::shared_ptr<MainMenu> MainMenu::load(const std::shared_ptr<platform::Application>& application) {
    registerInterfaceBuilder();
    auto result = platform::InterfaceBuilder::load("MainMenu", application);
    std::shared_ptr<MainMenu> menu;
    for (auto& object : result.topLevelObjects)
        if (auto m = std::dynamic_pointer_cast<MainMenu>(object)) menu = m;
    if (menu && application) application->setMainMenu(menu);
    return menu;
}

}  // namespace tavren
