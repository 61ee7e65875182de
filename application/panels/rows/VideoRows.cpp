/*
 * Fills and drives the rows of a video panel: current size, size buttons, zoom and move buttons,
 * aspect ratio, rotation and flipping, the filter switch and the single filters. awakeFromNib
 * wires controls to actions or bindings, startObserving registers for changes of the window or its
 * video, and stopObserving takes those registrations back. User input leaves a row either as a
 * named action sent through the application or as a call on the window's PlayerWindowAccess. The
 * display comes back the other way, from update methods that read the window's state afresh.
 * Observer callbacks hold their row weakly, so a callback that arrives after the row is gone does
 * nothing.
 */
#include "application/panels/rows/VideoRows.h"

#include <limits>

#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/Localization.h"
#include "application/foundation/ObservationCenter.h"
#include "application/foundation/Styles.h"
#include "application/player/Player.h"
#include "application/menus/MenuTitles.h"
#include "application/menus/PlayerWindowAccess.h"
#include "application/menus/SharedMenuItems.h"
#include "application/panels/InterfaceResources.h"
#include "application/panels/media/MediaPanelView.h"
#include "application/panels/rows/CellValues.h"
#include "application/panels/themed/ThemeCells.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/ImageRegistry.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/Window.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren {

using namespace platform;

namespace {
// The result can be null, for instance for a row without a usable window, so callers test it
// before reading through it.
std::shared_ptr<PlayerWindowAccess> windowAccess(const CustomCellView& cell) {
    return PlayerWindowAccess::of(cell.playerWindow());
}
// Needs a row already owned by a shared_ptr, because shared_from_this has no owner to share during
// construction. That is why targets are set in awakeFromNib.
std::shared_ptr<ActionObject> selfAsTarget(View& view) { return std::static_pointer_cast<ActionObject>(view.shared_from_this()); }
}  // namespace

// Addresses the action to the row's own window instead of leaving the target open, so another
// window in front cannot receive it. Returns false, with nothing sent, when the window or the
// shared application is absent.
bool sendWindowAction(const CustomCellView& cell, const std::string& action, Object* sender) {
    auto window = cell.playerWindow();
    if (!window || !window->window() || !Application::hasShared()) return false;
    return Application::shared()->sendAction(action, std::static_pointer_cast<ActionObject>(window->window()), sender);
}

// ---- CurrentSizeCellView -------------------------------------------------------------------------------------------

void CurrentSizeTextFieldCell::drawWithFrame(GraphicsContext& context, Rect cellFrame, View& controlView) {
    // A plain string has no attachments to lay out, so the base cell draws it.
    if (!attributedStringValue()) {
        TextFieldCell::drawWithFrame(context, cellFrame, controlView);
        return;
    }
    // The inset narrows the line by 2 on the left and on the right: a frame 100 wide leaves 96 for
    // the text.
    drawLineWithAttachments(context, *attributedStringValue(), cellFrame.insetBy(2, 0));
}

namespace {
const char* const sizeSettings[] = {"Tavren_usesPixelMatching", "Tavren_userVideoSize"};
}

// Two sets of registrations end here. stopObserving removes those on the video and ignores its
// argument, so null will do; the settings were registered in awakeFromNib for the row's whole life
// and are removed only here. Observers are identified by the row's bare address, which a later
// object could reuse, so none may stay behind.
CurrentSizeCellView::~CurrentSizeCellView() {
    stopObserving(nullptr);
    auto defaults = UserDefaults::standard();
    for (const char* key : sizeSettings)
        ObservationCenter::shared().removeObserver(ObserverRef(static_cast<const void*>(this)), defaults.get(), key);
}

void CurrentSizeCellView::awakeFromNib() {
    CustomCellView::awakeFromNib();
    // Digits of equal width keep the text from shifting sideways as the numbers change.
    if (textField) textField->setFont(Font::monospacedDigitSystemFont(Font::systemFontSize()));
    std::weak_ptr<CurrentSizeCellView> weak = std::static_pointer_cast<CurrentSizeCellView>(weak_from_this().lock());
    // The initial option makes each registration deliver once at once, so the size text is also
    // scheduled for its first filling here.
    for (const char* key : sizeSettings)
        ObservationCenter::shared().addObserver(
            ObserverRef(static_cast<const void*>(this)),
            [weak](const KVNotification&) {
                if (auto self = weak.lock()) self->sizeFactorDidChange();
            },
            UserDefaults::standard(), key, KVOptions::initial);
}

