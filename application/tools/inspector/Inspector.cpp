/*
 * Runs one floating window whose controls and panels follow the main player window. Attaching
 * registers the controls with that window's document and gives it to the panels; detaching undoes
 * this before another window becomes main, and with none the controls fall back to an empty state.
 * The tint of a panel's button is the sole record of which panel is shown, so it is set before
 * sizes or bar opacity are worked out. Height changes compute a frame, size the panel container
 * and then move the window, with inInternalLiveResize keeping the resize delegate out. The free
 * functions connect the inspector to menus and documents.
 */
#include "application/tools/inspector/Inspector.h"

#include <algorithm>
#include <cmath>

#include "application/document/Document.h"
#include "application/document/PlayerWindow.h"
#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/ApplicationServices.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/panels/InterfaceResources.h"
#include "application/panels/media/MediaPanelView.h"
#include "application/panels/playlist/PlaylistPanelView.h"
#include "application/panels/rows/AudioRows.h"
#include "application/panels/rows/VideoRows.h"
#include "application/tools/NameWindows.h"
#include "application/window/RangeRepeatPopover.h"
#include "application/window/view/PlayerView.h"
#include "platform/appkit/Animation.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/LayoutConstraint.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/InterfaceBuilder.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Popover.h"
#include "platform/appkit/Screen.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"

using namespace platform;
using tavren::defaults::Key;

