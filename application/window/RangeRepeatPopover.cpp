/*
 * Builds the popover that edits a document's repeat range and keeps its controls in step with that
 * document. The controller creates the buttons in loadView and sends edits out as named actions;
 * results come back through notifications and observations, which refresh the time titles, the
 * subtitle button and the pushpin. Those callbacks hold the controller weakly and move to the main
 * thread when they arrive on another one. Document observers live from setDocument until the next
 * document or destruction, while track and setting observers start when the view loads. The view
 * handles appearance: it splits itself into overlapping hover areas, fades their controls as the
 * pointer comes and goes, and themes its image buttons from the window.
 */
#include "application/window/RangeRepeatPopover.h"

#include "application/document/Document.h"
#include "application/foundation/Localization.h"
#include "application/foundation/ObservationCenter.h"
#include "application/foundation/Settings.h"
#include "application/media/Track.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "platform/appkit/Application.h"
#include "application/foundation/AppKitExtensions.h"
#include "platform/appkit/Animation.h"
#include "platform/appkit/Appearance.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/ImageRegistry.h"
#include "platform/appkit/Window.h"
#include "platform/appkit/TextField.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren {

using namespace platform;
using defaults::Key;

std::shared_ptr<RangeRepeatViewController> RangeRepeatViewController::make() {
    auto controller = std::shared_ptr<RangeRepeatViewController>(new RangeRepeatViewController());
    // The handlers are registered on the controller itself, so capturing it strongly would make it
    // keep itself alive. This also has to happen after the shared_ptr exists, because no weak
    // pointer can be taken before that.
    std::weak_ptr<RangeRepeatViewController> weak = controller;
    controller->addAction("toggleKeepPopoverOnScreen:", [weak](Object*) {
        auto self = weak.lock();
        if (!self) return;
        const std::string name = defaults::storedName(Key::keepsRangeRepeatPopoverOnScreen);
        auto store = UserDefaults::standard();
        // The settings observation brings every open popover, this one included, in line.
        store->set(name, PlistValue(!store->boolValue(name)));
    });
    controller->addAction("closePopover:", [weak](Object*) {
        auto self = weak.lock();
        if (!self) return;
        auto application = Application::shared();
        // Holding Option while closing also resets the range, and does so before the popover goes
        // away. With no current event the popover just closes.
        const Event* event = application ? application->currentEvent() : nullptr;
        if (event && (event->modifierFlags & ModifierFlags::option))
            if (auto d = self->document()) d->perform("resetRepeatRange:", self.get());
        if (auto p = self->popover()) p->close();
    });
    return controller;
}

RangeRepeatViewController::~RangeRepeatViewController() {
    // Observers are keyed by this object's raw address, so they must be gone before the memory can
    // be reused. The setting observer exists only if loadView ran, which observesSetting_ records.
    stopObservingDocument();
    for (const auto& token : trackTokens_) NotificationCenter::defaultCenter().removeObserver(token);
    if (observesSetting_)
        ObservationCenter::shared().removeObserver(ObserverRef(static_cast<const void*>(this)), UserDefaults::standard().get(),
                                                   defaults::storedName(Key::keepsRangeRepeatPopoverOnScreen));
}

void RangeRepeatViewController::setDocument(const std::shared_ptr<Document>& document) {
    // The old observers go first: observeDocument overwrites the token and the player reference,
    // and without those the earlier registrations could no longer be removed. A null document
    // simply leaves nothing observed. Before the view is loaded there is nothing to refresh, as
    // loadView does that itself.
    stopObservingDocument();
    document_ = document;
    if (document) observeDocument(document);
    if (isViewLoaded()) {
        refreshTimes();
        updateSubtitleButtonVisibility();
    }
}

void RangeRepeatViewController::observeDocument(const std::shared_ptr<Document>& document) {
    std::weak_ptr<RangeRepeatViewController> weak = std::static_pointer_cast<RangeRepeatViewController>(weak_from_this().lock());
    // The range and its subtitle flag: from the menu, the keys or this popover, the titles follow at once.
    rangeToken_ = NotificationCenter::defaultCenter().addObserver(
        Document::repeatRangeDidChangeNotification, document, [weak](const Notification&) {
            // The weak pointer is locked when the work runs, not when it is queued, because the
            // controller may be destroyed in between.
            auto refresh = [weak] {
                if (auto self = weak.lock(); self && self->isViewLoaded()) self->refreshTimes();
            };
            if (DispatchQueue::isMainThread()) refresh();
            else DispatchQueue::main()->async(refresh);
        });
    // The media's tracks: another media, or tracks added or taken away.
    auto player = std::static_pointer_cast<Observable>(document->player());
    // Removing the observer later needs the same object that was registered, so the player is
    // remembered here instead of being asked of the document again. The reference is weak and does
    // not prolong the player's life.
    observedPlayer_ = player;
    ObservationCenter::shared().addObserver(
        ObserverRef(static_cast<const void*>(this)),
        [weak](const KVNotification&) {
            auto update = [weak] {
                if (auto self = weak.lock()) self->updateSubtitleButtonVisibility();
            };
            if (DispatchQueue::isMainThread()) update();
            else DispatchQueue::main()->async(update);
        },
        player, "media.tracks");
}