// Builds the title from one or two runs. Text "A" with subtext "B" becomes "A" plus two spaces in
// the normal style, then "B" in the boxed style; an empty subtext gives a single run without the
// spaces.
void CurrentSizeCellView::setSizeText(const std::string& text, const std::string& subtext) {
    if (!textField) return;
    auto panel = panelView();
    // A row not yet in a panel still needs styles, so it takes those of the dark theme.
    const TextStyleTable styles = panel ? panel->panelStyle->textStyles() : TextStyle::panelStyles(Theme::dark);
    // A key missing from the table falls back to the system font and label colour. In both cases
    // just the point size of the style's font survives, since the font is replaced by the one with
    // equal-width digits.
    const auto styleOf = [&](TextStyleKey key) {
        auto it = styles.find(key);
        TextStyle style = it != styles.end() ? it->second : TextStyle{Font::systemFont(0), SystemColor::labelColor(), {}};
        style.font = Font::monospacedDigitSystemFont(style.font.pointSize());
        return style;
    };
    // The test compares with the localized wording, so a caller must pass that same localized
    // string to get the dimmed look.
    const bool dimmed = text == localized("State > N/A");
    std::vector<std::string> parts{subtext.empty() ? text : text + "  "};
    std::vector<TextStyle> partStyles{styleOf(dimmed ? TextStyleKey::dimmed : TextStyleKey::normal)};
    if (!subtext.empty()) {
        parts.push_back(subtext);
        partStyles.push_back(styleOf(TextStyleKey::boxed));
    }
    // Parts and styles are paired by position, so whatever adds a part must add a style with it.
    textField->setAttributedStringValue(makeAttributedTitle(parts, partStyles));
}

// Waits a quarter of a second, then has the panel refresh its size cells. Calls are not merged:
// three changes in quick succession queue three refreshes. The panel is looked up when the block
// runs, so a row that has moved or left its panel by then is handled correctly, and a panel of
// another kind is left alone.
void CurrentSizeCellView::sizeFactorDidChange() {
    std::weak_ptr<CurrentSizeCellView> weak = std::static_pointer_cast<CurrentSizeCellView>(weak_from_this().lock());
    DispatchQueue::main()->asyncAfter(0.25, [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto panel = std::dynamic_pointer_cast<MediaPanelView>(self->panelView())) panel->updateSizeCells();
    });
}

void CurrentSizeCellView::startObserving(const std::shared_ptr<PlayerWindow>& window) {
    auto access = PlayerWindowAccess::of(window);
    auto layer = access ? access->mediaLayer() : nullptr;
    if (!layer) return;
    auto video = std::static_pointer_cast<Observable>(layer->video());
    // Despite its name, observedLayer_ refers to the layer's video. stopObserving must remove its
    // observers from this very object, even if the window shows another one by then.
    observedLayer_ = video;
    std::weak_ptr<CurrentSizeCellView> weak = std::static_pointer_cast<CurrentSizeCellView>(weak_from_this().lock());
    for (const char* key : {"aspectRatio", "zoomRatio", "layoutType"})
        ObservationCenter::shared().addObserver(
            ObserverRef(static_cast<const void*>(this)),
            [weak](const KVNotification&) {
                if (auto self = weak.lock()) self->sizeFactorDidChange();
            },
            video, key, KVOptions::initial);
}

// Works from the remembered video and not from the window passed in. The keys must stay the same
// as in startObserving, or a registration would outlive the row. The reset at the end makes a
// second call harmless, as when the destructor follows an ordinary stop.
void CurrentSizeCellView::stopObserving(const std::shared_ptr<PlayerWindow>&) {
    auto video = observedLayer_.lock();
    if (!video) return;
    for (const char* key : {"aspectRatio", "zoomRatio", "layoutType"})
        ObservationCenter::shared().removeObserver(ObserverRef(static_cast<const void*>(this)), video.get(), key);
    observedLayer_.reset();
}

// ---- SizeCellView --------------------------------------------------------------------------------------------------

const std::array<const char*, 5>& SizeCellView::segmentActions() {
    // The order is that of the control's segments, because setSize uses the selected index
    // directly. Index 3, the user's size, is also the segment that userVideoSizeDidChange labels.
    static const std::array<const char*, 5> actions{"sizeToHalfSize:", "sizeToActualSize:", "sizeToDoubleSize:",
                                                    "sizeToUserSize:", "fitToScreen:"};
    return actions;
}

