/*
 * Keeps the Video menu in step with the main player window: picture size, full screen, picture in
 * picture, aspect ratio, fill, filters, HDR and renderer. Observers of settings, notifications and
 * the player's video do not touch the items; they mark bits with setNeedsUpdate. refresh then
 * turns one bit into one update method, which reads the window, document and player afresh.
 * Choosing a renderer goes the other way, from an item's tag to the document, and reopens the
 * film. awakeFromNib uses shared_from_this, so the menu must already be held by a shared_ptr when
 * it runs.
 */
#include <cmath>
#include <limits>

#include "application/document/Document.h"
#include "application/document/PlayerWindow.h"
#include "application/engine/input/FFMedia.h"
#include "application/engine/input/FFMovieAsset.h"
#include "application/engine/input/FFTrack.h"
#include "application/engine/playback/FFMoviePlayer.h"
#include "application/engine/playback/FFMovieTrackUser.h"
#include "application/engine/video/FFPlayer.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/foundation/Localization.h"
#include "application/foundation/LocalizedTitles.h"
#include "application/foundation/Settings.h"
#include "application/foundation/ValueExtensions.h"
#include "application/media/EQPresets.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/menus/MainMenu.h"
#include "application/menus/MenuTitles.h"
#include "application/menus/PlayerWindowAccess.h"
#include "application/menus/SharedMenuItems.h"
#include "application/menus/SubMenus.h"
#include "application/menus/TrackItems.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren {

using platform::MenuItem;

namespace {

// Null when there is no window, no outlet, or an outlet that is not a PlayerLayer; the cast covers
// the last two.
std::shared_ptr<PlayerLayer> videoMenuMainLayer() {
    auto window = menusMainPlayerWindow();
    return window ? std::dynamic_pointer_cast<PlayerLayer>(window->playerOutlet()) : nullptr;
}

std::shared_ptr<PlayerWindowAccess> videoMenuMainWindowAccess() {
    return PlayerWindowAccess::of(menusMainPlayerWindow());
}

// The preset the window applied last.
std::optional<int64_t> videoMenuLastAppliedPreset(const PlayerWindow& window) { return window.lastAppliedVideoEQId(); }

// The plain title keeps the two spaces even without a value. An empty value is left out of the
// attributed title, so that its style is not applied to an empty part.
void videoMenuSetValueTitle(MenuItem& item, const std::string& label, const std::string& value,
                            const std::vector<TextStyle>& styles) {
    item.setTitle(label + "  " + value);
    item.setAttributedTitle(value.empty() ? makeAttributedTitle({label + "  "}, styles)
                                          : makeAttributedTitle({label + "  ", value}, styles));
}

}  // namespace

VideoMenu::VideoMenu() : MediaTypeSubMenu(localized("a6x-WO-gWW.title", "MainMenu"), "video", MediaType::video) {
    // The name links this handler to the two renderer items set up in awakeFromNib. The mode comes
    // from the sender's tag, and a sender that is not a menu item is ignored.
    addAction("selectRendererMode:", [this](platform::Object* sender) {
        if (auto* item = dynamic_cast<MenuItem*>(sender)) selectRendererMode(item->tag());
    });
}