namespace tavren {

namespace {

// A hardware key code rather than a character.
constexpr uint16_t inspectorSpaceKeyCode = 49;

// The hook may not be installed; that counts as having no main player window. The code below asks
// again each time instead of keeping the answer.
std::shared_ptr<PlayerWindow> currentMainPlayerWindow() {
    auto main = documentHooks().mainPlayerWindow;
    return main ? main() : nullptr;
}

// An unset value reads as an empty string, the same value togglePanel stores when the user closes
// the panel.
std::string storedInspectorPanel() {
    auto value = UserDefaults::standard()->string(defaults::storedName(Key::inspectorPanel));
    return value ? *value : std::string();
}

void storeInspectorPanel(const std::string& raw) {
    defaults::setSetting(*UserDefaults::standard(), PlistValue(raw), Key::inspectorPanel);
}

// The panel's natural and smallest heights in the inspector.
double panelMaxHeight(const PanelView& view) { return view.height(); }
double panelMinHeight(const PanelView& view) { return view.minimumHeight(); }

std::shared_ptr<ImageButton> inspectorButton(const std::string& image, const Selector& action, double x, double width = 24) {
    auto button = std::make_shared<ImageButton>(Rect{x, 2, width, 20});
    button->setAction(action);
    button->imageName = image;
    button->updateImages();
    return button;
}

// The time the window takes to move to a new frame: a fifth of a second for every 150 points of height it changes.
double animationResizeTime(const Window& window, Rect frame) {
    // Growing from 84 to 384 points takes 300 / 150 * 0.2 = 0.4 seconds. Only the height counts,
    // so a frame of equal height gives 0 and the change is immediate.
    return std::fabs(frame.height() - window.frame().height()) / 150 * 0.2;
}

// Returned by reference, because the toggle action puts the controller into the slot on first use.
std::shared_ptr<InspectorWindowController>& inspectorSlot() {
    static std::shared_ptr<InspectorWindowController> inspector;
    return inspector;
}

}  // namespace

// ---- The window ------------------------------------------------------------------------------------------------------

std::shared_ptr<InspectorWindowController> InspectorWindow::inspectorController() const {
    return std::dynamic_pointer_cast<InspectorWindowController>(windowController());
}

// The range repeat controller is remembered in the bars' view, and only weakly, so something else
// has to keep it alive while its popover is in use.
std::shared_ptr<ViewController> InspectorWindow::rangeRepeatUI() const {
    auto controller = inspectorController();
    auto top = controller ? controller->controllerView.lock() : nullptr;
    return top ? top->rangeRepeatUI.lock() : nullptr;
}

// A controller of any other class casts to null and therefore clears the reference.
void InspectorWindow::setRangeRepeatUI(const std::shared_ptr<ViewController>& ui) {
    auto controller = inspectorController();
    if (auto top = controller ? controller->controllerView.lock() : nullptr)
        top->rangeRepeatUI = std::dynamic_pointer_cast<RangeRepeatViewController>(ui);
}

// Looks for the tinted button, as the controller's shownPanel does, but returns the view instead
// of the tab.
std::shared_ptr<PanelView> InspectorWindow::shownPanel() const {
    auto controller = inspectorController();
    if (!controller) return nullptr;
    for (const auto& [tab, entry] : controller->panels)
        if (entry.button && entry.button->isTinted) return entry.view;
    return nullptr;
}

void InspectorWindow::updateVideoPanel() {
    auto controller = inspectorController();
    if (!controller) return;
    auto entry = controller->panels.find(ControlPanelTab::video);
    if (entry != controller->panels.end() && entry->second.view) entry->second.view->updateSizeCells();
}

// Computes where the window should be for a panel of this height without moving it. A height of 0
// means the bars alone. The top edge stays in place: the origin goes down by as much as the height
// grows, since y runs upwards.
Rect InspectorWindow::frameForPanelHeight(double height) const {
    auto controller = inspectorController();
    auto top = controller ? controller->controllerView.lock() : nullptr;
    Rect frame = this->frame();
    if (!controller || !top) return frame;
    // The extra point is the gap between the bars and the panel, the same one the container's top
    // constraint has. With 84 points of bars and a 320 point panel this is 405; from the bars
    // alone, the frame then grows by 321.
    const double desired = top->frame().height() + (height > 0 ? height + 1 : 0);
    const double current = contentView() ? contentView()->frame().height() : contentRectForFrameRect(frame).height();
    if (current == desired) return frame;
    const double delta = desired - current;
    frame.origin.y -= delta;
    frame.size.height += delta;
    // A frame reaching below the visible screen area is shortened from the bottom, again with its
    // top edge kept. With the visible bottom at 0 and the frame's at -40, diff is 50: the bottom
    // moves to 10 and the height loses 50.
    if (auto s = screen(); s && s->visibleFrame.minY() > frame.minY()) {
        const double diff = s->visibleFrame.minY() + 10 - frame.minY();
        frame.origin.y += diff;
        frame.size.height -= diff;
    }
    return frame;
}

// Sets the size limits for the shown panel, then the frame. The limits are derived from the
// window's present frame, so they are worked out before it moves, and the button tint must already
// tell the new panel.
void InspectorWindow::applyPanelFrame(bool animated, Rect frame) {
    auto controller = inspectorController();
    if (!controller) return;
    std::optional<ControlPanelTab> shown = controller->shownPanel();
    auto sizeFor = [&](double height) { return frameForPanelHeight(height).size; };
    if (shown && controller->panels.count(*shown)) {
        const auto& view = *controller->panels.at(*shown).view;
        Size minimum = sizeFor(panelMinHeight(view)), maximum = sizeFor(panelMaxHeight(view));
        // Equal minimum and maximum widths fix the width; the user can change only the height,
        // between the panel's smallest and natural ones.
        minimum.width = maximum.width = this->frame().width();
        setMinSize(minimum);
        setMaxSize(maximum);
    } else {
        // With no panel both limits are the height of the bars, so the window cannot be resized at
        // all.
        Size minimum = sizeFor(0);
        minimum.width = this->frame().width();
        setMinSize(minimum);
        setMaxSize(minimum);
    }
    if (animated) animator().setFrame(frame, true);
    else setFrame(frame, true, false);
}

void InspectorWindow::sendEvent(const Event& event) {
    // Space plays and pauses the main window from anywhere in the inspector, through the menu item bound to it.
    if (event.type == EventType::keyDown && event.keyCode == inspectorSpaceKeyCode) {
        // The result of the key equivalent is not looked at: once the menu item and the main menu
        // exist, the space key goes no further, even if the item does not act. Otherwise it is
        // delivered like any other key.
        auto application = ApplicationServices::shared();
        auto app = platform::Application::shared();
        if (application && application->spaceKeyMenuItem() && app->mainMenu()) {
            app->mainMenu()->performKeyEquivalent(event);
            return;
        }
    }
    Window::sendEvent(event);
}

void InspectorWindow::scrollWheel(const Event& event) {
    // With a player window the wheel does there whatever it would do over that window. The volume
    // handling below is for the time when none is open.
    if (auto main = currentMainPlayerWindow()) {
        if (auto window = main->window()) window->scrollWheel(event);
        return;
    }
    const double dx = event.scrollingDeltaX, dy = event.scrollingDeltaY;
    // Only a mainly vertical movement counts. Equal deltas are dropped as well, which covers an
    // event where both are 0.
    if (dx == dy || std::fabs(dy) <= std::fabs(dx)) return;
    // Undoes the system's inverted scrolling, so that the device's own direction decides between
    // louder and quieter.
    const double delta = event.isDirectionInvertedFromDevice ? -dy : dy;
    if (defaults::enumValue<MouseEventAction>(*UserDefaults::standard(), Key::vScrollAction) != MouseEventAction::changeVolume)
        return;
    Document::changeVolumeBy(delta > 0, nullptr, nullptr);
    // No document takes part here, so the slider is set by hand from the stored volume.
    if (auto controller = inspectorController())
        if (auto slider = controller->volumeSlider.lock())
            slider->setDoubleValue(UserDefaults::standard()->doubleValue(defaults::storedName(Key::volume)));
}

// The command goes to the player window; the inspector itself does not enter full screen.
void InspectorWindow::toggleFullScreen(Object* sender) {
    if (auto main = currentMainPlayerWindow())
        if (auto window = main->window()) window->toggleFullScreen(sender);
}

bool InspectorWindow::validateUserInterfaceItem(const UserInterfaceItem& item) {
    if (item.action() == "toggleFullScreen:") {
        // The item is available exactly when the player window would accept it, to match where
        // toggleFullScreen sends it. Without a player window it is disabled.
        auto main = currentMainPlayerWindow();
        auto window = main ? main->window() : nullptr;
        return window && window->validateUserInterfaceItem(item);
    }
    return Window::validateUserInterfaceItem(item);
}

// ---- The controller view ---------------------------------------------------------------------------------------------

void InspectorControllerView::updateTrackingAreas() {
    View::updateTrackingAreas();
    // The old area covers the old bounds. It is removed before the new one is added, so that one
    // pointer movement is not reported twice.
    if (trackingArea) removeTrackingArea(trackingArea);
    trackingArea = TrackingArea::make(bounds(),
                                      TrackingAreaOptions::mouseEnteredAndExited | TrackingAreaOptions::mouseMoved |
                                          TrackingAreaOptions::activeAlways,
                                      std::static_pointer_cast<Responder>(shared_from_this()));
    addTrackingArea(trackingArea);
}

void InspectorControllerView::mouseMoved(const Event& event) {
    // The first pointer event ends the state set by showBarsUntilThePointerComes; from here on the
    // bars follow the pointer.
    followsPointer_ = true;
    updateBarsAlpha(event.locationInWindow, false);
}

void InspectorControllerView::mouseExited(const Event& event) {
    followsPointer_ = true;
    updateBarsAlpha(event.locationInWindow, false);
}

void InspectorControllerView::showBarsUntilThePointerComes() {
    // With the flag cleared updateBarsAlpha returns before it looks at any location, so the empty
    // point is not used.
    followsPointer_ = false;
    updateBarsAlpha({}, true);
}

// Decides the opacity of the three bars from the pointer's position. Callers that hold an event
// pass its location; the others pass true to have the current location read from the window.
void InspectorControllerView::updateBarsAlpha(Point pointInWindow, bool useCurrentMouseLocation) {
    // The bars stay as they are while the range repeat popover is open, since moving into it would
    // otherwise fade them out behind it.
    if (auto ui = rangeRepeatUI.lock())
        if (auto popover = ui->popover(); popover && popover->isShown()) return;
    auto w = window();
    // A value set at once also ends a fade of it that is still running.
    auto setAtOnce = [](const std::shared_ptr<View>& bar, double alpha) {
        AnimationContext::runAnimationGroup([&](AnimationContext& context) {
            context.setDuration(0);
            bar->animator().setAlphaValue(alpha);
        });
    };
    if (!followsPointer_) {
        for (const auto& weak : {panelBar, prevnextBar, playbackBar})
            if (auto bar = weak.lock()) setAtOnce(bar, 1);
        return;
    }
    if (useCurrentMouseLocation && w) pointInWindow = w->mouseLocationOutsideOfEventStream();
    const Point p = convertPointFromView(pointInWindow, nullptr);
    // A bar under the pointer is opaque, the others are faint at 0.1 while the pointer is inside
    // the view and invisible once it has left.
    const double base = bounds().contains(p) ? 0.1 : 0;
    auto controller = w ? std::dynamic_pointer_cast<InspectorWindowController>(w->windowController()) : nullptr;
    // The panel bar stays opaque as long as a panel is shown. With a panel open and the pointer
    // over the playback bar, the values are 1 for the panel bar, 0.1 for the middle one and 1 for
    // the playback bar.
    const bool panelShown = controller && controller->shownPanel().has_value();
    auto alphaOf = [&](const std::shared_ptr<View>& bar) { return bar && bar->frame().contains(p) ? 1.0 : base; };
    auto panel = panelBar.lock(), prevnext = prevnextBar.lock(), playback = playbackBar.lock();
    const std::pair<std::shared_ptr<View>, double> values[] = {{panel, panelShown ? 1.0 : alphaOf(panel)},
                                                               {prevnext, alphaOf(prevnext)},
                                                               {playback, alphaOf(playback)}};
    // On screen the bars fade to their new values together; a hidden window takes them at once.
    if (w && w->isVisible()) {
        AnimationContext::runAnimationGroup([&](AnimationContext&) {
            for (const auto& [bar, alpha] : values)
                if (bar) bar->animator().setAlphaValue(alpha);
        });
    } else {
        for (const auto& [bar, alpha] : values)
            if (bar) setAtOnce(bar, alpha);
    }
}

// ---- The controller ------------------------------------------------------------------------------------------------

std::shared_ptr<InspectorWindowController> InspectorWindowController::make() {
    // The constructor is private, so make_shared cannot be used. The actions below are kept by the
    // controller and hold it weakly, which avoids a cycle.
    auto controller = std::shared_ptr<InspectorWindowController>(new InspectorWindowController);
    std::weak_ptr<InspectorWindowController> weak = controller;
    const std::pair<const char*, ControlPanelTab> toggles[] = {{"toggleMediaPanel:", ControlPanelTab::media},
                                                               {"toggleVideoPanel:", ControlPanelTab::video},
                                                               {"toggleAudioPanel:", ControlPanelTab::audio},
                                                               {"toggleSubtitlePanel:", ControlPanelTab::subtitle},
                                                               {"togglePlaylistPanel:", ControlPanelTab::playlist}};
    for (const auto& [selector, tab] : toggles) {
        // The tab is captured through an initialiser because a structured binding cannot be
        // captured by its plain name before C++20.
        controller->addAction(selector, [weak, tab = tab](Object*) {
            if (auto self = weak.lock()) self->togglePanel(tab);
        });
    }
    controller->addAction("togglePlay:", [weak](Object* sender) {
        auto self = weak.lock();
        // Without a document there is nothing to play, so the button asks for a media instead.
        if (auto document = self ? self->mainDocument() : nullptr) document->togglePlay(sender);
        else Document::askForMedia(sender);
    });
    controller->addAction("toggleMute:", [weak](Object*) {
        auto self = weak.lock();
        if (!self) return;
        // The setting is read before the toggle, so !muted is the new state both for the call and
        // for the image below.
        const bool muted = UserDefaults::standard()->boolValue(defaults::storedName(Key::muted));
        auto document = self->mainDocument();
        Document::toggleMute(!muted, document.get());
        // A document has this button among the controls registered with it. Without one, the image
        // has to be changed here.
        if (!document)
            if (auto button = self->muteButton.lock()) {
                button->imageName = !muted ? "muteOn_Template" : "muteOff_Template";
                button->updateImages();
            }
    });
    controller->addAction("changeVolume:", [weak](Object* sender) {
        auto self = weak.lock();
        // The volume comes from the sender, so a call from anything but a slider is ignored.
        auto slider = dynamic_cast<Slider*>(sender);
        if (!self || !slider) return;
        auto document = self->mainDocument();
        Document::setVolume(static_cast<float>(slider->doubleValue()), document.get());
    });
    for (const auto& [selector, up] : {std::pair{"increaseVolume:", true}, std::pair{"decreaseVolume:", false}}) {
        controller->addAction(selector, [weak, up = up](Object* sender) {
            auto self = weak.lock();
            if (!self) return;
            auto document = self->mainDocument();
            Document::changeVolumeBy(up, sender, document.get());
            // As with mute, the slider is updated here only when no document is there to do it.
            if (auto slider = self->volumeSlider.lock(); slider && !document)
                slider->setDoubleValue(UserDefaults::standard()->doubleValue(defaults::storedName(Key::volume)));
        });
    }
    controller->addAction("showCurrentItem:", [weak](Object*) {
        auto self = weak.lock();
        auto document = self ? self->mainDocument() : nullptr;
        if (!document || !document->playlist()->currentItem()) return;
        self->showPanel(ControlPanelTab::playlist);
        // The panel is found only if the inspector is attached to this very document; otherwise
        // the action stops at showing the tab.
        if (auto panel = self->playlistPanelFor(*document)) panel->showCurrentItem();
    });
    controller->addAction("findPlaylistItems:", [weak](Object*) {
        auto self = weak.lock();
        auto document = self ? self->mainDocument() : nullptr;
        if (!document || !document->playlist()->currentItem()) return;
        self->showPanel(ControlPanelTab::playlist);
        // The search starts on a later turn of the main queue, after the panel switch begun above.
        // Both the controller and the document may be gone by then, so they are held weakly and
        // the panel is looked up again.
        DispatchQueue::main()->async([weak, doc = std::weak_ptr<Document>(document)] {
            auto self = weak.lock();
            auto document = doc.lock();
            if (!self || !document) return;
            if (auto panel = self->playlistPanelFor(*document)) panel->beginSearchEditMode();
        });
    });
    return controller;
}

InspectorWindowController::~InspectorWindowController() {
    // The observers hold the controller weakly, so they do not keep it alive, but they would stay
    // registered in the center without this.
    for (const auto& token : observations_) NotificationCenter::defaultCenter().removeObserver(token);
}

void InspectorWindowController::registerInterfaceBuilder() {
    InterfaceBuilder::registerBuilder("InspectorWindowController", {"window", "controllerView", "panelContainerView"}, [](InterfaceLoader& loader) {
        auto owner = loader.ownerAs<InspectorWindowController>();
        constexpr double width = 470;
        // The 84 points are the three bars of 28 each: panel buttons at the top, navigation in the
        // middle, playback at the bottom. The window starts without room for a panel.
        auto window = Window::create<InspectorWindow>(Rect{0, 0, width, 84},
                                                      WindowStyleMask::titled | WindowStyleMask::closable |
                                                          WindowStyleMask::resizable | WindowStyleMask::utilityWindow);
        loader.adopt(window);
        auto content = window->contentView();
        auto top = std::make_shared<InspectorControllerView>(Rect{0, 0, width, 84});
        top->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::minYMargin);
        auto panelBar = std::make_shared<View>(Rect{0, 56, width, 28});
        auto prevnextBar = std::make_shared<View>(Rect{0, 28, width, 28});
        auto playbackBar = std::make_shared<View>(Rect{0, 0, width, 28});
        for (const auto& bar : {panelBar, prevnextBar, playbackBar}) top->addSubview(bar);
        top->panelBar = panelBar;
        top->prevnextBar = prevnextBar;
        top->playbackBar = playbackBar;
        // The panels' area hangs from the bars: its top edge one point below them, its height its constraint's. It
        // starts at a panel's full height, so that a panel loaded into it keeps the layout it was built with.
        auto container = std::make_shared<View>(Rect{0, 0, width, 320});
        container->setAutoresizingMask(AutoresizingMask::widthSizable);
        // The container is added before the bars, so the bars lie in front of it where the two
        // overlap.
        content->addSubview(container);
        content->addSubview(top);
        auto containerHeight = LayoutConstraint::makeConstant(container, LayoutConstraint::Attribute::height, 320);
        containerHeight->setIdentifier("height");
        content->addConstraint(containerHeight);
        content->addConstraint(LayoutConstraint::make(container, LayoutConstraint::Attribute::top, content,
                                                      LayoutConstraint::Attribute::top, -(top->frame().height() + 1)));
        loader.adopt(top);
        loader.adopt(container);
        // The bars: panel buttons; previous, next, shuffle, repeat, seek slider and times; the playback controls.
        std::vector<std::shared_ptr<ImageButton>> panelButtons;
        const char* panelActions[] = {"toggleMediaPanel:", "toggleVideoPanel:", "toggleAudioPanel:", "toggleSubtitlePanel:",
                                      "togglePlaylistPanel:"};
        const char* panelImages[] = {"media_Template", "video_Template", "audio_Template", "subtitle_Template",
                                     "playlist_Template"};
        // The image and action arrays run in parallel, and their order is relied on again below,
        // where the five buttons are assigned to the owner by index. The buttons stand 28 points
        // apart, at 8, 36, 64, 92 and 120.
        for (int i = 0; i < 5; ++i) {
            panelButtons.push_back(inspectorButton(panelImages[i], panelActions[i], 8 + i * 28));
            panelBar->addSubview(panelButtons.back());
        }
        auto previous = inspectorButton("NSGoLeftTemplate", "openPrevious:", 8);
        auto next = inspectorButton("NSGoRightTemplate", "openNext:", 34);
        auto shuffle = inspectorButton("shuffle_Template", "toggleShuffle:", 60);
        auto repeat = inspectorButton("repeatModeAll_Template", "rotateRepeatMode:", 86);
        auto playTime = std::make_shared<ThemeLabel>(Rect{112, 6, 52, 16});
        auto seek = std::make_shared<SeekSlider>(Rect{166, 4, width - 224, 20});
        seek->setAutoresizingMask(AutoresizingMask::widthSizable);
        seek->setAction("seekTo:");
        auto duration = std::make_shared<ThemeLabel>(Rect{width - 56, 6, 52, 16});
        duration->setAutoresizingMask(AutoresizingMask::minXMargin);
        // The time labels' widths: the document sizes them to a time template, the empty state closes them.
        for (const auto& label : {playTime, duration}) {
            auto width = LayoutConstraint::makeConstant(label, LayoutConstraint::Attribute::width, 52);
            width->setIdentifier("width");
            label->addConstraint(width);
        }
        for (const auto& v : std::vector<std::shared_ptr<View>>{previous, next, shuffle, repeat, playTime, seek, duration})
            prevnextBar->addSubview(v);
        // Play with the play speed and the frame rate beside it; seek, step, jump to time and range repeat; the tool
        // bar of the media's buttons; mute and volume at the right edge.
        auto play = inspectorButton("play_Template", "togglePlay:", 8);
        auto speed = std::make_shared<PlaySpeedButton>(Rect{34, 4, 40, 20});
        speed->setAction("playSpeedButtonClicked:");
        auto fps = std::make_shared<FrameRateLabel>(Rect{76, 6, 40, 16});
        auto seekBackward = inspectorButton("seekBackward_Template", "seekBackward:", 118);
        auto seekForward = inspectorButton("seekForward_Template", "seekForward:", 142);
        auto stepBackward = inspectorButton("stepBackward_Template", "stepBackward:", 166);
        auto stepForward = inspectorButton("stepForward_Template", "stepForward:", 190);
        auto gotoButton = inspectorButton("goto_Template", "gotoButtonClicked:", 214);
        auto rangeRepeat = inspectorButton("rangeRepeat_Template", "rangeRepeatButtonClicked:", 238);
        auto toolBar = std::make_shared<View>(Rect{264, 2, 24, 24});
        toolBar->addConstraint(LayoutConstraint::makeConstant(toolBar, LayoutConstraint::Attribute::width, 24));
        toolBar->setHidden(true);
        auto fillScreen = inspectorButton("fillScreenWideOff_Template", "toggleFillScreen:", 0, 22);
        auto subtitle = inspectorButton("subtitle_Template", "chooseSubtitleButtonClicked:", 0, 22);
        auto pip = inspectorButton("pip_Template", "togglePIP:", 0, 22);
        auto hdr = inspectorButton("hdr_Template", "hdrButtonClicked:", 0, 22);
        auto dv = inspectorButton("dolbyVision_Template", "dvButtonClicked:", 0, 22);
        // The tags run from 2 to 6 in the order of the list. The buttons start hidden, as does the
        // tool bar that holds them.
        long tag = 2;
        for (const auto& b : {fillScreen, subtitle, pip, hdr, dv}) {
            b->setTag(tag++);
            b->setHidden(true);
            toolBar->addSubview(b);
        }
        auto mute = inspectorButton("muteOff_Template", "toggleMute:", width - 84);
        mute->setAutoresizingMask(AutoresizingMask::minXMargin);
        auto volume = std::make_shared<Slider>(Rect{width - 58, 4, 52, 20});
        volume->setAutoresizingMask(AutoresizingMask::minXMargin);
        volume->setAction("changeVolume:");
        volume->setMaxValue(1.0);
        // The slider starts from the stored volume, so it is right even when no document ever sets
        // it.
        volume->setDoubleValue(UserDefaults::standard()->doubleValue(defaults::storedName(Key::volume)));
        for (const auto& v : std::vector<std::shared_ptr<View>>{play, speed, fps, seekBackward, seekForward, stepBackward,
                                                                stepForward, gotoButton, rangeRepeat, toolBar, mute, volume})
            playbackBar->addSubview(v);
        // Without an owner the window and its views exist, but no target or outlet is set.
        if (!owner) return;
        // The controller answers the panel, play, mute and volume actions; the others travel the responder chain.
        for (const auto& b : panelButtons) b->setTarget(owner);
        play->setTarget(owner);
        mute->setTarget(owner);
        volume->setTarget(owner);
        // The window is handed over first and keeps the view tree alive; the controls below are
        // stored as weak references, so removing one from the tree also ends its use here.
        loader.connect("window", [&] { owner->setWindow(window); });
        loader.connect("controllerView", owner->controllerView, top);
        loader.connect("panelContainerView", owner->panelContainerView, container);
        owner->panelContainerViewHeightConstraint = containerHeight;
        owner->mediaPanelButton = panelButtons[0];
        owner->videoPanelButton = panelButtons[1];
        owner->audioPanelButton = panelButtons[2];
        owner->subtitlePanelButton = panelButtons[3];
        owner->playlistPanelButton = panelButtons[4];
        owner->previousButton = previous;
        owner->nextButton = next;
        owner->shuffleButton = shuffle;
        owner->repeatModeButton = repeat;
        owner->playButton = play;
        owner->playSpeedButton = speed;
        owner->frameRateLabel = fps;
        owner->avsToolBar = toolBar;
        owner->seekBackwardButton = seekBackward;
        owner->seekForwardButton = seekForward;
        owner->stepBackwardButton = stepBackward;
        owner->stepForwardButton = stepForward;
        owner->gotoButton = gotoButton;
        owner->rangeRepeatButton = rangeRepeat;
        owner->fillScreenButton = fillScreen;
        owner->hdrButton = hdr;
        owner->dvButton = dv;
        owner->chooseSubtitleButton = subtitle;
        owner->pipButton = pip;
        owner->muteButton = mute;
        owner->volumeSlider = volume;
        owner->seekSlider = seek;
        owner->playTimeLabel = playTime;
        owner->durationLabel = duration;
    });
}