// The window notifications end in stopObserving; the setting's observer, added in awakeFromNib,
// lasts as long as the row and has to be removed separately.
SizeCellView::~SizeCellView() {
    stopObserving(nullptr);
    ObservationCenter::shared().removeObserver(ObserverRef(static_cast<const void*>(this)),
                                               UserDefaults::standard().get(), "Tavren_userVideoSize");
}

void SizeCellView::awakeFromNib() {
    CustomCellView::awakeFromNib();
    addAction("setSize:", [this](Object* sender) { setSize(sender); });
    if (auto control = segmentedControl.lock()) {
        control->setTarget(selfAsTarget(*this));
        control->setAction("setSize:");
    }
    std::weak_ptr<SizeCellView> weak = std::static_pointer_cast<SizeCellView>(weak_from_this().lock());
    ObservationCenter::shared().addObserver(
        ObserverRef(static_cast<const void*>(this)),
        [weak](const KVNotification&) {
            // A setting may change on any thread; the control follows on the main thread.
            auto update = [weak] {
                if (auto self = weak.lock()) self->userVideoSizeDidChange();
            };
            // Running at once on the main thread lets the initial delivery label the segment
            // before awakeFromNib returns there.
            if (DispatchQueue::isMainThread()) update();
            else DispatchQueue::main()->async(update);
        },
        UserDefaults::standard(), "Tavren_userVideoSize", KVOptions::initial);
}

void SizeCellView::userVideoSizeDidChange() {
    auto control = segmentedControl.lock();
    // The label goes to index 3, so at least four segments must exist.
    if (!control || control->segmentCount() < 4) return;
    long userSize = UserDefaults::standard()->integer("Tavren_userVideoSize");
    // A setting of 0 or less counts as no choice and shows 1920; a setting of 2560 shows "2560".
    control->setLabel(std::to_string(userSize > 0 ? userSize : 1920), 3);
}

void SizeCellView::setSize(Object* sender) {
    auto control = dynamic_cast<SegmentedControl*>(sender);
    if (!control) return;
    long segment = control->selectedSegment();
    // No selection is reported as a negative index, which would read outside the five actions.
    if (segment < 0 || segment >= 5) return;
    // The sender passed on is the row, not the segmented control, so a receiver cannot read the
    // selected segment from it.
    sendWindowAction(*this, segmentActions()[static_cast<size_t>(segment)], this);
}

void SizeCellView::updateFullScreenButton() {
    auto control = fullScreenButton.lock();
    if (!control || control->segmentCount() < 1) return;
    auto window = playerWindow();
    // Without a window the row counts as not full screen and offers the symbol for entering.
    bool full = window && window->window() && window->window()->isFullScreen();
    auto image = ImageRegistry::named(full ? ImageName::exitFullScreenTemplate : ImageName::enterFullScreenTemplate);
    control->setImage(image.value_or(Image{}), 0);
    // The selection is set from the window's real state, overriding whatever a click left on the
    // segment.
    control->setSelected(full, 0);
}

void SizeCellView::startObserving(const std::shared_ptr<PlayerWindow>& window) {
    auto w = window ? window->window() : nullptr;
    if (w) {
        std::weak_ptr<SizeCellView> weak = std::static_pointer_cast<SizeCellView>(weak_from_this().lock());
        // Tying the registrations to this window keeps other windows' full screen changes from
        // reaching the row. The tokens are the only handle for removing them later.
        for (const auto& name : {Window::didEnterFullScreenNotification, Window::didExitFullScreenNotification})
            tokens_.push_back(NotificationCenter::defaultCenter().addObserver(name, w, [weak](const Notification&) {
                if (auto self = weak.lock()) self->updateFullScreenButton();
            }));
    }
    // The notifications report later changes only, so the present state is shown here, also when
    // there is no window.
    updateFullScreenButton();
}

void SizeCellView::stopObserving(const std::shared_ptr<PlayerWindow>&) {
    for (const auto& token : tokens_) NotificationCenter::defaultCenter().removeObserver(token);
    tokens_.clear();
}

// ---- ZoomCellView --------------------------------------------------------------------------------------------------