void RangeRepeatViewController::stopObservingDocument() {
    // Clearing the token and the player reference makes a second call do nothing, which matters
    // because both setDocument and the destructor call this. If the player is already gone, its
    // removal is skipped.
    if (rangeToken_) NotificationCenter::defaultCenter().removeObserver(rangeToken_);
    rangeToken_ = {};
    if (auto player = observedPlayer_.lock())
        ObservationCenter::shared().removeObserver(ObserverRef(static_cast<const void*>(this)), player.get(), "media.tracks");
    observedPlayer_.reset();
}

void RangeRepeatViewController::updateSubtitleButtonVisibility() {
    auto button = subtitleButton.lock();
    if (!button) return;
    // The button is offered only while the document has at least one enabled subtitle track;
    // having no document hides it too.
    auto d = document();
    button->setHidden(!d || d->enabledSubtitleTracks().empty());
}

void RangeRepeatViewController::updatePopoverBehavior() {
    // The stored setting is the single source for the popover's behavior, the pin's state and its
    // tint. An applicationDefined popover stays until the application closes it, while a
    // semitransient one can be closed by AppKit when the user interacts with its parent window.
    // Popover and buttons are each tested, since this can run when some of them do not exist.
    const bool pinned = UserDefaults::standard()->boolValue(defaults::storedName(Key::keepsRangeRepeatPopoverOnScreen));
    if (auto p = popover()) p->setBehavior(pinned ? Popover::Behavior::applicationDefined : Popover::Behavior::semitransient);
    if (auto pin = pushpinButton.lock()) pin->setState(pinned ? 1 : 0);
    if (auto v = rangeRepeatView())
        if (auto pin = v->pushpinButton.lock()) {
            pin->isTinted = pinned;
            pin->updateImages();
        }
}