void InspectorWindowController::loadWindow() {
    if (!InterfaceBuilder::isRegistered("InspectorWindowController")) registerInterfaceBuilder();
    InterfaceBuilder::load("InspectorWindowController", sharedAs<InspectorWindowController>());
}

// Puts one panel into the shared container, hidden and filling it, and files it with its button
// under the tab. If the container or the button is missing the tab gets no entry, so lookups
// elsewhere must allow for an absent one.
void InspectorWindowController::loadPanel(ControlPanelTab tab, const std::shared_ptr<ImageButton>& button,
                                          const std::string& interfaceName) {
    auto container = panelContainerView.lock();
    if (!container || !button) return;
    auto view = PlayerView::loadPanelView(tab, interfaceName);
    view->setFrame(container->bounds());
    view->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::heightSizable);
    view->setHidden(true);
    container->addSubview(view);
    panels[tab] = PanelEntry{button, view};
}

// The order matters: the panels must be loaded before the stored one is restored, and the window
// set up before the first look at the main player window decides between attaching and the empty
// state.
void InspectorWindowController::windowDidLoad() {
    auto window = windowIfLoaded();
    if (!window) return;
    window->setDelegate(std::static_pointer_cast<WindowDelegate>(sharedAs<InspectorWindowController>()));
    window->setAppearance(Appearance::named(Appearance::vibrantDark));
    window->setFloatingPanel(true);
    // One level above other floating windows, and the next line keeps it on screen while another
    // application is active.
    window->setLevel(WindowLevel::floating + 1);
    window->setHidesOnDeactivate(false);
    // First shown at the top left of the main screen's visible area, clear of a centred player window; it grows
    // downwards from there as panels open.
    if (auto screen = Screen::main()) {
        const Rect visible = screen->visibleFrame;
        window->setFrameTopLeftPoint({visible.minX() + 20, visible.maxY() - 20});
    }
    if (auto label = playTimeLabel.lock()) label->setAlignment(TextAlignment::left);
    if (auto label = durationLabel.lock()) label->setAlignment(TextAlignment::right);
    if (auto slider = seekSlider.lock())
        if (slider->toolTipView()) slider->toolTipView()->thumbnailSize = 56;
    // Four of the tabs use the same interface; the tab passed along tells loadPanelView which of
    // them it is building.
    loadPanel(ControlPanelTab::media, mediaPanelButton.lock(), InterfaceName::mediaPanelView);
    loadPanel(ControlPanelTab::video, videoPanelButton.lock(), InterfaceName::mediaPanelView);
    loadPanel(ControlPanelTab::audio, audioPanelButton.lock(), InterfaceName::mediaPanelView);
    loadPanel(ControlPanelTab::subtitle, subtitlePanelButton.lock(), InterfaceName::mediaPanelView);
    loadPanel(ControlPanelTab::playlist, playlistPanelButton.lock(), InterfaceName::playlistPanelView);
    // Restoring in a window that is not on screen runs without animation and does not store the
    // tab again. A value that names no tab closes the panel area, which also sets the size limits
    // for the bars alone.
    if (auto tab = makeControlPanelTab(storedInspectorPanel())) showPanel(*tab);
    else switchPanel(std::nullopt, false);
    std::weak_ptr<InspectorWindowController> weak = sharedAs<InspectorWindowController>();
    auto& center = NotificationCenter::defaultCenter();
    for (const auto& name : {platform::Application::didBecomeActiveNotification,
                             platform::Application::didResignActiveNotification})
        observations_.push_back(center.addObserver(name, nullptr, [weak](const Notification&) {
            if (auto self = weak.lock()) self->activeStateDidChange();
        }));
    // Detaching happens on the notification before the change, while the old window can still be
    // asked for its document.
    observations_.push_back(center.addObserver(ApplicationServices::willChangeMainPlayerWindowNotification, nullptr,
                                               [weak](const Notification&) {
                                                   auto self = weak.lock();
                                                   if (auto attached = self ? self->attached_.lock() : nullptr)
                                                       self->detachFromPlayerWindow(attached);
                                               }));
    observations_.push_back(center.addObserver(ApplicationServices::didChangeMainPlayerWindowNotification, nullptr,
                                               [weak](const Notification&) {
                                                   if (auto self = weak.lock()) self->mainPlayerWindowDidChange();
                                               }));
    updateWindowTitle();
    if (auto main = currentMainPlayerWindow()) {
        // A hidden inspector is left unattached here; showWindow attaches it when it opens.
        if (window->isVisible()) attachToPlayerWindow(main);
    } else {
        showNoDocumentState();
    }
}