void ZoomCellView::modifierFlagsChanged() {
    // The Shift state is read from the event being handled. Without an application or a current
    // event the buttons take their plain meaning.
    auto app = Application::hasShared() ? Application::shared() : nullptr;
    const Event* event = app ? app->currentEvent() : nullptr;
    bool shift = event && (event->modifierFlags & ModifierFlags::shift);
    // Sets picture and action together so that the symbol matches what a click does. If the
    // picture cannot be found the old one stays, but the action still changes.
    auto set = [](const std::shared_ptr<Button>& b, const std::string& image, const char* action) {
        if (!b) return;
        if (auto picture = ImageRegistry::named(image)) b->setImage(*picture);
        b->setAction(action);
    };
    set(increaseSizeButton.lock(), shift ? ResourceImageName::zoomIn : ImageName::addTemplate,
        shift ? "zoomIn:" : "increaseSize:");
    set(decreaseSizeButton.lock(), shift ? ResourceImageName::zoomOut : ImageName::removeTemplate,
        shift ? "zoomOut:" : "decreaseSize:");
}

void ZoomCellView::startObserving(const std::shared_ptr<PlayerWindow>& window) {
    auto access = PlayerWindowAccess::of(window);
    auto layer = access ? access->mediaLayer() : nullptr;
    if (!layer) return;
    auto video = std::static_pointer_cast<Observable>(layer->video());
    observedLayer_ = video;
    std::weak_ptr<ZoomCellView> weak = std::static_pointer_cast<ZoomCellView>(weak_from_this().lock());
    // Both keys feed updateButtons: the layout type decides the quit button, and the zoom ratio
    // can change whether the picture reaches beyond its bounds. The initial option sets the
    // buttons up straight away.
    for (const char* key : {"zoomRatio", "layoutType"})
        ObservationCenter::shared().addObserver(
            ObserverRef(static_cast<const void*>(this)),
            [weak](const KVNotification&) {
                if (auto self = weak.lock()) self->updateButtons();
            },
            video, key, KVOptions::initial);
}

// Removes the observers from the video remembered at the start, with the same two keys, and
// forgets it so that a repeated call finds nothing to do.
void ZoomCellView::stopObserving(const std::shared_ptr<PlayerWindow>&) {
    auto video = observedLayer_.lock();
    if (!video) return;
    for (const char* key : {"zoomRatio", "layoutType"})
        ObservationCenter::shared().removeObserver(ObserverRef(static_cast<const void*>(this)), video.get(), key);
    observedLayer_.reset();
}

void ZoomCellView::updateButtons() {
    auto access = windowAccess(*this);
    auto layer = access ? access->mediaLayer() : nullptr;
    // The two conditions are separate: a picture can be in the zoom layout without reaching beyond
    // its bounds, and then quitting is possible while moving is not. Without a layer both are
    // false and the buttons are disabled.
    bool zoomed = layer && layer->video()->layoutType() == VideoLayoutType::zoom;
    bool beyond = layer && layer->video()->isZoomedBeyondBounds();
    for (auto* b : {&moveLeftButton, &moveRightButton, &moveUpButton, &moveDownButton})
        if (auto button = b->lock()) button->setEnabled(beyond);
    if (auto quit = quitButton.lock()) quit->setEnabled(zoomed);
}

// ---- AspectRatioCellView -------------------------------------------------------------------------------------------

void AspectRatioCellView::awakeFromNib() {
    DocumentUICellView::awakeFromNib();
    if (auto popUp = popUpButton.lock()) {
        // Clearing first keeps items already in the menu from standing beside the generated ones.
        popUp->menu()->removeAllItems();
        for (auto& item : makeAspectRatioMenuItems()) popUp->menu()->addItem(item);
        popUp->menu()->setDelegate(std::dynamic_pointer_cast<MenuDelegate>(shared_from_this()));
    }
}

void AspectRatioCellView::startObserving(const std::shared_ptr<PlayerWindow>& window) {
    if (!window) return;
    // The button is attached before the layer is looked up, so it is connected even for a window
    // that has no layer yet.
    if (auto button = fillScreenButton.lock(); button && window->document())
        attachControls(window, {UIObject(UIObjectKind::fillScreenButton, button)});
    auto access = PlayerWindowAccess::of(window);
    auto layer = access ? access->mediaLayer() : nullptr;
    if (!layer) return;
    auto video = std::static_pointer_cast<Observable>(layer->video());
    observedLayer_ = video;
    std::weak_ptr<AspectRatioCellView> weak = std::static_pointer_cast<AspectRatioCellView>(weak_from_this().lock());
    ObservationCenter::shared().addObserver(
        ObserverRef(static_cast<const void*>(this)),
        [weak](const KVNotification&) {
            if (auto self = weak.lock()) self->updatePopUpButton();
        },
        video, "aspectRatio", KVOptions::initial);
}