void RangeRepeatViewController::loadView() {
    // Title row on top; below it the begin group, the range group and the end group; the subtitle row at the bottom.
    auto root = std::make_shared<RangeRepeatView>(Rect{0, 0, 360, 108});
    auto self = std::static_pointer_cast<RangeRepeatViewController>(shared_from_this());
    // With ownAction the button targets this controller, where make() registered the handler. The
    // others get no target here, only the action's name.
    auto add = [&](const std::string& title, const char* action, Rect frame, bool ownAction = false) {
        auto button = Button::make(title, action, frame);
        if (ownAction) button->setTarget(self);
        root->addSubview(button);
        return button;
    };
    auto addImage = [&](const std::string& title, const std::string& image, const char* action, Rect frame) {
        auto button = std::make_shared<ImageButton>(frame);
        button->setTitle(title);
        button->setAction(action);
        button->imageName = image;
        button->setBordered(false);
        button->updateImages();
        root->addSubview(button);
        return button;
    };
    auto title = TextField::labelWithString(localized("v9I-WI-W2V.title", "MainMenu"), {8, 84, 184, 17});
    root->addSubview(title);
    root->titleLabel = title;
    auto pin = addImage("\u2299", "topmost_Template", "toggleKeepPopoverOnScreen:", {300, 80, 26, 24});
    // The action is registered on this controller in make(), so the pin is aimed at it directly,
    // like the close button.
    pin->setTarget(self);
    // A push-on, push-off button flips its own state on a click; updatePopoverBehavior then sets
    // it again from the stored setting.
    pin->setButtonType(ButtonType::pushOnPushOff);
    pushpinButton = pin;
    root->pushpinButton = pin;
    add("\u2715", "closePopover:", {330, 80, 26, 24}, true);
    root->resetButton = add(localized("79N-Gt-IzC.title", "MainMenu"), "resetRepeatRange:", {196, 80, 100, 24});
    // The vertical origin is at the bottom: the title row sits at 80, times at 48, single-end
    // steps at 20 and subtitle steps at 0. The dashes are a placeholder that refreshTimes replaces
    // before loadView returns.
    auto begin = add("--:--", "setRepeatRangeBegin:", {8, 48, 100, 26});
    // The button is linked twice: the controller sets its title, and the view measures its frame
    // to size the begin group's hover area. The end button is handled the same way.
    setBeginButton = begin;
    root->setBeginButton = begin;
    root->moveBeginBackwardButton = addImage("\u2190", ImageName::goLeftTemplate, "moveRepeatRangeBeginBackward:", {8, 20, 32, 24});
    root->resetBeginButton = add("\u00d7", "resetRepeatRangeBegin:", {42, 20, 32, 24});
    root->moveBeginForwardButton = addImage("\u2192", ImageName::goRightTemplate, "moveRepeatRangeBeginForward:", {76, 20, 32, 24});
    root->moveBackwardButton = addImage("\u2190", ImageName::goLeftTemplate, "moveRepeatRangeBackward:", {146, 48, 32, 26});
    root->moveForwardButton = addImage("\u2192", ImageName::goRightTemplate, "moveRepeatRangeForward:", {182, 48, 32, 26});
    auto end = add("--:--", "setRepeatRangeEnd:", {252, 48, 100, 26});
    setEndButton = end;
    root->setEndButton = end;
    root->moveEndBackwardButton = addImage("\u2190", ImageName::goLeftTemplate, "moveRepeatRangeEndBackward:", {252, 20, 32, 24});
    root->resetEndButton = add("\u00d7", "resetRepeatRangeEnd:", {286, 20, 32, 24});
    root->moveEndForwardButton = addImage("\u2192", ImageName::goRightTemplate, "moveRepeatRangeEndForward:", {320, 20, 32, 24});
    auto subtitle = addImage(localized("bpH-J9-sWo.title", "MainMenu"), "subtitle_Template", "setRepeatRangeWithSubtitle:",
                             {130, 20, 100, 24});
    subtitleButton = subtitle;
    root->subtitleButton = subtitle;
    root->backwardSubtitleButton = addImage("\u21e4", "seekBackward_Template", "seekToBackwardSubtitle:", {130, 0, 48, 20});
    root->forwardSubtitleButton = addImage("\u21e5", "seekForward_Template", "seekToForwardSubtitle:", {182, 0, 48, 20});
    // Nothing hovered yet: every group starts faded out.
    for (int area = 0; area < RangeRepeatView::areaCount; ++area) root->setAreaHidden(area, true);
    // The view must be set before the refreshes, because refreshTimes reaches it through
    // rangeRepeatView(), which finds only a loaded view. In the reverse order, a range that is
    // already a subtitle's would not be passed on to the view.
    setView(root);
    refreshTimes();
    updateSubtitleButtonVisibility();
    // Tracks switched on or off (on any thread): the subtitle button follows on the main thread.
    std::weak_ptr<RangeRepeatViewController> weak = self;
    // No sender is given, so a track of any document triggers this. That is harmless, as the
    // update looks only at this controller's own document.
    for (const char* name : {Track::didEnableNotification, Track::didDisableNotification})
        trackTokens_.push_back(NotificationCenter::defaultCenter().addObserver(name, nullptr, [weak](const Notification&) {
            auto update = [weak] {
                if (auto controller = weak.lock()) controller->updateSubtitleButtonVisibility();
            };
            if (DispatchQueue::isMainThread()) update();
            else DispatchQueue::main()->async(update);
        }));
    // The pushpin setting: every open popover takes a change made in any of them (or anywhere else) at once.
    ObservationCenter::shared().addObserver(
        ObserverRef(static_cast<const void*>(this)),
        [weak](const KVNotification&) {
            auto update = [weak] {
                if (auto controller = weak.lock()) controller->updatePopoverBehavior();
            };
            if (DispatchQueue::isMainThread()) update();
            else DispatchQueue::main()->async(update);
        },
        UserDefaults::standard(), defaults::storedName(Key::keepsRangeRepeatPopoverOnScreen));
    // Tells the destructor that there is a setting observer to remove.
    observesSetting_ = true;
}

std::shared_ptr<RangeRepeatView> RangeRepeatViewController::rangeRepeatView() const {
    // Asking for the view only if loaded keeps this query from triggering loadView. The result is
    // null before loading, and callers test for it.
    return std::dynamic_pointer_cast<RangeRepeatView>(viewIfLoaded());
}

void RangeRepeatViewController::viewWillAppear() {
    refreshTimes();
    updateSubtitleButtonVisibility();
}