void InspectorWindowController::showWindow(Object* sender) {
    auto window = this->window();
    // Read before the base call, which makes the window visible. Only a fresh opening shows the
    // bars in full; asking for a window that is already open leaves them to the pointer.
    const bool wasVisible = window && window->isVisible();
    WindowController::showWindow(sender);
    if (auto top = controllerView.lock(); top && !wasVisible) top->showBarsUntilThePointerComes();
    if (auto main = currentMainPlayerWindow()) attachToPlayerWindow(main);
    else showNoDocumentState();
}

// A closed inspector is detached, so that the document stops updating controls nobody sees.
// showWindow attaches it again.
void InspectorWindowController::close() {
    if (auto window = windowIfLoaded()) window->close();
    if (auto attached = attached_.lock()) detachFromPlayerWindow(attached);
}

// switchPanel tints at most one button at a time, so the first tinted one found is the answer. An
// empty result means that only the bars are shown.
std::optional<ControlPanelTab> InspectorWindowController::shownPanel() const {
    for (const auto& [tab, entry] : panels)
        if (entry.button && entry.button->isTinted) return tab;
    return std::nullopt;
}

void InspectorWindowController::showPanel(ControlPanelTab tab) {
    auto window = this->window();
    auto it = panels.find(tab);
    // A tab that is already shown is left alone, so calling this again starts no new animation.
    if (!window || (it != panels.end() && it->second.button->isTinted)) return;
    const bool visible = window->isVisible();
    switchPanel(tab, visible);
    // Only a switch in a visible window is stored, so restoring a panel or opening one unseen does
    // not change what the user last chose.
    if (visible) storeInspectorPanel(rawValue(tab));
}