// Detaching comes first and does not depend on the video, because startObserving may have attached
// the button without finding a layer.
void AspectRatioCellView::stopObserving(const std::shared_ptr<PlayerWindow>&) {
    detachControls();
    auto video = observedLayer_.lock();
    if (video) ObservationCenter::shared().removeObserver(ObserverRef(static_cast<const void*>(this)), video.get(), "aspectRatio");
    observedLayer_.reset();
}

void AspectRatioCellView::updatePopUpButton() {
    auto popUp = popUpButton.lock();
    if (!popUp) return;
    auto access = windowAccess(*this);
    auto layer = access ? access->mediaLayer() : nullptr;
    auto track = layer ? layer->video()->track() : nullptr;
    // Not-a-number stands for an unknown ratio. It compares unequal to every number, whereas 0
    // could be mistaken for a real value.
    const double ratio = layer ? layer->video()->aspectRatio() : std::numeric_limits<double>::quiet_NaN();
    // The styles belong to the window's menu style, so the list stays empty while the row is
    // outside a window.
    std::vector<TextStyle> styles;
    if (auto w = window())
        styles = textStyles({TextStyleKey::normal, TextStyleKey::static_}, tavren::menuStyle(w.get())->textStyles());
    auto& menu = *popUp->menu();
    updateAspectRatioTitles(menu, track, styles);
    updateAspectRatioStates(menu, track, ratio);
    // The states must be up to date before this search, which takes the first item with state 1.
    // If items 0 and 1 are off and item 2 is on, 2 is selected; if none is on, -1 is passed, which
    // leaves the pop-up without a selection.
    long selected = -1;
    for (long i = 0; i < menu.numberOfItems() && selected < 0; ++i)
        if (menu.itemAt(i)->state() == 1) selected = i;
    popUp->selectItemAt(selected);
}

// ---- TransformCellView ---------------------------------------------------------------------------------------------

std::optional<std::string> TransformCellView::segmentAction(Object* sender, bool rotate) {
    // Turns a click into an action name: segment 0 gives rotateLeft: or flipHorizontal:, another
    // index gives rotateRight: or flipVertical:. A sender that is not a segmented control gives
    // none, and the caller then sends nothing.
    auto control = dynamic_cast<SegmentedControl*>(sender);
    if (!control) return std::nullopt;
    bool first = control->selectedSegment() == 0;
    if (rotate) return std::string(first ? "rotateLeft:" : "rotateRight:");
    return std::string(first ? "flipHorizontal:" : "flipVertical:");
}

void TransformCellView::awakeFromNib() {
    CustomCellView::awakeFromNib();
    for (bool rotate : {true, false})
        addAction(rotate ? "rotateSegmentedControlClicked:" : "flipSegmentedControlClicked:", [rotate](Object* sender) {
            auto action = segmentAction(sender, rotate);
            // With no target named, the application looks for a responder that handles the action.
            // The sender stays the clicked control.
            if (action && Application::hasShared()) Application::shared()->sendAction(*action, nullptr, sender);
        });
}

// ---- VideoEQCellView -----------------------------------------------------------------------------------------------

void VideoEQCellView::awakeFromNib() {
    CustomCellView::awakeFromNib();
    addAction("toggleUsesVideoEQ:", [this](Object*) {
        // The new state is the opposite of the window's, not the one the check box shows. A box
        // that allows the mixed state steps through three states on clicks, so its own state would
        // be no guide to on or off.
        if (auto access = windowAccess(*this)) access->setVideoFiltersOn(!access->videoFiltersOn());
    });
    addAction("actionButtonClicked:", [this](Object* sender) { actionButtonClicked(sender); });
    if (auto check = checkButton.lock()) {
        check->setTarget(selfAsTarget(*this));
        check->setAction("toggleUsesVideoEQ:");
    }
    if (auto action = actionButton.lock()) {
        action->imageName = ImageName::actionTemplate;
        // The images are derived from imageName, so they are refreshed after it is set.
        action->updateImages();
        action->setTarget(selfAsTarget(*this));
        action->setAction("actionButtonClicked:");
    }
}

