// The player window's commands: the actions it answers and the validation of their menu items.
#include "application/foundation/AppKitExtensions.h"
#include "application/window/PlayerWindowImpl.h"

#include <cmath>
#include <cstdio>

#include "application/window/PlayerWindowImplInternal.h"
#include "application/foundation/ApplicationServices.h"
#include "application/document/Document.h"
#include "application/foundation/Localization.h"
#include "application/foundation/VideoFilters.h"
#include "application/player/Player.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/Menu.h"

using namespace platform;

namespace tavren {
using namespace playerwindowimpl;

namespace {

// Ties selector names to the window's actions and decides whether the items that send them are
// enabled. registerActions fills the platform window's action table; validateUserInterfaceItem
// asks in turn its own cases, the video items, the subtitle items and the panel toggles, and
// leaves the rest to the platform. The two validators in between return no value for an action
// that is not theirs, which passes the question on. Validation also updates check marks and a
// title on the menu items. Both halves match by selector text, so a name must be spelled alike in
// each.
bool isModifierMatch(const Event* event, uint64_t mask) {
    if (!event) return false;
    // The match is exact among the four modifiers: with the Option mask, Option alone passes and
    // Option with Shift fails. Other flags, such as Caps Lock, are masked out first and do not
    // matter.
    return (event->modifierFlags & ModifierFlags::deviceIndependentFlagsMask &
            (ModifierFlags::shift | ModifierFlags::control | ModifierFlags::option | ModifierFlags::command)) == mask;
}


}  // namespace

bool PlayerPlatformWindow::validateUserInterfaceItem(const UserInterfaceItem& item) {
    // The owner is held weakly, so a platform window that outlives it falls back to the platform's
    // answer.
    auto owner = owner_.lock();
    if (!owner) return Window::validateUserInterfaceItem(item);
    const std::string& action = item.action();
    if (action == "toggleFullScreen:") return owner->canToggleFullScreen();
    if (action == "togglePIP:") return owner->canEnterPIP();
    if (action == "toggleDesktopBackground:") return false;
    if (action == "toggleTopmost:") {
        // Validation is also when the check mark is brought up to date. The item arrives const, so
        // a menu item is written through a cast; any other kind of item just gets the answer.
        if (auto menuItem = dynamic_cast<const MenuItem*>(&item))
            const_cast<MenuItem*>(menuItem)->setState(owner->isTopmost() ? 1 : 0);
        return true;
    }
    if (action == "saveScreenshot:" || action == "copy:") {
        auto d = owner->document();
        return d && d->mediaState() == Document::MediaState::readyToPlay;
    }
    // A value ends the search even when it is false; only an empty optional lets the next check
    // run.
    if (auto answer = owner->validateVideoItem(item)) return *answer;
    if (auto answer = owner->validateSubtitleDisplayItem(item)) return *answer;
    for (auto [selector, tab] : {std::pair{"toggleMediaPanel:", ControlPanelTab::media},
                                 std::pair{"toggleVideoPanel:", ControlPanelTab::video},
                                 std::pair{"toggleAudioPanel:", ControlPanelTab::audio},
                                 std::pair{"toggleSubtitlePanel:", ControlPanelTab::subtitle},
                                 std::pair{"togglePlaylistPanel:", ControlPanelTab::playlist}}) {
        if (action != selector) continue;
        auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(owner->playerView());
        auto view = bridge ? bridge->playerView() : nullptr;
        // The panel items stay enabled, and the mark follows the panel kind shown now. Without a
        // player view the mark is cleared.
        if (auto menuItem = dynamic_cast<const MenuItem*>(&item))
            const_cast<MenuItem*>(menuItem)->setState(view && view->shownPanelKind() == tab ? 1 : 0);
        return true;
    }
    return Window::validateUserInterfaceItem(item);
}

std::optional<bool> PlayerWindowImpl::validateSubtitleDisplayItem(const UserInterfaceItem& item) const {
    const std::string& a = item.action();
    if (a != "toggleSubtitleDisplay:" && a != "changeOSDType:" && a != "toggleSubtitleHidden:") return std::nullopt;
    auto d = document();
    // The tests run left to right: the player is asked for its media only once there is a document
    // that is ready to play.
    const bool ready = d && d->mediaState() == Document::MediaState::readyToPlay && d->player()->media();
    const auto all = ready ? enabledSubtitleTracks() : std::vector<std::shared_ptr<Track>>{};
    // When nothing is ready the list is empty, so this is false and needs no further guard.
    const bool anyShown = std::any_of(all.begin(), all.end(), [&](const auto& t) { return isDisplayedHere(t); });
    // One enabled track is enough here, shown or not, because the command can also turn the
    // display on. The other two actions need a track that is shown in this window.
    if (a == "toggleSubtitleDisplay:") return ready && !all.empty();
    if (a == "changeOSDType:") return ready && anyShown;
    auto layer = playerLayer();
    // With no ready media or no layer this is false, and the title goes back to "Hide Subtitles".
    const bool hidden = ready && layer && layer->subtitle()->isHidden();
    if (auto menuItem = dynamic_cast<const MenuItem*>(&item))
        const_cast<MenuItem*>(menuItem)->setTitle(
            localized(hidden ? "Subtitle > Show Subtitles" : "Subtitle > Hide Subtitles", "MainMenu"));
    return ready && anyShown;
}

std::optional<bool> PlayerWindowImpl::validateVideoItem(const UserInterfaceItem& item) const {
    const std::string& a = item.action();
    auto d = document();
    if (d) {
        // This runs before the action's name is looked at, so while AirPlay is active it answers
        // for whatever action gets this far. The hook may be unset, hence the test before the
        // call.
        auto hooks = documentHooks();
        if (hooks.isAirPlayActive && hooks.isAirPlayActive(*d)) return false;
    }
    auto layer = playerLayer();
    const bool hasVideo = videoTrack() != nullptr;
    // Actions whose one condition is a video track. An action that also depends on zoom, layout or
    // filters belongs in the tests below, since a match here returns at once.
    static const char* const needVideo[] = {
        "sizeToHalfSize:", "sizeToActualSize:", "sizeToDoubleSize:", "sizeToUserSize:", "fitToScreen:",
        "changeAspectRatio:", "rotateLeft:", "rotateRight:", "flipHorizontal:", "flipVertical:", "revertTransform:",
        "toggleVideoEQPreset:", "toggleFilter:", "removeAllFilters:"};
    for (const char* s : needVideo)
        if (a == s) return hasVideo;
    // Without a layer the values are those of an unzoomed, aspect-fit picture, so the tests below
    // need no null check of their own for them.
    const double zoomRatio = layer ? layer->video()->zoomRatio() : 1;
    const auto layout = layer ? layer->video()->layoutType() : VideoLayoutType::aspectFit;
    if (a == "increaseSize:" || a == "zoomIn:") return hasVideo && zoomRatio < wg::kMaxRelativeSize;
    // Shared by the zoom-out item and by the decrease-size item outside the windowed state, so the
    // two agree there.
    auto zoomOutAllowed = [&] { return hasVideo && (zoomRatio > wg::kMinRelativeSize || layout != VideoLayoutType::resizeFill); };
    if (a == "decreaseSize:") {
        if (!hasVideo) return false;
        if (!isWindowed()) return zoomOutAllowed();
        Size dsz = displaySize();
        Rect current = window_->frame();
        // Windowed, shrinking is allowed while the window is larger than the frame for a quarter
        // of the display size. For a 1920 × 1080 picture the content asked for is 480 × 270, and
        // the window must be both wider and taller than the resulting frame.
        Rect quarter = frameForContentSize({dsz.width * 0.25, dsz.height * 0.25}, current);
        return quarter.width() < current.width() && quarter.height() < current.height();
    }
    if (a == "zoomOut:") return zoomOutAllowed();
    // Moving or leaving the zoom needs the zoom layout and a picture that reaches past its bounds;
    // the layer is tested first because the last test uses it.
    if (a == "moveZoomLeft:" || a == "moveZoomRight:" || a == "moveZoomUp:" || a == "moveZoomDown:" ||
        a == "quitZoom:")
        return layer && layout == VideoLayoutType::zoom && layer->video()->isZoomedBeyondBounds();
    // Filling applies in full screen or at the desktop level, the two states that do not count as
    // windowed.
    if (a == "toggleFillScreen:") return hasVideo && !isWindowed();
    // Updating needs a preset applied earlier and a current equaliser with another id: with preset
    // 7 applied and id 7 still current, there is nothing to write back. The optional is tested
    // before it is read.
    if (a == "updateVideoEQ:") return hasVideo && lastAppliedVideoEQId_ && videoEQ_.id != *lastAppliedVideoEQId_;
    if (a == "addVideoEQPreset:") return hasVideo && !videoEQ_.filters.empty();
    if (a == "hdrToneMappingAction:") return canToneMapHDR();
    return std::nullopt;
}

// ---- Actions -------------------------------------------------------------------------------------------------------

void PlayerWindowImpl::registerActions() {
    // The platform window keeps these actions and this object keeps the window, so a strong
    // pointer here would be a cycle that never frees either. The object must already be held by a
    // shared pointer, or the weak one stays empty and each action does nothing; a constructor is
    // therefore too early to call this.
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(weak_from_this().lock());
    auto add = [&](const char* selector, std::function<void(PlayerWindowImpl&, Object*)> body) {
        window_->addAction(selector, [weak, body](Object* sender) {
            // Locking keeps the window's object alive until the body returns, even if the action
            // drops the last other owner.
            if (auto self = weak.lock()) body(*self, sender);
        });
    };
    add("toggleTopmost:", [](PlayerWindowImpl& w, Object*) {
        w.setTopmost(!w.isTopmost());
        // The state is read again after the switch, so the message tells what the window really
        // became.
        w.showMessage(localized("QQr-Rv-oZq.title", "MainMenu"), localized(w.isTopmost() ? "State > On" : "State > Off"));
    });
    add("togglePIP:", [](PlayerWindowImpl& w, Object*) { w.togglePIP(); });
    add("toggleDesktopBackground:", [](PlayerWindowImpl&, Object*) {});
    // For commands with a fixed title: the message is shown first, then the size changes. The key
    // is kept as a bare pointer, so it must be a string literal or something that lives as long.
    auto sized = [&](const char* selector, const char* key, std::function<void(PlayerWindowImpl&)> then) {
        add(selector, [key, then](PlayerWindowImpl& w, Object*) {
            w.showMessage(localized(key, "MainMenu"));
            then(w);
        });
    };
    sized("sizeToHalfSize:", "yg4-IU-neA.title", [](PlayerWindowImpl& w) { w.sizeToRatio(0.5); });
    sized("sizeToActualSize:", "4yg-7s-B1O.title", [](PlayerWindowImpl& w) { w.sizeToRatio(1); });
    sized("sizeToDoubleSize:", "ctp-tB-bNT.title", [](PlayerWindowImpl& w) { w.sizeToRatio(2); });
    sized("fitToScreen:", "m56-HS-kgn.title", [](PlayerWindowImpl& w) { w.sizeToFitScreen(); });
    add("sizeToUserSize:", [](PlayerWindowImpl& w, Object*) {
        w.showMessage(localized("UY5-Y6-a1c.title", "MainMenu"), std::to_string(windowInteger(Key::userVideoSize)), true);
        w.sizeToUserVideoSize();
    });
    // The ratio is worked out once and used for both the message and the resize, so the two cannot
    // disagree.
    auto stepped = [](PlayerWindowImpl& w, double step) {
        double r = w.steppedRatio(step);
        char info[32];
        // The percentage is cut, not rounded: a ratio of 1.058 shows 105%. An int with its sign
        // and the percent mark fits easily in 32 characters.
        std::snprintf(info, sizeof info, "%.d%%", static_cast<int>(std::trunc(100 * r)));
        w.showMessage(localized("State > Video Size"), info, true);
        w.resizeOrZoom(r);
    };
    add("increaseSize:", [stepped](PlayerWindowImpl& w, Object*) { stepped(w, 0.05); });
    add("decreaseSize:", [stepped](PlayerWindowImpl& w, Object*) { stepped(w, -0.05); });
    add("zoomIn:", [](PlayerWindowImpl& w, Object*) { w.zoomStep(0.05); });
    add("zoomOut:", [](PlayerWindowImpl& w, Object*) { w.zoomStep(-0.05); });
    add("quitZoom:", [](PlayerWindowImpl& w, Object*) { w.quitZoom(); });
    // The moves are unit steps by direction, with positive x to the right and positive y upward.
    add("moveZoomLeft:", [](PlayerWindowImpl& w, Object*) { w.moveZoom(-1, 0); });
    add("moveZoomRight:", [](PlayerWindowImpl& w, Object*) { w.moveZoom(1, 0); });
    add("moveZoomUp:", [](PlayerWindowImpl& w, Object*) { w.moveZoom(0, 1); });
    add("moveZoomDown:", [](PlayerWindowImpl& w, Object*) { w.moveZoom(0, -1); });
    add("rotateLeft:", [](PlayerWindowImpl& w, Object*) { w.rotate(true); });
    add("rotateRight:", [](PlayerWindowImpl& w, Object*) { w.rotate(false); });
    add("flipHorizontal:", [](PlayerWindowImpl& w, Object*) { w.flip(true); });
    add("flipVertical:", [](PlayerWindowImpl& w, Object*) { w.flip(false); });
    add("revertTransform:", [](PlayerWindowImpl& w, Object*) { w.revertTransform(); });
    add("changeAspectRatio:", [](PlayerWindowImpl& w, Object* sender) {
        // A menu item's tag, a pop-up button's selected tag; any other sender changes nothing.
        if (auto popUp = dynamic_cast<const PopUpButton*>(sender)) w.changeAspectRatio(popUp->selectedTag());
        else if (auto item = dynamic_cast<const MenuItem*>(sender)) w.changeAspectRatio(item->tag());
    });
    add("toggleFillScreen:", [](PlayerWindowImpl& w, Object* sender) {
        // The video menu's two items are both plain items here: the second (tag 1) is the other filling type,
        // whichever way it was chosen. Sent from elsewhere, a held Option key asks for the other type.
        if (auto item = dynamic_cast<const MenuItem*>(sender); item && item->action() == "toggleFillScreen:") {
            // The item's own tag decides and the keyboard is not consulted, so a held Option key
            // cannot reverse the choice made in the menu.
            w.toggleFillScreen(item->tag() == 1);
            return;
        }
        auto app = ApplicationServices::productApplication();
        const Event* event = app ? app->currentEvent() : nullptr;
        // With no application or no current event the match fails and the ordinary filling type is
        // used.
        w.toggleFillScreen(isModifierMatch(event, ModifierFlags::option));
    });
    add("changeVideoDecodeMode:", [](PlayerWindowImpl& w, Object* sender) {
        // A sender that yields no tag changes nothing; the other actions that take a tag rely on
        // the same guard.
        if (const auto tag = senderTag(sender)) w.changeVideoDecodeMode(*tag);
    });
    add("hdrToneMappingAction:", [](PlayerWindowImpl& w, Object* sender) {
        if (const auto tag = senderTag(sender)) w.changeHDRToneMapping(*tag);
    });
    add("hdrButtonClicked:", [](PlayerWindowImpl& w, Object* sender) { w.hdrButtonClicked(sender); });
    add("rangeRepeatButtonClicked:", [](PlayerWindowImpl& w, Object* sender) { w.rangeRepeatButtonClicked(sender); });
    add("playSpeedButtonClicked:", [](PlayerWindowImpl& w, Object* sender) { w.playSpeedButtonClicked(sender); });
    add("gotoButtonClicked:", [](PlayerWindowImpl& w, Object* sender) { w.gotoButtonClicked(sender); });
    add("remoteFormatButtonClicked:", [](PlayerWindowImpl& w, Object* sender) { w.remoteFormatButtonClicked(sender); });
    add("chooseSubtitleButtonClicked:",
        [](PlayerWindowImpl& w, Object* sender) { w.chooseSubtitleButtonClicked(sender); });
    // This button shares the HDR button's handler, so a change there affects both.
    add("dvButtonClicked:", [](PlayerWindowImpl& w, Object* sender) { w.hdrButtonClicked(sender); });
    add("toggleVideoEQPreset:", [](PlayerWindowImpl& w, Object* sender) {
        if (auto tag = senderTag(sender)) w.toggleVideoEQPreset(*tag);
    });
    add("toggleFilter:", [](PlayerWindowImpl& w, Object* sender) {
        if (auto tag = senderTag(sender)) w.toggleFilter(*tag);
    });
    // The panel's buttons carry the filter's tag.
    add("revertFilter:", [](PlayerWindowImpl& w, Object* sender) {
        auto button = dynamic_cast<Button*>(sender);
        // The name is looked up from the button's tag. A sender that is not a button, or a tag
        // with no filter name, leaves the filters alone.
        if (auto name = button ? videoFilterName(button->tag()) : std::nullopt) w.revertFilter(*name);
    });
    add("removeFilter:", [](PlayerWindowImpl& w, Object* sender) {
        auto button = dynamic_cast<Button*>(sender);
        if (auto name = button ? videoFilterName(button->tag()) : std::nullopt) w.removeFilter(*name);
    });
    add("removeAllFilters:", [](PlayerWindowImpl& w, Object*) { w.removeAllFilters(); });
    add("toggleSubtitleDisplay:", [](PlayerWindowImpl& w, Object* sender) {
        if (auto tag = senderTag(sender)) w.toggleSubtitleDisplay(*tag);
    });
    add("toggleSubtitleHidden:", [](PlayerWindowImpl& w, Object*) { w.toggleSubtitleHidden(); });
    // The control panels: the panel of the kind closes when it is shown, else it is shown.
    for (auto [selector, tab] : {std::pair{"toggleMediaPanel:", ControlPanelTab::media},
                                 std::pair{"toggleVideoPanel:", ControlPanelTab::video},
                                 std::pair{"toggleAudioPanel:", ControlPanelTab::audio},
                                 std::pair{"toggleSubtitlePanel:", ControlPanelTab::subtitle},
                                 std::pair{"togglePlaylistPanel:", ControlPanelTab::playlist}}) {
        // The tab is copied under its own name because a structured binding cannot be captured
        // directly before C++20, and the action outlives the loop.
        add(selector, [tab = tab](PlayerWindowImpl& w, Object*) {
            auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(w.playerView());
            auto view = bridge ? bridge->playerView() : nullptr;
            if (!view) return;
            if (view->isPanelShown(tab)) {
                view->closePanel();
                return;
            }
            view->showPanel(tab);
            // Opened by a key: the playlist's keys work at once.
            const Event* event = platform::Application::hasShared() ? platform::Application::shared()->currentEvent() : nullptr;
            // Only a key press moves the keyboard focus to the playlist; a panel opened with the
            // mouse leaves the first responder as it was.
            if (tab == ControlPanelTab::playlist && event && event->type == EventType::keyDown)
                if (auto panel = w.playlistPanel())
                    if (auto table = panel->keyResponder()) w.window()->makeFirstResponder(table);
        });
    }
    add("changeLetterBoxLineCount:", [](PlayerWindowImpl& w, Object* sender) {
        auto tag = senderTag(sender);
        // Both the layer and the tag must be present; the tag is passed on as the line count.
        if (auto layer = w.playerLayer(); layer && tag) layer->setLetterBoxLineCount(*tag);
    });
    add("changeOSDType:", [](PlayerWindowImpl& w, Object* sender) {
        auto tag = senderTag(sender);
        // The range is checked before the cast, so a tag such as -1 or 3 is ignored instead of
        // becoming an odd enum value.
        if (tag && *tag >= 0 && *tag <= 2) w.setOSDType(static_cast<PlayerLayer::OSDType>(*tag));
    });
    add("updateVideoEQ:", [](PlayerWindowImpl& w, Object* sender) {
        if (auto tag = senderTag(sender)) w.updateVideoEQPreset(*tag);
    });
    add("addVideoEQPreset:", [](PlayerWindowImpl& w, Object*) { w.addVideoEQPreset(); });
    add("manageVideoEQPresets:", [](PlayerWindowImpl&, Object*) {
        // The presets window is reached through a document hook, and the command does nothing
        // while that hook is unset.
        if (auto show = documentHooks().showVideoEQPresetsManageWindow) show();
    });
    add("saveScreenshot:", [](PlayerWindowImpl& w, Object*) { w.saveScreenshot(); });
    // Copy in a player window means the picture: it puts out a screenshot, and is validated
    // together with saving one.
    add("copy:", [](PlayerWindowImpl& w, Object*) { w.copyScreenshot(); });
}

}  // namespace tavren