void InspectorWindowController::togglePanel(ControlPanelTab tab) {
    auto window = this->window();
    if (!window) return;
    // A click on the shown panel's button closes it, and the empty string records that for the
    // next start.
    if (shownPanel() == tab) {
        const bool visible = window->isVisible();
        switchPanel(std::nullopt, visible);
        if (visible) storeInspectorPanel("");
        return;
    }
    showPanel(tab);
}

// Replaces the shown panel, or closes it when no tab is given. The entries are copied, so the
// views and buttons stay alive until the fade has ended, whatever happens to the map.
void InspectorWindowController::switchPanel(std::optional<ControlPanelTab> tab, bool animated) {
    auto window = std::dynamic_pointer_cast<InspectorWindow>(windowIfLoaded());
    if (!window) return;
    std::optional<PanelEntry> old;
    if (auto shown = shownPanel()) old = panels[*shown];
    std::optional<PanelEntry> incoming;
    if (tab && panels.count(*tab)) incoming = panels[*tab];
    if (old) {
        // The old tint goes before the new one is set, so a switch to the same tab still ends with
        // its button tinted.
        old->button->isTinted = false;
        old->button->updateImages();
    }
    if (incoming) {
        incoming->button->isTinted = true;
        incoming->button->updateImages();
        incoming->view->setAlphaValue(0);
        incoming->view->setHidden(false);
        // In front of the panel fading out, so that the pointer's clicks and wheel reach the panel shown at once.
        if (auto container = incoming->view->superview())
            container->addSubview(incoming->view, View::Ordering::above, nullptr);
    }
    // This comes after the tints, because the panel bar's opacity depends on whether a panel is
    // shown.
    if (auto top = controllerView.lock()) top->updateBarsAlpha({}, true);
    // Without a main player window panelHeight gives 0: the tab is then selected, but the window
    // stays at the height of the bars.
    const double height = tab ? panelHeight(*tab) : 0;
    const Rect frame = window->frameForPanelHeight(height);
    if (!animated) {
        // The flag makes windowDidResize ignore the frame set here; otherwise it would overrule
        // the container height just chosen.
        inInternalLiveResize = true;
        setPanelContainerHeight(false, height, frame);
        window->applyPanelFrame(false, frame);
        inInternalLiveResize = false;
        // If the old and the new panel are the same view, it must not be hidden, as it is also the
        // one being shown.
        if (old && (!incoming || old->view != incoming->view)) {
            old->view->setAlphaValue(0);
            old->view->setHidden(true);
        }
        if (incoming) {
            incoming->view->setAlphaValue(1);
            incoming->view->didShow();
        }
        return;
    }
    // The window grows or shrinks at its bottom while the old panel fades out and the new one fades in; closing a
    // panel leaves the container's height as it is until the window has shrunk.
    std::weak_ptr<InspectorWindowController> weak = sharedAs<InspectorWindowController>();
    std::shared_ptr<PanelView> oldView = old ? old->view : nullptr, newView = incoming ? incoming->view : nullptr;
    std::shared_ptr<ImageButton> oldButton = old ? old->button : nullptr, newButton = incoming ? incoming->button : nullptr;
    AnimationContext::runAnimationGroup(
        [&](AnimationContext& context) {
            context.setDuration(animationResizeTime(*window, frame));
            // When one panel replaces another the container's height moves along with the window.
            // When a panel opens from the bars alone the container takes its full height at once,
            // and the growing window uncovers it.
            if (incoming) setPanelContainerHeight(old.has_value(), height, frame);
            inInternalLiveResize = true;
            window->applyPanelFrame(true, frame);
            if (oldView) oldView->animator().setAlphaValue(0);
            if (newView) newView->animator().setAlphaValue(1);
        },
        [weak, oldView, newView, oldButton, newButton] {
            auto self = weak.lock();
            if (!self) return;
            // Cleared only when the animation is over, since the window reports resizes all the
            // way through it.
            self->inInternalLiveResize = false;
            // A later switch may have shown the old panel again meanwhile.
            if (oldView && oldView != newView && !oldButton->isTinted) oldView->setHidden(true);
            // The tint tells whether the panel is still the chosen one; if the user has moved on
            // during the fade, it is not told that it was shown.
            if (newView && newButton->isTinted) newView->didShow();
        });
}