void VideoEQCellView::configure(long r, const std::shared_ptr<PanelView>& panel) {
    CustomCellView::configure(r, panel);
    // updateControls sets the state -1 when some filter is off, and the box can show that only
    // once mixed is allowed.
    if (auto check = checkButton.lock()) check->setAllowsMixedState(true);
    std::string title = localized("Sxi-LV-tlu.title", "MainMenu");
    auto access = windowAccess(*this);
    // Only a preset with a positive id adds its name: a title "T" and a preset "Warm" read "T ―
    // Warm", while id 0 leaves "T".
    if (access && access->shownVideoEQ().id > 0) title += " \u2015 " + access->shownVideoEQ().name;
    if (textField) textField->setStringValue(title);
}

void VideoEQCellView::updateControls() {
    auto access = windowAccess(*this);
    if (!access) return;
    // 0 is off, 1 is on with no filter disabled, -1 is mixed. With three filters of which one is
    // disabled the result is -1; an empty list of filters stays at 1. While filtering is off, the
    // single filters are not looked at.
    int state = 0;
    if (access->videoFiltersOn()) {
        state = 1;
        for (const auto& f : access->shownVideoEQ().filters)
            if (!f->isEnabled()) state = -1;
    }
    auto d = document();
    bool hasMedia = d && d->player()->media();
    if (auto check = checkButton.lock()) {
        check->setState(state);
        check->setEnabled(hasMedia);
    }
    if (auto action = actionButton.lock()) action->setEnabled(hasMedia);
}

void VideoEQCellView::actionButtonClicked(Object* sender) {
    auto button = dynamic_cast<Button*>(sender);
    if (!button) return;
    // The menu is built anew for each click, so it reflects the window and the presets of that
    // moment.
    auto menu = std::make_shared<Menu>();
    for (auto& item : makeVideoFilterMenu(playerWindow(), EQPresetStore<VideoEQ>::shared())) menu->addItem(item);
    // As delegate the row supplies confinementRectForMenu, which limits where this menu may open.
    menu->setDelegate(std::dynamic_pointer_cast<MenuDelegate>(shared_from_this()));
    popUp(*menu, std::dynamic_pointer_cast<View>(button->shared_from_this()), true, button->bounds());
}

std::optional<Rect> VideoEQCellView::confinementRectForMenu(Menu&, Screen* screen) {
    auto w = window();
    if (!w || !screen) return Rect{};
    // With a screen from 0 to 1920 and a window ending at 1500, the width is 1920 - (1920 - 1500)
    // = 1500, so the menu stays left of the window's right edge. A window that reaches the
    // screen's edge or passes it needs no cut.
    const Rect W = w->frame(), S = screen->frame;
    // The screen cut at the window's right edge; the zero rectangle leaves the placement to the system.
    if (S.maxX() > W.maxX()) return Rect{S.minX(), S.minY(), S.width() - (S.maxX() - W.maxX()), S.height()};
    return Rect{};
}

// ---- FilterCellView ------------------------------------------------------------------------------------------------

namespace {
// The input a key names ("input1Value" → 1 with the rest "Value"), or none.
std::optional<std::pair<size_t, std::string>> inputKey(const std::string& key) {
    // Seven characters are the least that leave something after the digit, so "input1" alone is
    // refused, and so is "input3Value". The index returned is therefore 0 to 2 and fits the row's
    // three sets of controls.
    if (key.size() < 7 || key.compare(0, 5, "input") != 0 || key[5] < '0' || key[5] > '2') return std::nullopt;
    return std::make_pair(static_cast<size_t>(key[5] - '0'), key.substr(6));
}
// The reverse of inputKey: 2 and "ValueMax" give "input2ValueMax". The bindings and the
// announcements both use such names, so they must agree with what inputKey accepts.
std::string inputKeyName(size_t n, const char* rest) { return "input" + std::to_string(n) + rest; }
}  // namespace