void RangeRepeatViewController::refreshTimes() {
    auto d = document();
    const std::optional<TimeRange> range = d ? d->repeatRange() : std::nullopt;
    // Without a document or a range, both titles show the text of an invalid time.
    std::string begin = Time::invalid().string(), end = begin;
    if (range) {
        // The document's own time format is kept and tenths are added to it, so the range reads
        // like the play time but more finely.
        TimeStringOptions options = d->playTimeStringOptions();
        options.rawValue |= TimeStringOptions::tenths;
        begin = range->start.string(options);
        // The range stores a start and a duration, so the end is computed: a start of 12.5 s with
        // a duration of 4 s shows an end of 16.5 s.
        end = Time(range->start.seconds + range->duration.seconds).string(options);
    }
    if (auto b = setBeginButton.lock()) b->setTitle(begin);
    if (auto b = setEndButton.lock()) b->setTitle(end);
    if (auto b = subtitleButton.lock()) b->setState(d && d->isSubtitleRepeatRange() ? 1 : 0);
    // The view is told only when the flag differs, which spares an animation and an image update
    // on every refresh of the times.
    if (auto v = rangeRepeatView(); v && v->isSubtitleRepeatRange() != (d && d->isSubtitleRepeatRange()))
        v->setSubtitleRepeatRange(d && d->isSubtitleRepeatRange());
}

// --- The view's hover areas and theme ----------------------------------------------------------------------------------

Rect RangeRepeatView::areaRect(int area) const {
    const Rect b = bounds();
    // The three groups share the band under the title row (the view is not flipped: the title row is on top).
    const Rect band{b.origin.x, b.origin.y, b.size.width, std::max(0.0, b.size.height - 24)};
    // A button that is gone counts as an empty rectangle at the origin, so the areas can still be
    // computed.
    auto frameOf = [](const auto& weak) {
        auto view = weak.lock();
        return view ? view->frame() : Rect{};
    };
    // Area 0 is the whole view and the rest lie inside it, so areas overlap and one point can be
    // in several. In the 360 by 108 layout, the point (150, 10) is in areas 0, 2 and 4.
    switch (area) {
        case 0: return b;
        case 1: {
            // From the left edge to the right edge of the begin button. In the initial layout that
            // button spans 8 to 108, giving an area 108 wide and 84 high.
            const Rect begin = frameOf(setBeginButton);
            return {band.origin.x, band.origin.y, begin.origin.x + begin.size.width - band.origin.x, band.size.height};
        }
        case 2: {
            // Spans the two move buttons, from 146 to 182 + 32 = 214 in the initial layout, so it
            // is 68 wide.
            const Rect left = frameOf(moveBackwardButton), right = frameOf(moveForwardButton);
            return {left.origin.x, band.origin.y, right.origin.x + right.size.width - left.origin.x, band.size.height};
        }
        case 3: {
            // From the end button's left edge to the view's right edge, here 252 to 360, mirroring
            // the begin group.
            const Rect end = frameOf(setEndButton);
            return {end.origin.x, band.origin.y, b.origin.x + b.size.width - end.origin.x, band.size.height};
        }
        case 4: {
            // The smallest rectangle around both step buttons, whichever lies further left or
            // lower. Frames at 130 and 182, each 48 by 20, give x 130 to 230 and y 0 to 20.
            const Rect l = frameOf(backwardSubtitleButton), r = frameOf(forwardSubtitleButton);
            const double x0 = std::min(l.origin.x, r.origin.x), y0 = std::min(l.origin.y, r.origin.y);
            const double x1 = std::max(l.origin.x + l.size.width, r.origin.x + r.size.width);
            const double y1 = std::max(l.origin.y + l.size.height, r.origin.y + r.size.height);
            return {x0, y0, x1 - x0, y1 - y0};
        }
        default: return {};
    }
}

std::vector<std::shared_ptr<View>> RangeRepeatView::areaControls(int area) const {
    std::vector<std::shared_ptr<View>> controls;
    auto put = [&](const auto& weak) {
        if (auto view = weak.lock()) controls.push_back(view);
    };
    // Lists what fades with each area. The title, the pin, the close button and the two time
    // buttons appear in no list, so hovering leaves them as they are.
    switch (area) {
        case 0: put(resetButton), put(subtitleButton); break;
        case 1: put(resetBeginButton), put(moveBeginBackwardButton), put(moveBeginForwardButton); break;
        case 2: put(moveBackwardButton), put(moveForwardButton); break;
        case 3: put(resetEndButton), put(moveEndBackwardButton), put(moveEndForwardButton); break;
        case 4: put(backwardSubtitleButton), put(forwardSubtitleButton); break;
        default: break;
    }
    return controls;
}