// The natural height of a panel, or 0 for a tab without an entry and while no player window is
// open. The 0 is what shrinks the inspector to its bars when the last player window goes.
double InspectorWindowController::panelHeight(ControlPanelTab tab) const {
    auto it = panels.find(tab);
    if (!currentMainPlayerWindow() || it == panels.end()) return 0;
    return panelMaxHeight(*it->second.view);
}

// Chooses the container's height for a window frame that may not be applied yet. The available
// room is the frame's content height less the bars and the one point gap.
void InspectorWindowController::setPanelContainerHeight(bool animated, double height, Rect frame) {
    auto window = windowIfLoaded();
    auto top = controllerView.lock();
    if (!window) return;
    const double available = window->contentRectForFrameRect(frame).height() - (top ? top->frame().height() : 0) - 1;
    double m = 0;
    for (const auto& [tab, entry] : panels) m = std::max(m, panelMinHeight(*entry.view));
    // Here m is the largest of all the panels' minimum heights, and the container never goes below
    // it. With m at 200 and a wanted height of 320, 500 points of room give 320, 250 give 250, and
    // 100 give 200, part of which the window then cuts off.
    panelContainerHeight = std::min(std::max(m, available), std::max(m, height));
    if (auto constraint = panelContainerViewHeightConstraint.lock()) {
        if (animated) constraint->animator().setConstant(panelContainerHeight);
        else constraint->setConstant(panelContainerHeight);
    }
}

// Fits window and container to the shown panel again, for when the panel's own height or the
// player window has changed while the tab stays the same. The resize flag is held for the length
// of the animation, as in switchPanel.
void InspectorWindowController::updatePanelContainerHeight() {
    auto window = std::dynamic_pointer_cast<InspectorWindow>(windowIfLoaded());
    if (!window) return;
    auto shown = shownPanel();
    const double height = shown ? panelHeight(*shown) : 0;
    std::weak_ptr<InspectorWindowController> weak = sharedAs<InspectorWindowController>();
    AnimationContext::runAnimationGroup(
        [&](AnimationContext&) {
            inInternalLiveResize = true;
            const Rect frame = window->frameForPanelHeight(height);
            setPanelContainerHeight(true, height, frame);
            window->applyPanelFrame(true, frame);
        },
        [weak] {
            if (auto self = weak.lock()) self->inInternalLiveResize = false;
        });
}

void InspectorWindowController::windowDidResize(Window& window) {
    if (inInternalLiveResize) return;
    auto top = controllerView.lock();
    // Reached when the user drags the window. The wanted height equals the room there is, so the
    // container follows the window down to the largest panel minimum.
    const double desired = window.contentView()->frame().height() - (top ? top->frame().height() : 0) - 1;
    setPanelContainerHeight(false, desired, window.frame());
}

Rect InspectorWindowController::windowWillPositionSheet(Window& window, Window& sheet, Rect proposed) {
    // A name sheet hangs from the bottom of the control it names (the preset's row, the playlist's name), moved
    // right by half the content view's left edge; any other sheet keeps its place.
    auto naming = std::dynamic_pointer_cast<AddNameWindowController>(sheet.windowController());
    auto position = naming ? naming->positionView.lock() : nullptr;
    auto content = window.contentView();
    // Sheets without a naming controller, and name sheets whose position view is gone or was not
    // given, stay where the system puts them.
    if (!position || !content) return proposed;
    // Converting to a null view gives window coordinates, in which minY is the control's lower
    // edge.
    const Rect anchor = position->convertRectToView(position->bounds(), nullptr);
    const Rect contentInWindow = content->convertRectToView(content->bounds(), nullptr);
    proposed.origin.x += contentInWindow.minX() / 2;
    proposed.origin.y = anchor.minY();
    return proposed;
}

void InspectorWindowController::windowDidBecomeKey(Window&) { activeStateDidChange(); }
void InspectorWindowController::windowDidResignKey(Window&) { activeStateDidChange(); }

void InspectorWindowController::activeStateDidChange() {
    auto window = windowIfLoaded();
    // Key changes of the window and activation of the application both end here, so the views
    // learn of either through the one call on the content view.
    if (auto content = window ? window->contentView() : nullptr) content->activeStateDidChange();
}

void InspectorWindowController::flagsChanged(const Event&) {
    // The event is passed to the application instead of being used here. The follower registered
    // in installInspector is the way back to modifierFlagsChanged.
    if (auto app = platform::Application::shared()) app->modifierFlagsChanged();
}

void InspectorWindowController::modifierFlagsChanged() { modifierFlagsChanged(Event::currentModifierFlags()); }

void InspectorWindowController::modifierFlagsChanged(uint64_t flags) {
    // Only the shown panel is told; the hidden ones do not learn of the change.
    if (auto shown = shownPanel()) panels[*shown].view->modifierFlagsChanged(flags);
}

std::shared_ptr<PlayerWindow> InspectorWindowController::playerWindow() const { return currentMainPlayerWindow(); }

std::shared_ptr<Document> InspectorWindowController::mainDocument() const {
    auto main = currentMainPlayerWindow();
    return main ? main->document() : nullptr;
}