void FilterCellView::awakeFromNib() {
    CustomCellView::awakeFromNib();
    // Three blank inputs are in place before the bindings below can ask for limits and values.
    inputs.assign(3, CIFilterInput{});
    // The text fields refer to the transformer by name, so it has to be registered before they are
    // bound.
    registerHundredthsTextTransformer();
    auto self = std::static_pointer_cast<Observable>(shared_from_this());
    for (size_t n = 0; n < 3; ++n) {
        if (auto slider = inputSliders[n].lock()) {
            // The limits are bound before the value, since a slider confines its value to the
            // range it has at that time.
            slider->bind("minValue", self, inputKeyName(n, "ValueMin"));
            slider->bind("maxValue", self, inputKeyName(n, "ValueMax"));
            slider->bind("value", self, inputKeyName(n, "Value"));
        }
        if (auto field = inputTextFields[n].lock()) {
            field->setFont(Font::monospacedDigitSystemFont(Font::systemFontSize()));
            field->bind("value", self, inputKeyName(n, "Value"), {.valueTransformerName = hundredthsTextTransformerName});
        }
    }
    if (auto check = checkButton.lock()) {
        check->bind("value", self, "isFilterEnabled");
        check->bind("enabled", self, "usesVideoEQ");
    }
}

std::any FilterCellView::valueForKey(const std::string& key) const {
    if (key == "usesVideoEQ") return usesVideoEQ();
    // The state goes out as a number, the form in which setValueForKey takes it back.
    if (key == "isFilterEnabled") return isFilterEnabled() ? 1.0 : 0.0;
    if (auto input = inputKey(key)) {
        auto [n, rest] = *input;
        bool used = n < inputs.size();
        if (rest == "Value") return inputValue(n);
        // An index beyond the filter's inputs gets the range 0 to 1, so that the hidden slider
        // still has a valid one.
        if (rest == "ValueMin") return used ? inputs[n].minimum : 0.0;
        if (rest == "ValueMax") return used ? inputs[n].maximum : 1.0;
    }
    return CustomCellView::valueForKey(key);
}

void FilterCellView::setValueForKey(const std::any& value, const std::string& key) {
    if (key == "isFilterEnabled") {
        // A value that does not read as a number is dropped and the filter keeps its state.
        if (auto typed = typedNumber(value); typed.kind == TypedNumber::Kind::number) setFilterEnabled(typed.number != 0);
        return;
    }
    auto input = inputKey(key);
    // Of the input keys only the value can be written here; the limits come from the filter, and a
    // write to them goes to the base class like an unknown key.
    if (!input || input->second != "Value") return CustomCellView::setValueForKey(value, key);
    const size_t n = input->first;
    // An empty entry asks for the default, a number is stored, and a refused text is replaced in
    // the field by the value still in force.
    switch (auto typed = typedNumber(value); typed.kind) {
        case TypedNumber::Kind::none: setNilValueForKey(key); break;
        case TypedNumber::Kind::number: {
            setInputValue(n, typed.number);
            // The control that wrote shows the rounded value once its write has returned.
            DispatchQueue::main()->async(announcer(key));
            break;
        }
        case TypedNumber::Kind::refused:
            if (auto field = inputTextFields[n].lock()) field->setStringValue(delayValueText(inputValue(n)));
            break;
    }
}

// Reached from setValueForKey for an empty entry; for an input's value it means the default, for
// other keys the base class decides.
void FilterCellView::setNilValueForKey(const std::string& key) {
    if (auto input = inputKey(key); input && input->second == "Value") setNilInputValue(input->first);
    else CustomCellView::setNilValueForKey(key);
}

void FilterCellView::updateForFilter() {
    auto tag = filter ? videoFilterTag(filter->name()) : std::nullopt;
    // A filter without a tag is treated like no filter: the inputs become blank, and the titles
    // and controls stay as they are.
    if (!filter || !tag) {
        inputs.assign(3, CIFilterInput{});
        return;
    }
    inputs = filterInputs(*filter);
    if (textField) textField->setStringValue(videoFilterDisplayName(filter->name()));
    for (auto* b : {&removeButton, &revertButton})
        if (auto button = b->lock()) {
            // The tag is how the action of a shared button can tell which filter it concerns.
            button->setTag(static_cast<long>(*tag));
            // Both buttons start hidden; hoverViews lists them as the views that belong to
            // hovering.
            button->setHidden(true);
        }
    for (size_t n = 0; n < 3; ++n) {
        // A filter with one input uses index 0, so the sliders and fields of indexes 1 and 2 are
        // hidden and their labels emptied.
        bool used = n < inputs.size();
        if (auto label = inputLabels[n].lock()) label->setStringValue(used ? inputs[n].localizedName : "");
        if (auto slider = inputSliders[n].lock()) slider->setHidden(!used);
        if (auto field = inputTextFields[n].lock()) field->setHidden(!used);
    }
    // The bound sliders keep their old range until they are told to read it again. The values are
    // announced separately, by updateControls.
    announceChange({"input0ValueMin", "input0ValueMax", "input1ValueMin", "input1ValueMax", "input2ValueMin",
                    "input2ValueMax"});
}