VideoMenu::~VideoMenu() {
    // The notification center goes on after this menu, so its observers have to be taken out by
    // hand.
    for (auto& token : notificationTokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// The items are held weakly, so each is locked before use and skipped if it is gone.
void VideoMenu::awakeFromNib() {
    if (auto item = selectNextTrackMenuItem.lock()) item->setTitle(localized("{Shared} > Select Next Track", "MainMenu"));
    if (auto item = selectPreviousTrackMenuItem.lock())
        item->setTitle(localized("{Shared} > Select Previous Track", "MainMenu"));
    if (auto item = aspectRatioMenuItem.lock()) {
        // This submenu is filled once; updateAspectRatioTitles and updateAspectRatioStates later
        // work on these same entries.
        auto submenu = platform::Menu::make(item->title());
        for (auto& entry : makeAspectRatioMenuItems()) submenu->addItem(entry);
        item->setSubmenu(submenu);
        // Comes after the filling, because the shortcuts are put on entries that must already be
        // there.
        MainMenu::applyUserShortcuts(*submenu);
    }
    auto weak = weakSelf();
    // Makes a callback that marks the given bits. The menu owns the tokens that keep these
    // callbacks, so a strong pointer in them would form a cycle and the menu would never be freed.
    auto mark = [weak](uint64_t bits) {
        return [weak, bits] {
            if (auto menu = weak.lock()) menu->setNeedsUpdate(bits);
        };
    };
    auto defaults = platform::UserDefaults::standard();
    settingsObservations_.push_back(
        std::make_unique<ObservationToken>(defaults, "Tavren_usesPixelMatching", mark(UpdateMask::sizes)));
    settingsObservations_.push_back(
        std::make_unique<ObservationToken>(defaults, "Tavren_userVideoSize", mark(UpdateMask::userSize)));
    settingsObservations_.push_back(
        std::make_unique<ObservationToken>(defaults, "Tavren_fillingType", mark(UpdateMask::fillScreen)));
    auto& center = platform::NotificationCenter::defaultCenter();
    // Entering and leaving share one bit, because the update method looks at the window's present
    // state and does not need to know which of the two happened.
    const std::pair<std::string, uint64_t> notifications[] = {
        {platform::Window::didEnterFullScreenNotification, UpdateMask::fullScreen},
        {platform::Window::didExitFullScreenNotification, UpdateMask::fullScreen},
        {"didStartPIPNotification", UpdateMask::pip},
        {"didStopPIPNotification", UpdateMask::pip},
        {PlayerWindowAccess::didEnterDesktopBackgroundNotification, UpdateMask::desktopBackground},
        {PlayerWindowAccess::didExitDesktopBackgroundNotification, UpdateMask::desktopBackground},
        {VideoEQPresetsDidChangeNotification, UpdateMask::videoEQ}};
    for (const auto& [name, bits] : notifications) {
        auto handler = mark(bits);
        // The null object means that a notification from any window counts. A mark from a window
        // that is not the main one costs a refresh but cannot show a wrong state, since the update
        // reads the main window.
        notificationTokens_.push_back(
            center.addObserver(name, nullptr, [handler](const platform::Notification&) { handler(); }));
    }
    // The renderer pair targets this menu (this platform counts as the newest system: the pair is shown).
    if (auto item = rendererMenuItem.lock()) {
        item->setTitle(localized("Video > Renderer"));
        if (auto submenu = item->submenu()) submenu->setTitle(localized("Video > Renderer"));
    }
    // Works only once a shared_ptr owns the menu, which is why it is done here and not in the
    // constructor.
    auto self = std::static_pointer_cast<platform::ActionObject>(shared_from_this());
    if (auto item = coreVideoRendererMenuItem.lock()) {
        item->setTitle(localized("RendererMode.displayLink"));
        item->setTarget(self);
        item->setAction("selectRendererMode:");
        // The tag is the mode's raw value, which selectRendererMode checks and turns back into a
        // mode.
        item->setTag(long(RendererMode::displayLink));
    }
    if (auto item = avFoundationRendererMenuItem.lock()) {
        item->setTitle(localized("RendererMode.synchronizer"));
        item->setTarget(self);
        item->setAction("selectRendererMode:");
        item->setTag(long(RendererMode::synchronizer));
    }
    // Sets the checks now instead of waiting for a first refresh.
    updateRendererItems();
}

// Can be called again: a null item drops the link, and the submenu is emptied before it is filled,
// so entries do not double.
void VideoMenu::setHDRToneMappingMenu(const std::shared_ptr<MenuItem>& item) {
    hdrToneMappingMenu_ = item;
    auto submenu = item ? item->submenu() : nullptr;
    if (!submenu) return;
    submenu->removeAllItems();
    for (auto& entry : makeHDRToneMappingMenuItems("hdrToneMappingAction:", true)) submenu->addItem(entry);
    submenu->addItem(MenuItem::separator());
    // The tag is the brightness with a minus sign, -200 for 200 and -500 for 500. That keeps these
    // entries apart from the modes, which have tags 0 and 1, and updateHDRToneMappingItems turns
    // the sign back to compare.
    for (auto [key, tag] : {std::pair<const char*, long>{"Brightness Lv.1", -200}, {"Brightness Lv.2", -500}}) {
        auto entry = submenu->addItem(localized(key), "hdrToneMappingAction:", "");
        entry->setKeyEquivalentModifierMask(0);
        entry->setTag(tag);
        entry->setState(0);
    }
}

// Watches the video of the layer that is the main one at this moment. Without a layer nothing is
// watched or marked.
void VideoMenu::startObserving() {
    auto layer = videoMenuMainLayer();
    if (!layer) return;
    auto weak = weakSelf();
    auto observe = [&](const std::string& key, uint64_t bits) {
        // The callback holds the menu weakly, as in awakeFromNib, because the menu owns this token
        // as well.
        playerObservations_.push_back(std::make_unique<ObservationToken>(layer->video(), key, [weak, bits] {
            if (auto menu = weak.lock()) menu->setNeedsUpdate(bits);
        }, true));
    };
    observe("layoutType", UpdateMask::sizes | UpdateMask::fillScreen);
    // A new ratio changes three things: the size line, the value in the ratio item's title and the
    // check in its submenu.
    observe("aspectRatio", UpdateMask::sizes | UpdateMask::aspectRatioTitles | UpdateMask::aspectRatioStates);
    observe("transform", UpdateMask::sizes);
    observe("zoomRatio", UpdateMask::sizes);
    // None of the keys above mark the filters or the renderer, so both are marked once for the new
    // player.
    setNeedsUpdate(UpdateMask::videoEQ | UpdateMask::renderer);
}

void VideoMenu::willRefreshForOpening() {
    // The window's frame and its filter chain change without telling anyone: read them at every opening.
    setNeedsUpdate(UpdateMask::sizes | UpdateMask::videoEQ);
}

// This list and the cases in refresh must name the same bits. A new one has to go into both: a bit
// without a case does nothing.
std::vector<uint64_t> VideoMenu::refreshOrder() const {
    return {UpdateMask::tracks,           UpdateMask::sizes,    UpdateMask::fullScreen,
            UpdateMask::pip,              UpdateMask::hdrToneMapping, UpdateMask::desktopBackground,
            UpdateMask::userSize,         UpdateMask::aspectRatioTitles, UpdateMask::aspectRatioStates,
            UpdateMask::fillScreen,       UpdateMask::videoEQ,  UpdateMask::renderer};
}

// Expects a single bit. Two bits joined together match no case and would update nothing.
void VideoMenu::refresh(uint64_t bit) {
    switch (bit) {
    case UpdateMask::tracks: updateTrackItems(); break;
    case UpdateMask::sizes: updateSizeItems(); break;
    case UpdateMask::fullScreen: updateFullScreenItem(); break;
    case UpdateMask::pip: updatePIPItem(); break;
    case UpdateMask::hdrToneMapping: updateHDRToneMappingItems(); break;
    case UpdateMask::desktopBackground: updateDesktopBackgroundItem(); break;
    case UpdateMask::userSize: updateUserSizeItem(); break;
    case UpdateMask::aspectRatioTitles: updateAspectRatioTitles(); break;
    case UpdateMask::aspectRatioStates: updateAspectRatioStates(); break;
    case UpdateMask::fillScreen: updateFillScreenItems(); break;
    case UpdateMask::videoEQ: updateVideoEQItem(); break;
    case UpdateMask::renderer: updateRendererItems(); break;
    default: break;
    }
}

void VideoMenu::updateSizeItems() {
    auto item = currentSizeMenuItem.lock();
    // These defaults stay when no media is open: the N/A text, no note and no size checked.
    std::string text = localized("State > N/A"), note;
    std::array<bool, 5> states{};
    auto window = menusMainPlayerWindow();
    auto access = PlayerWindowAccess::of(window);
    // The window is read only after access was found, which relies on there being no access
    // without a window.
    auto document = access ? window->document() : nullptr;
    if (document && document->player() && document->player()->media()) {
        auto info = access->videoSizeDescription();
        text = info.text;
        note = info.note;
        states = info.states;
    }
    if (item) {
        item->setTitle(text + "  " + note);
        // An empty note is left out as a part, so its style is not applied to nothing.
        auto title = note.empty() ? makeAttributedTitle({text + "  "}, MainMenu::menuDigitTextStyles())
                                  : makeAttributedTitle({text + "  ", note}, MainMenu::menuDigitTextStyles());
        // The size line stands centred over the size items below it.
        platform::ParagraphStyle centred;
        centred.alignment = platform::TextAlignment::center;
        title.addAttribute(platform::TextAttribute::paragraphStyle, platform::AttributeValue(centred), title.fullRange());
        item->setAttributedTitle(title);
    }
    // The order must be that of info.states: half, actual, double, user size, fit to screen.
    // Swapping two would check the wrong item.
    const std::weak_ptr<MenuItem>* items[] = {&halfSizeMenuItem, &actualSizeMenuItem, &doubleSizeMenuItem,
                                              &userSizeMenuItem, &fitToScreenMenuItem};
    for (size_t i = 0; i < 5; ++i)
        if (auto entry = items[i]->lock()) entry->setState(states[i] ? 1 : 0);
}

void VideoMenu::updateFullScreenItem() {
    auto item = fullScreenMenuItem.lock();
    if (!item) return;
    auto window = menusMainPlayerWindow();
    auto platformWindow = window ? window->window() : nullptr;
    const bool inFullScreen = platformWindow && platformWindow->isFullScreen();
    // The title names what a click will do, so a window in full screen shows the exit text. No
    // window counts as not in full screen.
    item->setTitle(localized(inFullScreen ? "Video > Exit Full Screen" : "Video > Enter Full Screen", "MainMenu"));
}

void VideoMenu::updatePIPItem() {
    auto item = pipMenuItem.lock();
    if (!item) return;
    auto access = videoMenuMainWindowAccess();
    // Without a main window the item is disabled.
    item->setEnabled(access && access->canEnterPictureInPicture());
}

void VideoMenu::updateHDRToneMappingItems() {
    auto item = hdrToneMappingMenu_.lock();
    auto submenu = item ? item->submenu() : nullptr;
    if (!submenu) return;
    // The mode is known only for an HDR main video track played by the FFmpeg back end.
    std::optional<HDRToneMapping> mode;
    // Used when the player gives no finite level, so the -200 entry is then the one checked in
    // bt709 mode.
    double brightness = 200;
    auto window = menusMainPlayerWindow();
    auto document = window ? window->document() : nullptr;
    auto player = document ? document->player() : nullptr;
    auto media = player ? player->media() : nullptr;
    auto ffMedia = media ? std::dynamic_pointer_cast<FFMedia>(media->impl()) : nullptr;
    auto mainTrack = ffMedia && ffMedia->asset() ? ffMedia->asset()->mainVideoTrack() : nullptr;
    auto ffPlayer = player ? std::dynamic_pointer_cast<FFPlayer>(player->impl()) : nullptr;
    // The casts above give null for another back end, so this one test covers the whole chain; if
    // a link is missing, mode stays empty.
    if (mainTrack && mainTrack->isHDR() && ffPlayer && ffPlayer->player() && ffPlayer->player()->video) {
        mode = ffPlayer->player()->video->hdrToneMapping();
        if (auto level = player->hdrBrightnessLevel(); level && std::isfinite(*level)) brightness = *level;
    }
    // An empty mode equals no value, so with no HDR film no entry is checked and the brightness
    // entries are hidden.
    const bool showsBrightness = mode == HDRToneMapping::bt709;
    for (auto& entry : submenu->items()) {
        if (entry->isSeparatorItem()) continue;
        const long tag = entry->tag();
        bool on = false;
        if (tag == 0) {
            on = mode == HDRToneMapping::bypass;
        } else if (tag == 1) {
            on = mode == HDRToneMapping::bt709;
        } else {
            // Tags other than 0 and 1 are brightness entries, which show in bt709 mode alone. With
            // a level of 500, tag -500 gives 500 and is checked while -200 is not; a level of 300
            // would check neither.
            entry->setHidden(!showsBrightness);
            on = showsBrightness && double(-tag) == brightness;
        }
        entry->setState(on ? 1 : 0);
    }
}

void VideoMenu::updateDesktopBackgroundItem() {
    auto item = desktopBackgroundMenuItem.lock();
    if (!item) return;
    auto window = menusMainPlayerWindow();
    auto platformWindow = window ? window->window() : nullptr;
    // The state is read from the window's level, so no separate flag has to be kept in step.
    const bool atDesktop = platformWindow && platformWindow->level() == platform::WindowLevel::desktop;
    item->setTitle(localized(atDesktop ? "Video > Exit Desktop Background" : "Video > Enter Desktop Background",
                             "MainMenu"));
}

void VideoMenu::updateUserSizeItem() {
    auto item = userSizeMenuItem.lock();
    if (!item) return;
    std::string value;
    auto layer = videoMenuMainLayer();
    // The stored size is shown only while a video track is there; otherwise the item has its label
    // alone.
    if (layer && layer->video()->track())
        value = std::to_string(platform::UserDefaults::standard()->integer("Tavren_userVideoSize"));
    videoMenuSetValueTitle(*item, localized("UY5-Y6-a1c.title", "MainMenu"), value, MainMenu::menuBoxedTextStyles());
}

void VideoMenu::updateAspectRatioTitles() {
    auto item = aspectRatioMenuItem.lock();
    if (!item) return;
    auto layer = videoMenuMainLayer();
    auto track = layer ? layer->video()->track() : nullptr;
    // The tavren:: is needed because the method of the same name hides the free function. It is
    // called even with a null track, so the entries are updated when the video goes away.
    if (auto submenu = item->submenu()) tavren::updateAspectRatioTitles(*submenu, track, MainMenu::menuStaticTextStyles());
    std::string value;
    bool emboxed = false;
    if (track) {
        // A track can only have come from a layer, so the layer needs no test of its own here.
        const double ratio = layer->video()->aspectRatio();
        // A ratio that is not a positive finite number shows no value (it cannot be rounded).
        if (auto text = ratioText(ratio)) {
            value = *text;
            // Both ratios are rounded first, so a tiny difference does not count as a change:
            // 1.7778 and 1.78 both become 1.78 and the value stays boxed, while 2.35 is emboxed.
            emboxed = roundedToHundredths(ratio) != roundedToHundredths(sizeRatio(track->impl()->naturalSize()));
        }
    }
    videoMenuSetValueTitle(*item, localized("hpf-er-IjJ.title", "MainMenu"), value,
                           emboxed ? MainMenu::menuEmboxedTextStyles() : MainMenu::menuBoxedTextStyles());
}

void VideoMenu::updateAspectRatioStates() {
    auto item = aspectRatioMenuItem.lock();
    if (!item || !item->submenu()) return;
    auto layer = videoMenuMainLayer();
    auto track = layer ? layer->video()->track() : nullptr;
    // NaN stands for no ratio: it compares equal to no number, so it cannot match an entry by
    // value.
    const double ratio = layer ? layer->video()->aspectRatio() : std::numeric_limits<double>::quiet_NaN();
    tavren::updateAspectRatioStates(*item->submenu(), track, ratio);
}

// The two items share one label and trade places, the fill in use coming first. Both must exist,
// because what one shows depends on the other.
void VideoMenu::updateFillScreenItems() {
    auto first = fillScreen0MenuItem.lock();
    auto second = fillScreen1MenuItem.lock();
    if (!first || !second) return;
    const std::string label = localized("DId-jR-I3o.title", "MainMenu");
    auto layer = videoMenuMainLayer();
    // Without a type the item shows the bare label, with no name and no On or Off.
    auto show = [&](MenuItem& item, std::optional<FillingType> type, bool on, long tag) {
        const std::string name = type ? " (" + localized(titleKey(*type)) + ")" : "";
        const std::string value = type ? localized(on ? "State > On" : "State > Off") : "";
        videoMenuSetValueTitle(item, label + name, value,
                               on ? MainMenu::menuEmboxedTextStyles() : MainMenu::menuBoxedTextStyles());
        item.setState(on ? 1 : 0);
        item.setTag(tag);
    };
    // With no video both items are off but keep the tags 0 and 1, so they can still be told apart.
    if (!layer || !layer->video()->track()) {
        show(*first, std::nullopt, false, 0);
        show(*second, std::nullopt, false, 1);
        return;
    }
    const auto preferred = defaults::enumValue<FillingType>(*platform::UserDefaults::standard(), defaults::Key::fillingType);
    // The other type is whichever of crop and stretch is not preferred.
    const auto other = preferred == FillingType::crop ? FillingType::stretch : FillingType::crop;
    FillingType firstType = preferred, secondType = other;
    bool firstOn = false;
    // A fill in use goes first whatever the preference. With crop preferred and resizeFill active,
    // the first item is stretch, on, with tag 1, and the second is crop, off, with tag 0. Other
    // layouts leave the preferred type first and both off.
    switch (layer->video()->layoutType()) {
    case VideoLayoutType::resizeFill:
        firstType = FillingType::stretch;
        secondType = FillingType::crop;
        firstOn = true;
        break;
    case VideoLayoutType::aspectFill:
        firstType = FillingType::crop;
        secondType = FillingType::stretch;
        firstOn = true;
        break;
    default: break;
    }
    // The tag tells preferred (0) from other (1), not first from second, so it follows the type
    // when the two trade places.
    show(*first, firstType, firstOn, firstType == preferred ? 0 : 1);
    show(*second, secondType, false, secondType == preferred ? 0 : 1);
}

void VideoMenu::updateVideoEQItem() {
    auto item = videoEQMenuItem.lock();
    if (!item) return;
    auto window = menusMainPlayerWindow();
    auto access = PlayerWindowAccess::of(window);
    std::string value;
    bool emboxed = false;
    if (access) {
        const VideoEQ& eq = access->shownVideoEQ();
        // An id from 1 up shows the name. Otherwise the filters that are on are counted: three
        // with one off give a count of 2, and if all are off the count is 0 and the value is not
        // emboxed.
        if (eq.id >= 1) {
            value = eq.name;
            emboxed = true;
        } else if (eq.filters.empty()) {
            value = localized("State > None");
        } else {
            int64_t enabled = 0;
            for (const auto& filter : eq.filters)
                if (filter && filter->isEnabled()) ++enabled;
            value = itemCountText(enabled, false);
            emboxed = enabled > 0;
        }
    }
    videoMenuSetValueTitle(*item, localized("Sxi-LV-tlu.title", "MainMenu"), value,
                           emboxed ? MainMenu::menuEmboxedTextStyles() : MainMenu::menuBoxedTextStyles());
    // The submenu is made once and then kept; its entries are thrown away and built again at each
    // update.
    if (!item->submenu()) item->setSubmenu(platform::Menu::make(item->title()));
    auto& submenu = *item->submenu();
    submenu.removeAllItems();
    // A copy of the filter state, held here so that the pointer given to makeVideoFilterMenu stays
    // valid during the call. Without a window that pointer is null.
    std::optional<VideoEQ> current;
    std::optional<int64_t> lastApplied;
    if (access) {
        current = access->shownVideoEQ();
        lastApplied = videoMenuLastAppliedPreset(*window);
    }
    for (auto& entry : makeVideoFilterMenu(current ? &*current : nullptr, lastApplied)) submenu.addItem(entry);
    // The entries are new each time, so the user's shortcuts have to be put on them again.
    MainMenu::applyUserShortcuts(submenu);
}

void VideoMenu::updateRendererItems() {
    auto core = coreVideoRendererMenuItem.lock();
    auto synchronizer = avFoundationRendererMenuItem.lock();
    // Stays empty without a player. An empty mode equals neither value, so both items lose their
    // check.
    std::optional<RendererMode> mode;
    if (auto player = mainPlayer()) mode = player->rendererMode();
    if (core) core->setState(mode == RendererMode::displayLink ? 1 : 0);
    if (synchronizer) synchronizer->setState(mode == RendererMode::synchronizer ? 1 : 0);
}

void VideoMenu::selectRendererMode(long tag) {
    // Tested before the cast, so that a tag that is not one of these two modes cannot become one.
    if (tag != long(RendererMode::displayLink) && tag != long(RendererMode::synchronizer)) return;
    const auto mode = static_cast<RendererMode>(tag);
    auto window = menusMainPlayerWindow();
    auto document = window ? window->document() : nullptr;
    auto player = document ? document->player() : nullptr;
    // The film must be fully open, since the change closes it and opens it again.
    if (!player || !player->media() || document->mediaState() != Document::MediaState::readyToPlay) return;
    // Choosing the mode already in use ends here, which spares a needless reopening.
    if (player->rendererMode() == mode) return;
    // Set before the film is closed and opened, so that the choice is in place when the new
    // opening starts.
    document->setCustomRendererMode(mode);
    document->closeMedia();
    // Opened again as a reopen: the film plays on where it was.
    document->openCurrentItem(Document::MediaOpenType::reopen);
    // Moves the check at the next refresh.
    setNeedsUpdate(UpdateMask::renderer);
}

}  // namespace tavren