// Builds the list of controls a document updates, each with the kind it is known by. It is made
// afresh for every call, leaves out controls that no longer exist, and serves both registering and
// removing, so a control added to the list is covered by both.
std::vector<UIObject> InspectorWindowController::uiObjects() const {
    using K = UIObjectKind;
    std::vector<UIObject> objects;
    auto add = [&](K kind, const auto& weak) {
        if (auto control = weak.lock()) objects.emplace_back(kind, std::static_pointer_cast<View>(control));
    };
    add(K::previousButton, previousButton);
    add(K::nextButton, nextButton);
    add(K::shuffleButton, shuffleButton);
    add(K::repeatModeButton, repeatModeButton);
    add(K::playButton, playButton);
    add(K::playSpeedButton, playSpeedButton);
    add(K::frameRateLabel, frameRateLabel);
    add(K::seekBackwardButton, seekBackwardButton);
    add(K::seekForwardButton, seekForwardButton);
    add(K::stepBackwardButton, stepBackwardButton);
    add(K::stepForwardButton, stepForwardButton);
    add(K::gotoButton, gotoButton);
    add(K::rangeRepeatButton, rangeRepeatButton);
    add(K::avsToolBar, avsToolBar);
    add(K::fillScreenButton, fillScreenButton);
    add(K::hdrButton, hdrButton);
    add(K::dvButton, dvButton);
    add(K::chooseSubtitleButton, chooseSubtitleButton);
    add(K::pipButton, pipButton);
    add(K::muteButton, muteButton);
    add(K::volumeSlider, volumeSlider);
    add(K::seekSlider, seekSlider);
    add(K::playTimeLabel, playTimeLabel);
    add(K::durationLabel, durationLabel);
    return objects;
}

std::shared_ptr<PlaylistPanel> InspectorWindowController::playlistPanelFor(const Document& document) const {
    auto attached = attached_.lock();
    // Compares the document by identity. A different document gets no panel, even if the inspector
    // is just about to change over to it.
    if (!attached || attached->document().get() != &document) return nullptr;
    auto it = panels.find(ControlPanelTab::playlist);
    return it == panels.end() ? nullptr : std::dynamic_pointer_cast<PlaylistPanel>(it->second.view);
}

// Connects the inspector to a player window, leaving any other one first so that its document lets
// go of the controls. The panels get the window before the height is fitted at the end, because
// their content decides how tall they are.
void InspectorWindowController::attachToPlayerWindow(const std::shared_ptr<PlayerWindow>& window) {
    if (!window) return;
    if (auto previous = attached_.lock(); previous && previous != window) detachFromPlayerWindow(previous);
    attached_ = window;
    for (auto& [tab, entry] : panels) entry.view->setPlayerWindow(window);
    if (auto document = window->document())
        document->addAutoUIs(std::static_pointer_cast<DocumentUI>(sharedAs<InspectorWindowController>()), uiObjects());
    // The playlist filter: the same text as the window's own playlist panel.
    auto own = window->playlistPanel();
    auto it = panels.find(ControlPanelTab::playlist);
    if (auto mine = it == panels.end() ? nullptr : std::dynamic_pointer_cast<PlaylistPanel>(it->second.view))
        mine->setSearchText(own ? own->searchText() : std::string());
    if (auto top = controllerView.lock())
        if (auto ui = top->rangeRepeatUI.lock()) ui->setDocument(window->document());
    // Showing the four buttons again undoes a hidden state left from before; whether they are
    // enabled is not decided here.
    for (const auto& view : {seekBackwardButton, seekForwardButton, stepBackwardButton, stepForwardButton})
        if (auto b = view.lock()) b->setHidden(false);
    if (auto slider = seekSlider.lock()) slider->setEnabled(true);
    updatePanelContainerHeight();
}

// Undoes attachToPlayerWindow. The popover is closed while its controller still has the document,
// and the controls are taken out of the document that the window still holds.
void InspectorWindowController::detachFromPlayerWindow(const std::shared_ptr<PlayerWindow>& window) {
    if (auto top = controllerView.lock()) {
        if (auto ui = top->rangeRepeatUI.lock()) {
            if (auto popover = ui->popover(); popover && popover->isShown()) popover->performClose(nullptr);
            ui->setDocument(nullptr);
        }
    }
    auto it = panels.find(ControlPanelTab::playlist);
    if (auto mine = it == panels.end() ? nullptr : std::dynamic_pointer_cast<PlaylistPanel>(it->second.view))
        mine->setSearchText("");
    if (window)
        if (auto document = window->document())
            document->removeAutoUIs(std::static_pointer_cast<DocumentUI>(sharedAs<InspectorWindowController>()), uiObjects());
    for (auto& [tab, entry] : panels) entry.view->setPlayerWindow(nullptr);
    // The record is cleared only if it names this window, so detaching some other window does not
    // lose the current one.
    if (attached_.lock() == window) attached_.reset();
}

void InspectorWindowController::mainPlayerWindowDidChange() {
    updateWindowTitle();
    auto main = currentMainPlayerWindow();
    if (!main) {
        showNoDocumentState();
        return;
    }
    auto window = windowIfLoaded();
    // A hidden inspector only gets its new title; the attaching waits for showWindow.
    if (window && window->isVisible()) attachToPlayerWindow(main);
}

void InspectorWindowController::updateWindowTitle() {
    auto window = windowIfLoaded();
    if (!window) return;
    auto main = currentMainPlayerWindow();
    auto mainWindow = main ? main->window() : nullptr;
    window->setRepresentedURL(mainWindow ? mainWindow->representedURL() : std::string());
    // With a player window the title and the represented file are the same as there; without one
    // the application's name is used and the file is cleared.
    window->setTitle(mainWindow ? mainWindow->title() : std::string("Tavren"));
}

void InspectorWindowController::didUpdateUI(const UIObject& object, UISource source) {
    // Reacting to one kind of control is enough: otherwise the title would be set again for every
    // other control reported for the same media state.
    if (source != UISource::mediaState || object.kind != UIObjectKind::seekSlider) return;
    auto document = mainDocument();
    if (document && (document->mediaState() == Document::MediaState::none ||
                     document->mediaState() == Document::MediaState::readyToPlay))
        updateWindowTitle();
}

// Puts the controls in the state they have with nothing open, by hand, because no document is
// there to update them. Play, mute and volume stay enabled, since their actions work without a
// document too.
void InspectorWindowController::showNoDocumentState() {
    auto disable = [](const std::weak_ptr<ImageButton>& weak) {
        if (auto b = weak.lock()) b->setEnabled(false);
    };
    disable(previousButton);
    disable(nextButton);
    if (auto b = shuffleButton.lock()) {
        b->setEnabled(false);
        b->isTinted = false;
        b->updateImages();
    }
    if (auto b = repeatModeButton.lock()) {
        b->setEnabled(false);
        b->imageName = "repeatModeAll_Template";
        b->isTinted = false;
        b->updateImages();
    }
    if (auto b = playButton.lock()) {
        b->imageName = "play_Template";
        b->updateImages();
    }
    if (auto b = playSpeedButton.lock()) b->setEnabled(false);
    if (auto label = frameRateLabel.lock()) label->setStringValue("");
    for (const auto& b : {seekBackwardButton, seekForwardButton, stepBackwardButton, stepForwardButton, gotoButton,
                          rangeRepeatButton})
        disable(b);
    if (auto top = controllerView.lock())
        if (auto ui = top->rangeRepeatUI.lock())
            if (auto popover = ui->popover(); popover && popover->isShown()) popover->performClose(nullptr);
    for (const auto& weak : {fillScreenButton, hdrButton, dvButton, chooseSubtitleButton, pipButton}) {
        if (auto b = weak.lock()) {
            b->setEnabled(false);
            b->setHidden(true);
            b->isTinted = false;
            b->updateImages();
        }
    }
    if (auto slider = seekSlider.lock()) {
        slider->setEnabled(false);
        // A range of 0 to 0, with no chapters, leaves nothing of the last media on the slider.
        slider->setMaxValue(0);
        slider->setDoubleValue(0);
        slider->setChapters({}, {});
        slider->setNeedsDisplay(true);
    }
    // The labels' closing is animated only when somebody can see it.
    const bool visible = windowIfLoaded() && windowIfLoaded()->isVisible();
    for (const auto& weak : {playTimeLabel, durationLabel}) {
        if (auto label = weak.lock()) {
            label->setStringValue("");
            setWidthConstraint(*label, 0, visible);  // hidden, and no room kept for it
        }
    }
    // The panels empty themselves: no rows of a media that is gone (nor the media held through them).
    for (auto& [tab, entry] : panels) entry.view->rebuild();
    // With no player window panelHeight is 0, so this shrinks the window to the bars although the
    // panel's tab stays selected. The next attaching fits the window again and brings the panel
    // back.
    if (!currentMainPlayerWindow()) updatePanelContainerHeight();
    auto it = panels.find(ControlPanelTab::playlist);
    if (auto mine = it == panels.end() ? nullptr : std::dynamic_pointer_cast<PlaylistPanel>(it->second.view))
        mine->setSearchText("");
    if (auto top = controllerView.lock())
        if (auto ui = top->rangeRepeatUI.lock()) ui->setDocument(nullptr);
}

