// The player window's control-bar menus (play speed, go to, quality, subtitles) and its repeat-range popover.
#include "application/window/PlayerWindowImpl.h"

#include "application/window/PlayerWindowImplInternal.h"
#include "application/document/Document.h"
#include "application/foundation/Localization.h"
#include "application/media/Track.h"
#include "application/media/TrackImpl.h"
#include "application/media/MediaImpl.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/menus/MainMenu.h"
#include "application/menus/SharedMenuItems.h"
#include "application/menus/TrackItems.h"
#include "application/menus/URLMenuItems.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Popover.h"
#include "platform/appkit/Screen.h"

using namespace platform;

namespace tavren {
using namespace playerwindowimpl;

// ---- Control-bar menus ---------------------------------------------------------------------------------------------

namespace {
// Keeps a player window's menus above its bottom edge.
class PlayerWindowMenuConfiner final : public MenuDelegate {
public:
    // The window owns this delegate through menuConfiner_, so the reference back is weak; a shared
    // pointer here would form a cycle that keeps both alive.
    explicit PlayerWindowMenuConfiner(std::weak_ptr<PlayerWindowImpl> window) : window_(std::move(window)) {}
    std::optional<Rect> confinementRectForMenu(Menu&, Screen* screen) override {
        auto window = window_.lock();
        // Without a screen, or once the window is gone, the answer is an empty rectangle rather
        // than an empty optional.
        if (!screen || !window) return Rect{};
        return window->menuConfinement(screen->frame);
    }

private:
    std::weak_ptr<PlayerWindowImpl> window_;
};

// The sender as a button of a window, or nothing.
std::shared_ptr<View> windowMenuButton(Object* sender) {
    // The cast gives null for a null sender as well as for one that is not a button, so the click
    // handlers below need only one test before they return.
    auto button = dynamic_cast<Button*>(sender);
    return button ? button->sharedAs<View>() : nullptr;
}

// Starts a menu with its title as a first, disabled row. Automatic enabling is switched off first,
// so that the enabled states set by hand here and by the callers stay as they are.
std::shared_ptr<Menu> windowButtonMenu(const std::string& title, long tag = 0) {
    auto menu = Menu::make();
    menu->setAutoenablesItems(false);
    auto header = menu->addItem(title, "", "");
    header->setTag(tag);
    header->setEnabled(false);
    return menu;
}

const TextStyleTable& windowMenuTextStyles() { return MainMenu::menuTextStyles(); }
}  // namespace

// Cuts the strip below the window's bottom edge off the screen's frame, with y growing upwards.
// For a screen of 1440 by 900 at the origin and a window whose bottom is at 200, the result starts
// at y 200 and is 900 - 200 = 700 high. A window whose bottom is level with the screen's or below
// it gets the whole frame.
std::optional<Rect> PlayerWindowImpl::menuConfinement(const Rect& screenFrame) const {
    const Rect w = window_->frame();
    if (screenFrame.minY() < w.minY())
        return Rect{screenFrame.minX(), w.minY(), screenFrame.width(), screenFrame.maxY() - w.minY()};
    return screenFrame;
}

// The shared last step of the button menus: it remembers the menu, confines it if the button is
// the window's own, and pops it up at the button. Callers must have filled the menu and checked
// that the button is not null.
void PlayerWindowImpl::popUpButtonMenu(const std::shared_ptr<Menu>& menu, const std::shared_ptr<View>& button,
                                       bool ownButton, double shift) {
    lastButtonMenu_ = menu;
    if (ownButton) {
        // One confiner is made when first needed and then serves each later menu of this window.
        if (!menuConfiner_)
            menuConfiner_ = std::make_shared<PlayerWindowMenuConfiner>(
                std::static_pointer_cast<PlayerWindowImpl>(shared_from_this()));
        menu->setDelegate(menuConfiner_);
    }
    Rect frame = button->bounds();
    // The rectangle is in the button's own coordinates, so a shift moves the menu left of the
    // button's edge: bounds starting at x 0 with a shift of 23 give x -23.
    frame.origin.x -= shift;
    // The flag is true exactly for the length of the popUp call, so code that runs during it can
    // tell that a menu is being shown.
    isPopupMenuVisible_ = true;
    tavren::popUp(*menu, button, true, frame);
    isPopupMenuVisible_ = false;
}

void PlayerWindowImpl::playSpeedButtonClicked(Object* sender) {
    auto button = windowMenuButton(sender);
    auto d = document();
    if (!button || !d) return;
    auto menu = windowButtonMenu(localized("PAy-Nu-Gb7.title", "MainMenu"));
    for (auto& item : makePlaySpeedMenuItems(d->player()->playSpeed())) menu->addItem(item);
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_);
    // True only when the sender is the player view's own speed button. A button elsewhere, or a
    // player view that is not a PlayerViewBridge, leaves the menu without the confining delegate.
    const bool own = bridge && bridge->playerView()->playSpeedButton.lock() == button;
    popUpButtonMenu(menu, button, own, 4);
}