void RangeRepeatView::setAreaHidden(int area, bool hidden) {
    const auto subtitle = subtitleButton.lock();
    for (const auto& control : areaControls(area)) {
        // The subtitle button stays in sight while the range is a subtitle's.
        const bool keep = area == 0 && control == subtitle && isSubtitleRepeatRange_;
        control->animator().setAlphaValue(hidden && !keep ? 0.0 : 1.0);
        // Fading changes only opacity, so the subtitle step buttons are also hidden outright
        // unless the range is a subtitle's. This depends on the range and not on the hidden
        // argument, so hovering cannot bring them up for an ordinary range.
        if (area == 4) control->setHidden(!isSubtitleRepeatRange_);
    }
}

void RangeRepeatView::setSubtitleRepeatRange(bool on) {
    // The flag is stored first because setAreaHidden reads it at later hover changes. Switching on
    // reveals the subtitle controls at once; switching off only updates the tint here, and the
    // next setAreaHidden calls settle opacity and visibility.
    isSubtitleRepeatRange_ = on;
    auto subtitle = subtitleButton.lock();
    if (on) {
        if (subtitle) subtitle->animator().setAlphaValue(1.0);
        // Only the hidden flag is lifted; their opacity stays as the last hover change left it.
        for (const auto& step : {backwardSubtitleButton.lock(), forwardSubtitleButton.lock()})
            if (step) step->setHidden(false);
    }
    if (subtitle) {
        subtitle->isTinted = on;
        subtitle->updateImages();
    }
}

std::vector<std::shared_ptr<ImageButton>> RangeRepeatView::themedButtons() const {
    std::vector<std::shared_ptr<ImageButton>> buttons;
    for (const auto* weak : {&subtitleButton, &backwardSubtitleButton, &forwardSubtitleButton, &moveBeginBackwardButton,
                             &moveBeginForwardButton, &moveBackwardButton, &moveForwardButton, &moveEndBackwardButton,
                             &moveEndForwardButton})
        if (auto button = weak->lock()) buttons.push_back(button);
    return buttons;
}

void RangeRepeatView::updateTheme() {
    // Without a window there is no appearance to follow yet. viewDidMoveToWindow calls this again
    // once the view is in one.
    auto w = window();
    if (!w) return;
    // The window's appearance decides (dark for the dark names); a window without one follows the system.
    auto appearance = w->effectiveAppearance();
    const Theme theme = appearance ? (appearance->isDark() ? Theme::dark : Theme::light) : appearanceTheme(*this);
    for (const auto& button : themedButtons()) {
        button->theme = theme;
        button->transparentBackground = false;
        button->updateImages();
    }
}

void RangeRepeatView::viewDidMoveToWindow() { updateTheme(); }

void RangeRepeatView::viewDidChangeEffectiveAppearance() { updateTheme(); }

void RangeRepeatView::updateTrackingAreas() {
    // The rectangles come from the current bounds and button frames, so the old tracking areas are
    // dropped and rebuilt each time. The position in areas equals the area number, which the mouse
    // handlers rely on when they loop by index.
    View::updateTrackingAreas();
    for (const auto& area : areas) removeTrackingArea(area);
    areas.clear();
    auto self = std::static_pointer_cast<View>(shared_from_this());
    for (int i = 0; i < areaCount; ++i) {
        // The activeAlways option delivers enter and exit events even when the popover's window is
        // not the key window.
        auto area = TrackingArea::make(areaRect(i),
                                       TrackingAreaOptions::mouseEnteredAndExited | TrackingAreaOptions::activeAlways, self);
        areas.push_back(area);
        addTrackingArea(area);
    }
}

void RangeRepeatView::mouseEntered(const Event&) {
    auto w = window();
    if (!w) return;
    // The event's own area does not matter: every area under the pointer shows.
    const Point p = convertPointFromView(w->mouseLocationOutsideOfEventStream(), nullptr);
    // Looping over the stored areas means nothing happens before updateTrackingAreas has first
    // filled them.
    for (int i = 0; i < static_cast<int>(areas.size()); ++i)
        if (areaRect(i).contains(p)) setAreaHidden(i, false);
}

void RangeRepeatView::mouseExited(const Event&) {
    auto w = window();
    // With no window there is no pointer position, and the loop below then hides every area.
    const std::optional<Point> p =
        w ? std::optional<Point>(convertPointFromView(w->mouseLocationOutsideOfEventStream(), nullptr)) : std::nullopt;
    // Leaving one area does not mean leaving those that overlap it. Moving from the begin group to
    // (120, 50) fades area 1, while area 0 still contains the pointer and stays visible.
    for (int i = 0; i < static_cast<int>(areas.size()); ++i)
        if (!p || !areaRect(i).contains(*p)) setAreaHidden(i, true);
}

}  // namespace tavren