// ---- The application's inspector ---------------------------------------------------------------------------------

std::shared_ptr<InspectorWindowController> applicationInspector() { return inspectorSlot(); }

std::string inspectorToggleTitle() {
    // An inspector that was never made or whose window is not loaded counts as hidden; asking for
    // the title does not create it.
    auto inspector = inspectorSlot();
    auto window = inspector ? inspector->windowIfLoaded() : nullptr;
    // The main menu's own words for the item, from its table.
    return localized(window && window->isVisible() ? "Window > Hide Inspector" : "Window > Show Inspector", "MainMenu");
}

namespace {

// The first view of the class in the tree under the view, depth first.
template <typename T>
std::shared_ptr<T> firstViewOf(const std::shared_ptr<View>& view) {
    // The view itself is tested before its subviews, and a null view ends the search, so callers
    // can pass a failed cast straight in.
    if (!view) return nullptr;
    if (auto found = std::dynamic_pointer_cast<T>(view)) return found;
    for (const auto& sub : view->subviews())
        if (auto found = firstViewOf<T>(sub)) return found;
    return nullptr;
}

}  // namespace

// Finds the control a name sheet should hang from: the playlist's name button, the equaliser's
// pop-up button or the video filter's text field. Null is a valid answer when the row does not
// exist, and the sheet then takes its usual place.
std::shared_ptr<View> nameSheetPositionView(ControlPanelTab kind, const std::shared_ptr<PanelView>& panel) {
    switch (kind) {
        case ControlPanelTab::playlist:
            if (auto playlist = std::dynamic_pointer_cast<PlaylistPanelView>(panel)) return playlist->nameButton.lock();
            return nullptr;
        case ControlPanelTab::audio:
            if (auto cell = firstViewOf<AudioEQCellView>(std::dynamic_pointer_cast<MediaPanelView>(panel)))
                return cell->popUpButton.lock();
            return nullptr;
        case ControlPanelTab::video:
            if (auto cell = firstViewOf<VideoEQCellView>(std::dynamic_pointer_cast<MediaPanelView>(panel)))
                return cell->textField;
            return nullptr;
        default:
            return nullptr;
    }
}

bool beginInspectorNameSheet(ControlPanelTab kind, const std::string& prompt, std::vector<std::string> names,
                             std::function<void(std::optional<std::string>)> completion) {
    auto inspector = inspectorSlot();
    auto window = inspector ? inspector->windowIfLoaded() : nullptr;
    // Only the key inspector takes the sheet. False tells the caller that nothing was started and
    // that it has to ask for the name elsewhere.
    if (!window || !window->isKeyWindow()) return false;
    // The panel of what is named comes up first; the sheet follows once it has grown into place.
    const bool shown = inspector->shownPanel() == kind;
    if (!shown) inspector->showPanel(kind);
    std::weak_ptr<InspectorWindowController> weak = inspector;
    // May run after a delay, so it holds the inspector weakly and looks up the panel and its
    // control only then, when the rows are in place. It is mutable because it moves the names and
    // the completion out, and so it can run only once.
    auto begin = [weak, kind, prompt, names = std::move(names), completion = std::move(completion)]() mutable {
        auto self = weak.lock();
        auto parent = self ? self->windowIfLoaded() : nullptr;
        if (!parent) return;
        auto entry = self->panels.find(kind);
        auto position = entry == self->panels.end() ? nullptr : nameSheetPositionView(kind, entry->second.view);
        AddNameWindowController::make()->beginSheet(parent, prompt, std::move(names), position, std::move(completion));
    };
    // Opening a 320 point panel from the bars takes 321 / 150 * 0.2, about 0.43 seconds, which
    // fits in the half second waited here. If the panel is already shown the sheet starts at once.
    if (shown) begin();
    else DispatchQueue::main()->asyncAfter(0.5, std::move(begin));
    return true;
}

void installInspector(ActionObject& application) {
    application.addAction("toggleInspectorWindow:", [](Object* sender) {
        // A reference to the slot, so that the assignment below is seen by everyone who asks for
        // the inspector. Closing keeps the controller, and the next toggle shows the same one
        // again.
        auto& inspector = inspectorSlot();
        auto window = inspector ? inspector->windowIfLoaded() : nullptr;
        if (window && window->isVisible()) {
            inspector->close();
            return;
        }
        if (!inspector) inspector = InspectorWindowController::make();
        inspector->showWindow(sender);
    });
    // The menu title and the modifier keys need the full application object; with any other action
    // object only the toggle itself is installed.
    if (auto app = dynamic_cast<ApplicationServices*>(&application)) {
        app->setModifierFlagsFollower([] {
            if (auto inspector = inspectorSlot()) inspector->modifierFlagsChanged();
        });
        app->setActionValidator("toggleInspectorWindow:", [](const UserInterfaceItem& item) {
            // Validation is also the moment to change the item's wording, so the title matches the
            // window each time the menu is checked. The item arrives as const, hence the cast.
            if (auto menuItem = dynamic_cast<const MenuItem*>(&item))
                const_cast<MenuItem*>(menuItem)->setTitle(inspectorToggleTitle());
            return true;
        });
    }
    // The current hooks are copied, two are replaced and the set is put back, so hooks installed
    // by others are kept. Both new ones look in the slot when called and give null while there is
    // no inspector.
    auto hooks = documentHooks();
    hooks.inspectorPlaylistPanel = [](const Document& document) -> std::shared_ptr<PlaylistPanel> {
        auto inspector = inspectorSlot();
        return inspector ? inspector->playlistPanelFor(document) : nullptr;
    };
    hooks.inspectorWindow = []() -> std::shared_ptr<Window> {
        auto inspector = inspectorSlot();
        return inspector ? inspector->windowIfLoaded() : nullptr;
    };
    setDocumentHooks(hooks);
    // A media panel whose rows change height asks the inspector to fit it again.
    MediaPanelView::inspectorHeightDidChange() = [] {
        if (auto inspector = inspectorSlot()) inspector->updatePanelContainerHeight();
    };
}

}  // namespace tavren