// Builds two lists in one menu, chapters from the media and bookmarks from the document, followed
// by the two bookmark commands. Missing media still gives a usable menu, with an empty chapter
// list and a duration of 0.
void PlayerWindowImpl::gotoButtonClicked(Object* sender) {
    auto button = windowMenuButton(sender);
    auto d = document();
    if (!button || !d) return;
    auto media = d->player()->media();
    auto impl = media ? media->impl() : nullptr;
    const double duration = impl ? impl->duration() : 0;
    const auto& styles = windowMenuTextStyles();
    auto menu = windowButtonMenu(localized("BcL-zM-Y08.title", "MainMenu"));
    // Appends one list of marks to the menu under its header. An empty list gets a disabled "None"
    // row in brackets, so that the header never stands alone.
    auto addMarks = [&](const std::vector<Chapter>& marks, const char* action) {
        auto items = makeChapterMenuItems(marks, duration, styles, action);
        if (items.empty()) {
            auto none = menu->addItem("(" + localized("State > None") + ")", "", "");
            none->setEnabled(false);
        }
        for (auto& item : items) menu->addItem(item);
    };
    addMarks(impl ? impl->chapters() : std::vector<Chapter>{}, "seekToChapter:");
    menu->addItem(MenuItem::separator());
    // The second header is added by hand, since windowButtonMenu makes only the one at the top.
    menu->addItem(localized("Q4U-9c-1OQ.title", "MainMenu"), "", "")->setEnabled(false);
    addMarks(d->bookmarks(), "seekToBookmark:");
    menu->addItem(MenuItem::separator());
    menu->addItem(localized("Playback > Add Bookmark…", "MainMenu"), "addBookmark:", "");
    menu->addItem(localized("Playback > Edit Bookmarks…", "MainMenu"), "editBookmarks:", "");
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_);
    const bool own = bridge && bridge->playerView()->gotoButton.lock() == button;
    popUpButtonMenu(menu, button, own, 23);
}

// Opens the quality menu only when the media has both its remote information and a current format;
// otherwise the click does nothing.
void PlayerWindowImpl::remoteFormatButtonClicked(Object* sender) {
    auto button = windowMenuButton(sender);
    auto d = document();
    auto media = d ? d->player()->media() : nullptr;
    if (!button || !media) return;
    auto info = media->remoteInfo();
    auto current = media->remoteFormat();
    if (!info || !current) return;
    // The formats of the video kinds (with or without sound); audio formats and formats of no known kind stay out.
    std::vector<size_t> shown;
    // Both this index and the entries of shown count positions in the full format list, not rows
    // of the menu. With an audio format at 0 and videos at 1 and 2, shown is {1, 2}, and a current
    // format at the last place gives 2, not 1.
    std::optional<size_t> currentIndex;
    for (size_t i = 0; i < info->formats.size(); ++i) {
        const auto& f = info->formats[i];
        if (f.type == RemoteWebMediaFormat::Type::video || f.type == RemoteWebMediaFormat::Type::videoNoAudio)
            shown.push_back(i);
        // The current format is recognised by its resolved URL, and the first match wins. Formats
        // without such a URL never match, while a match of a kind that is not shown still counts.
        if (!currentIndex && f.resolvedURL && current->resolvedURL && *f.resolvedURL == *current->resolvedURL)
            currentIndex = i;
    }
    auto menu = windowButtonMenu(localized("Media > Quality"));
    for (auto& item : makeRemoteFormatMenuItems(info->formats, shown, currentIndex, "changeRemoteFormat:"))
        menu->addItem(item);
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_);
    const bool own = bridge && bridge->playerView()->remoteFormatButton.lock() == button;
    popUpButtonMenu(menu, button, own, 23);
}