// The revert button is optional and is listed only if it exists.
std::vector<std::shared_ptr<View>> FilterCellView::hoverViews() const {
    if (auto revert = revertButton.lock()) return {removeButton.lock(), revert};
    return {removeButton.lock()};
}

bool FilterCellView::usesVideoEQ() const {
    auto access = windowAccess(*this);
    auto d = access ? document() : nullptr;
    return access && d && d->player()->media() && access->videoFiltersOn();
}

bool FilterCellView::isFilterEnabled() const {
    auto access = windowAccess(*this);
    if (!access || !filter) return false;
    auto value = access->videoFilterInput(filter->name(), "enabled");
    // The pointer form of any_cast gives null for an empty value or another type instead of
    // throwing, so such an answer counts as off.
    const bool* on = std::any_cast<bool>(&value);
    return on && *on;
}

void FilterCellView::setFilterEnabled(bool on) {
    if (auto access = windowAccess(*this); access && filter) access->setVideoFilterInput(filter->name(), on, "enabled");
    // The labels are recoloured at once, without waiting for the next updateControls.
    updateLabelColors(on);
}

void FilterCellView::updateLabelColors(bool enabled) {
    // The system's text colours as the row's own appearance gives them (light text in the dark panels).
    CurrentDrawingAppearance appearance(effectiveAppearance());
    // The colours are looked up after the appearance above is set, so that they suit the row and
    // not whatever was drawn last.
    Color colour = enabled ? SystemColor::textColor() : SystemColor::disabledControlTextColor();
    for (auto& weak : inputLabels)
        if (auto label = weak.lock()) label->setTextColor(colour);
}

double FilterCellView::inputValue(size_t n) const {
    auto access = windowAccess(*this);
    // A blank input has no key to ask for, so it reads as 0, as does a value that is not stored as
    // a double.
    if (!access || !filter || n >= inputs.size() || inputs[n].key.empty()) return 0;
    auto value = access->videoFilterInput(filter->name(), inputs[n].key);
    const double* number = std::any_cast<double>(&value);
    return number ? *number : 0;
}

void FilterCellView::setInputValue(size_t n, double value) {
    auto access = windowAccess(*this);
    if (!access || !filter || n >= inputs.size() || inputs[n].key.empty()) return;
    // Rounding is given the input's own limits. When it yields nothing, the filter is not touched
    // and the field goes back to the value in force, so the text never shows a number that was not
    // stored.
    auto rounded = roundedToHundredths(value, inputs[n].minimum, inputs[n].maximum);
    if (!rounded) {
        if (auto field = inputTextFields[n].lock()) field->setStringValue(delayValueText(inputValue(n)));
        return;
    }
    access->setVideoFilterInput(filter->name(), *rounded, inputs[n].key);
}

void FilterCellView::setNilInputValue(size_t n) {
    std::weak_ptr<FilterCellView> weak = std::static_pointer_cast<FilterCellView>(weak_from_this().lock());
    // The default is applied after the control's current write has finished. By then
    // updateForFilter may have brought in a filter with fewer inputs, so the index is checked
    // again. Going through setInputValue gives the default the same rounding and the same checks
    // as a typed number.
    DispatchQueue::main()->async([weak, n] {
        auto self = weak.lock();
        if (self && n < self->inputs.size()) self->setInputValue(n, self->inputs[n].defaultValue);
    });
}

void FilterCellView::updateControls() {
    bool enabled = isFilterEnabled();
    std::vector<std::string> keys{"usesVideoEQ", "isFilterEnabled"};
    // The announced values stop at three, the number of controls, even if the filter has more
    // inputs. Each announcement makes the bound control read its value again through valueForKey.
    for (size_t n = 0; n < inputs.size() && n < 3; ++n) keys.push_back(inputKeyName(n, "Value"));
    announceChange(keys);
    updateLabelColors(enabled);
}

}  // namespace tavren