void PlayerWindowImpl::chooseSubtitleButtonClicked(Object* sender) {
    auto button = windowMenuButton(sender);
    auto d = document();
    auto media = d ? d->player()->media() : nullptr;
    if (!button || !media) return;
    // Looks through the tracks of all resources, so a subtitle in any of them is enough. With none
    // found, the handler returns before it makes a menu.
    bool hasSubtitle = false;
    if (auto resources = media->resources())
        for (const auto& resource : *resources)
            for (const auto& track : resource.tracks)
                if (track && track->impl()->mediaType() == MediaType::subtitle) hasSubtitle = true;
    if (!hasSubtitle) return;
    auto menu = windowButtonMenu(localized("bpH-J9-sWo.title", "MainMenu"));
    makeSubtitleChooserMenu(*menu, MediaType::subtitle, false, media, media, windowMenuTextStyles());
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_);
    const bool own = bridge && bridge->playerView()->chooseSubtitleButton.lock() == button;
    popUpButtonMenu(menu, button, own, 23);
}

// ---- Repeat-range popover -----------------------------------------------------------------------------------------

namespace {
// Half a second after the popover closes, the controls may hide.
class PlayerWindowPopoverCloser final : public PopoverDelegate {
public:
    // As with the menu confiner, the window holds this delegate in popoverCloser_, so the way back
    // to the window is weak.
    explicit PlayerWindowPopoverCloser(std::weak_ptr<PlayerWindowImpl> window) : window_(std::move(window)) {}
    // The popover can outlast the window or its player view; each step is checked, and a missing
    // one means that no hiding is scheduled.
    void popoverDidClose(Popover&) override {
        auto window = window_.lock();
        auto bridge = window ? std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView()) : nullptr;
        if (bridge) bridge->playerView()->scheduleHideUI(0.5);
    }

private:
    std::weak_ptr<PlayerWindowImpl> window_;
};
}  // namespace

// Follows the chain from window to owner, controller and popover; a missing link counts as not
// shown.
bool PlayerPlatformWindow::isRepeatRangePopoverShown() const {
    auto owner = owner_.lock();
    auto ui = owner ? owner->rangeRepeatUI() : nullptr;
    auto popover = ui ? ui->popover() : nullptr;
    return popover && popover->isShown();
}

// Works as a toggle: a popover already shown for this button's place is closed, otherwise a new
// one is built. The inspector and the player window each keep their own controller, so the place
// is settled first and used both for the look-up and for storing.
void PlayerWindowImpl::rangeRepeatButtonClicked(Object* sender) {
    auto button = windowMenuButton(sender);
    if (!button) return;
    // The inspector's button has a place of its own in the inspector.
    auto buttonWindow = button->window();
    auto* inspector = dynamic_cast<InspectorWindowKind*>(buttonWindow.get());
    auto placed = inspector ? std::dynamic_pointer_cast<RangeRepeatViewController>(inspector->rangeRepeatUI())
                            : rangeRepeatUI_.lock();
    if (auto ui = placed) {
        if (auto shown = ui->popover(); shown && shown->isShown()) {
            auto application = platform::Application::shared();
            const Event* event = application ? application->currentEvent() : nullptr;
            // Holding Option while clicking the button of an open popover also resets the repeat
            // range, before the popover closes.
            if (event && (event->modifierFlags & ModifierFlags::option))
                if (auto d = document()) d->perform("resetRepeatRange:", window_.get());
            shown->performClose(window_.get());
            return;
        }
    }
    // Popover and controller are made anew for each opening. The controller gets its document and
    // popover before it becomes the popover's content.
    auto popover = std::make_shared<Popover>();
    auto controller = RangeRepeatViewController::make();
    controller->setDocument(document());
    controller->setPopover(popover);
    controller->updatePopoverBehavior();
    popover->setContentViewController(controller);
    popover->setAnimates(true);
    if (!popoverCloser_)
        popoverCloser_ = std::make_shared<PlayerWindowPopoverCloser>(
            std::static_pointer_cast<PlayerWindowImpl>(shared_from_this()));
    popover->setDelegate(popoverCloser_);
    // The controller is stored where the next click will look for it; otherwise that click would
    // open a second popover instead of closing this one.
    if (inspector) inspector->setRangeRepeatUI(controller);
    else rangeRepeatUI_ = controller;
    rangeRepeatPopover_ = popover;
    controller->updatePopoverBehavior();
    // The inset takes 2 points off the top and the bottom of the anchor only, so a button 24 high
    // is anchored from 2 to 22.
    popover->show(button->bounds().insetBy(0, 2), button, RectEdge::maxY);
    controller->viewWillAppear();
}

}  // namespace tavren
