/*
 * Runs the title bar drawn over a player window: its three window buttons, the title text with a
 * document icon, and the mouse handling that drags, zooms or minimizes the window. The buttons
 * target the title bar, whose registered actions forward to whichever window holds it at that
 * moment. Changes of theme, modifier keys, sheet or full-screen state pass through updateButton,
 * which picks image and action together and then refreshes the picture. Changes of size, title
 * icon or topmost button end in layoutTitle. awakeFromNib must run first, since it registers the
 * artwork and actions and creates the buttons the rest relies on.
 */
#include "application/window/view/PlayerViewTitleBar.h"

#include "platform/system/Workspace.h"

#include <cmath>

#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/ObservationCenter.h"
#include "application/foundation/Settings.h"
#include "application/window/view/PlayerView.h"
#include "application/window/view/PlayerViewInternal.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/ImageRegistry.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/URL.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/ImageContext.h"
#include "platform/graphics/TextAttributes.h"
#include "platform/graphics/TextLayout.h"
#include "platform/quartzcore/Layer.h"

namespace tavren {

using namespace platform;
using namespace viewdetail;
using defaults::Key;

// ---- PlayerWindowTitleLabel ----------------------------------------------------------------------------------------

bool PlayerWindowTitleLabel::isActive() const {
    // An inactive application or a label without a window counts as inactive. Otherwise the window
    // is active when it is key or carries a sheet, and also when the key window is a utility
    // window, so focusing such a panel does not dim the title.
    auto app = Application::shared();
    if (!app->isActive()) return false;
    auto w = window();
    if (!w) return false;
    if (w->isKeyWindow() || w->attachedSheet()) return true;
    auto key = app->keyWindow();
    return key && (key->styleMask() & WindowStyleMask::utilityWindow) != 0;
}

// ---- PlayerWindowTrafficLightButton --------------------------------------------------------------------------------

PlayerWindowTrafficLightButton::PlayerWindowTrafficLightButton(Rect frame) : Button(frame) {
    setBordered(false);
    setImagePosition(ImagePosition::imageOnly);
    setBezelStyle(BezelStyle::regularSquare);
    setButtonType(ButtonType::momentaryChange);
}

void PlayerWindowTrafficLightButton::setRollover(bool on) {
    // An unchanged state skips the image refresh, so a caller that has just replaced imageSet must
    // call updateImage itself.
    if (on == rollover_) return;
    rollover_ = on;
    updateImage(on);
}

std::string PlayerWindowTrafficLightButton::currentStateSuffix() const {
    // Each state falls back to a less specific picture when its own is absent: pressed tries _P,
    // then _R, then _N. A suffix is returned only if imageSet has it, which keeps the lookup with
    // at() in updateImage from throwing; an empty result means no picture at all.
    auto has = [&](const char* s) { return imageSet.count(s) != 0; };
    if (!isEnabled()) return has("_X") ? "_X" : (has("_N") ? "_N" : "");
    if (isHighlighted()) return has("_P") ? "_P" : has("_R") ? "_R" : has("_N") ? "_N" : "";
    if (rollover_) return has("_R") ? "_R" : has("_N") ? "_N" : "";
    return has("_N") ? "_N" : "";
}

void PlayerWindowTrafficLightButton::updateImage(bool rollover) {
    // Stored before the early return, so a rollover set while the image set is still empty counts
    // once images arrive.
    rollover_ = rollover;
    if (imageSet.empty()) return;
    std::string suffix = currentStateSuffix();
    setImage(suffix.empty() ? Image() : imageSet.at(suffix));
    auto pressed = imageSet.find("_P");
    if (pressed != imageSet.end()) buttonCell()->setAlternateImage(pressed->second);
    setNeedsDisplay(true);
}

void PlayerWindowTrafficLightButton::setEnabled(bool on) {
    Button::setEnabled(on);
    // Enabling switches between the _X picture and the normal ones, so the image is chosen again
    // with the rollover state kept.
    updateImage(rollover_);
}

void PlayerWindowTrafficLightButton::viewDidMoveToWindow() {
    Button::viewDidMoveToWindow();
    updateImage(rollover_);
}

// ---- PlayerViewTitleBar --------------------------------------------------------------------------------------------

namespace {

const char* baseName(int imageKind) {
    // Kinds 0 to 2 share their numbers with the button kinds. 3 and 4 exist only as pictures of
    // the third button, chosen in updateButton: 3 for leaving full screen, 4 falling to the
    // default for plain zoom.
    switch (imageKind) {
        case 0: return "close";
        case 1: return "miniaturize";
        case 2: return "enterFullScreen";
        case 3: return "exitFullScreen";
        default: return "zoom";
    }
}

// A picture redrawn with a soft black shadow, one point larger on every side.
Image shadowed(const Image& source) {
    // The one-point margin leaves room for the shadow's blur radius of 1: a 14 by 16 picture
    // becomes 16 by 18, with the source drawn at (1, 1). makeTrafficLightImage grows the button by
    // the same margin.
    Size s = source.size();
    return Image::drawn({s.width + 2, s.height + 2}, false, [source, s](GraphicsContext& c, const Rect&) {
        c.saveGState();
        c.setShadow(Shadow{{0, 0}, 1, Color::black()});
        c.drawImage(source, {1, 1, s.width, s.height});
        c.restoreGState();
    });
}

}  // namespace

void PlayerViewTitleBar::awakeFromNib() {
    ThemeView::awakeFromNib();
    registerPlayerViewArtwork();
    // The stored actions and the observer hold only this weak reference; a strong one in the
    // view's own actions would keep it alive for good.
    std::weak_ptr<PlayerViewTitleBar> weak = std::static_pointer_cast<PlayerViewTitleBar>(weak_from_this().lock());
    // Wraps a window call as an action. The window is looked up at each click, so the action
    // follows the title bar to another window and does nothing without one.
    auto forward = [weak](void (*act)(Window&, Object*)) {
        return [weak, act](Object* sender) {
            auto self = weak.lock();
            auto w = self ? self->window() : nullptr;
            if (w) act(*w, sender);
        };
    };
    addAction("performClose:", forward([](Window& w, Object* s) { w.performClose(s); }));
    addAction("miniaturize:", forward([](Window& w, Object* s) { w.miniaturize(s); }));
    addAction("zoom:", forward([](Window& w, Object* s) { w.zoom(s); }));
    addAction("toggleFullScreen:", forward([](Window& w, Object* s) { w.toggleFullScreen(s); }));
    // A folder or the file chosen in the document icon's path menu is shown in the desktop's file manager.
    addAction("revealPathComponent:", [](Object* sender) {
        auto item = dynamic_cast<MenuItem*>(sender);
        auto component = item ? std::dynamic_pointer_cast<PathComponentObject>(item->representedObject()) : nullptr;
        if (component) Workspace::selectFile(component->path);
    });
    // Needs the actions and artwork set up above, and a shared owner for this view, because
    // addButton calls shared_from_this.
    for (int kind = 0; kind < 3; ++kind) addButton(static_cast<ButtonKind>(kind));
    if (auto label = titleLabel.lock()) {
        label->setLabelFont(Font::systemFont(13));
        label->setLabelAlignment(TextAlignment::left);
    }
    if (auto topmost = topmostButton.lock()) {
        topmost->imageName = "topmost_Template";
        topmost->updateImages();
        topmost->isTinted = window() && window()->level() == floatingWindowLevel();
        topmost->updateImages();
    }
    auto defaults = store();
    // The initial option asks for a first call on registration, which applies the stored setting
    // to the topmost button without a separate step here.
    ObservationCenter::shared().addObserver(
        ObserverRef(static_cast<const void*>(this)),
        [weak](const KVNotification&) {
            auto run = [weak] {
                if (auto self = weak.lock()) self->showsTopmostButtonDidChange();
            };
            // A setting may change on another thread, but views are touched on the main one. The
            // weak reference is locked only when the work runs, so a title bar destroyed in the
            // meantime is skipped.
            if (DispatchQueue::isMainThread()) run();
            else DispatchQueue::main()->async(run);
        },
        defaults, "Tavren_showsTopmostButton", KVOptions::initial);
}

PlayerViewTitleBar::~PlayerViewTitleBar() {
    // Observer, store and key must match those given in awakeFromNib for the registration to be
    // found.
    ObservationCenter::shared().removeObserver(ObserverRef(static_cast<const void*>(this)), store().get(),
                                               "Tavren_showsTopmostButton");
    for (auto& token : notifications_) NotificationCenter::defaultCenter().removeObserver(token);
}

void PlayerViewTitleBar::showsTopmostButtonDidChange() {
    if (auto topmost = topmostButton.lock()) topmost->setHidden(!flag(Key::showsTopmostButton));
    // A visible topmost button limits the title on the right, so showing or hiding it changes the
    // room available.
    layoutTitle();
}

void PlayerViewTitleBar::addButton(ButtonKind kind) {
    // Buttons start 20 points apart, at x = 7, 27 and 47, with their top edge 4 points below the
    // top of the bar. The flexible bottom margin keeps them at the top when the height changes.
    auto button = std::make_shared<PlayerWindowTrafficLightButton>(
        Rect{7.0 + 20 * kind, bounds().maxY() - 20, 14, 16});
    button->setAutoresizingMask(AutoresizingMask::minYMargin);
    button->setTarget(std::static_pointer_cast<ActionObject>(shared_from_this()));
    switch (kind) {
        case close: closeButton = button; button->setAction("performClose:"); break;
        case miniaturize: miniaturizeButton = button; button->setAction("miniaturize:"); break;
        case zoom: zoomButton = button; button->setAction("toggleFullScreen:"); break;
    }
    addSubview(button);
    // Comes after the member is assigned, because updateButton finds the button through that
    // member.
    updateButton(kind, false);
}

Rect PlayerViewTitleBar::groupRect() const {
    if (!closeButton || !zoomButton) return {};
    // The miniaturize button lies between the other two, so their union covers all three and the
    // gaps: initially x from 7 to 61. Before the buttons exist the rectangle is empty.
    return closeButton->frame().united(zoomButton->frame());
}

bool PlayerViewTitleBar::pointerInGroup() const {
    auto w = window();
    if (!w) return false;
    // Asks the window for the current pointer position instead of using an event, so it also works
    // when a theme, focus or visibility change prompts the check.
    Point p = convertPointFromView(w->mouseLocationOutsideOfEventStream(), nullptr);
    return mouseInRect(p, groupRect());
}

void PlayerViewTitleBar::updateButton(ButtonKind kind, bool alternate) {
    std::shared_ptr<PlayerWindowTrafficLightButton> button;
    int imageKind = kind;
    if (kind == close) button = closeButton;
    else if (kind == miniaturize) button = miniaturizeButton;
    else {
        button = zoomButton;
        auto w = window();
        // Full screen is tested first and wins over the Option key and sheets: the button must
        // then offer the way out.
        if (w && playerWindowOf(w) && w->isFullScreen()) {
            button->setAction("toggleFullScreen:");
            imageKind = 3;
        } else if (alternate || (w && w->attachedSheet()) || isSheetMode) {
            button->setAction("zoom:");
            imageKind = 4;
        } else {
            button->setAction("toggleFullScreen:");
            imageKind = 2;
        }
        isAlternate = imageKind == 4;
    }
    if (!button) return;
    makeTrafficLightImage(imageKind, *button);
    button->setRollover(pointerInGroup());
    // Needed besides setRollover, which returns early when the rollover state is unchanged and
    // would leave a picture from the old set on screen.
    button->updateImage(button->rollover());
}

std::string PlayerViewTitleBar::tintPart() {
    // The desktop's control tint is the default one here: blue.
    return "_blue";
}

void PlayerViewTitleBar::makeTrafficLightImage(int imageKind, PlayerWindowTrafficLightButton& button) {
    std::map<std::string, Image> set;
    std::string base = baseName(imageKind);
    for (const char* state : {"_N", "_R", "_P"}) {
        // The tinted name is tried first, such as close_blue with _N, then the plain close with
        // _N. A state found under neither name stays out of the set and is handled by the
        // fallbacks in currentStateSuffix.
        auto image = makeImage(base + tintPart(), state);
        if (!image) image = makeImage(base, state);
        if (image) set[state] = *image;
    }
    bool transparent = flag(Key::transparentTitleBar);
    bool dark = theme == Theme::dark;
    // The window's own appearance, when it has one, overrides the theme in choosing the disabled
    // picture.
    if (auto w = window(); w && w->appearance()) dark = w->appearance()->isDark();
    std::string appearance = dark ? "_dark" : "_light";
    // Under a dark appearance, a transparent bar over a player layer that draws no background
    // takes the light variant of the disabled picture.
    if (dark && transparent)
        if (auto view = enclosing<PlayerView>(); view && !view->playerLayer()->drawsBackground()) appearance = "_light";
    auto off = makeImage("trafficLightOff" + appearance, "_X");
    if (!off) off = makeImage("trafficLightOff", "_X");
    if (off) set["_X"] = *off;
    Rect f = button.frame();
    if (transparent) {
        for (auto& [state, image] : set) image = shadowed(image);
        // The width test makes repeated calls harmless: a 14-point button grows once to 16, and
        // the branch below shrinks it back to 14 when transparency is turned off. Without it the
        // button would grow at every update.
        if (f.width() == 14) button.setFrame(f.insetBy(-1, -1));
    } else if (f.width() > 14) {
        button.setFrame(f.insetBy(1, 1));
    }
    // Only the set is replaced here; the caller has to run updateImage for the button to show it.
    button.imageSet = std::move(set);
}

void PlayerViewTitleBar::applyTheme(Theme t, bool over) {
    transparentBackground = over;
    ThemeView::applyTheme(t, over);
    // The pictures depend on theme and transparency, so all three sets are rebuilt.
    for (int kind = 0; kind < 3; ++kind) updateButton(static_cast<ButtonKind>(kind), false);
}

void PlayerViewTitleBar::setRollover(bool on) {
    // The three buttons light up together, whichever one the pointer is over.
    for (auto* b : {&closeButton, &miniaturizeButton, &zoomButton})
        if (*b) (*b)->setRollover(on);
    isGroupHovered = on;
}

void PlayerViewTitleBar::updateTrackingAreas() {
    if (groupArea_) removeTrackingArea(groupArea_);
    // The area is built from the current button frames, so it is replaced rather than kept. It
    // stays active in inactive windows too, letting the buttons respond there.
    groupArea_ = TrackingArea::make(groupRect(),
                                    TrackingAreaOptions::mouseEnteredAndExited | TrackingAreaOptions::activeAlways,
                                    std::static_pointer_cast<Responder>(shared_from_this()));
    addTrackingArea(groupArea_);
    setRollover(false);
}

void PlayerViewTitleBar::mouseEntered(const Event&) {
    // The entry is checked against the pointer's present position, so an event that arrives after
    // the pointer has left does not light the group.
    if (pointerInGroup()) setRollover(true);
}

void PlayerViewTitleBar::mouseExited(const Event&) { setRollover(false); }

void PlayerViewTitleBar::activeStateDidChange() {
    ThemeView::activeStateDidChange();
    setRollover(pointerInGroup());
    if (documentIconButton) documentIconButton->setNeedsDisplay(true);
}

void PlayerViewTitleBar::setHidden(bool hidden) {
    ThemeView::setHidden(hidden);
    if (!hidden) {
        // The bar may appear beneath a resting pointer, so the rollover is checked here instead of
        // waiting for the mouse to enter.
        if (pointerInGroup()) setRollover(true);
        if (documentIconButton) documentIconButton->setNeedsDisplay(true);
    }
}

void PlayerViewTitleBar::modifierFlagsChanged(uint64_t flags) {
    modifierFlags_ = flags;
    // Holding Option turns the third button from full screen to plain zoom, and releasing it turns
    // it back. In a full-screen player window updateButton ignores the key.
    updateButton(zoom, (flags & ModifierFlags::option) != 0);
}

void PlayerViewTitleBar::windowWillBeginSheet() {
    // Set before the update and kept for the sheet's duration, so later refreshes that pass
    // alternate as false still give plain zoom.
    isSheetMode = true;
    if (closeButton) {
        closeButton->setEnabled(false);
        closeButton->setRollover(false);
    }
    updateButton(zoom, true);
}

void PlayerViewTitleBar::windowDidEndSheet() {
    // Must be cleared before updateButton runs, or the button would stay on zoom. A sheet still
    // attached to the window has the same effect.
    isSheetMode = false;
    if (closeButton) {
        closeButton->setEnabled(true);
        closeButton->setRollover(false);
    }
    updateButton(zoom, false);
}

void PlayerViewTitleBar::windowWillEnterFullScreen() {
    // Miniaturizing is blocked as the transition begins, while the zoom button waits for its end,
    // because its picture and action follow the window's isFullScreen.
    if (miniaturizeButton) miniaturizeButton->setEnabled(false);
}

void PlayerViewTitleBar::windowDidEnterFullScreen() {
    updateButton(zoom, false);
    if (auto t = topmostButton.lock()) t->setEnabled(false);
}

void PlayerViewTitleBar::windowWillExitFullScreen() {
    if (miniaturizeButton) miniaturizeButton->setEnabled(true);
}

void PlayerViewTitleBar::windowDidExitFullScreen() {
    updateButton(zoom, false);
    if (auto t = topmostButton.lock()) t->setEnabled(true);
}

void PlayerViewTitleBar::viewDidMoveToWindow() {
    ThemeView::viewDidMoveToWindow();
    // Old registrations go before the window check, so a title bar taken out of its window stops
    // listening, and one moved to another window does not hear both.
    for (auto& token : notifications_) NotificationCenter::defaultCenter().removeObserver(token);
    notifications_.clear();
    auto w = window();
    if (!w) return;
    std::weak_ptr<PlayerViewTitleBar> weak = std::static_pointer_cast<PlayerViewTitleBar>(weak_from_this().lock());
    auto add = [&](const std::string& name, void (PlayerViewTitleBar::*handler)()) {
        notifications_.push_back(NotificationCenter::defaultCenter().addObserver(
            name, std::static_pointer_cast<Object>(w), [weak, handler](const Notification&) {
                if (auto self = weak.lock()) ((*self).*handler)();
            }));
    };
    add(Window::willEnterFullScreenNotification, &PlayerViewTitleBar::windowWillEnterFullScreen);
    add(Window::didEnterFullScreenNotification, &PlayerViewTitleBar::windowDidEnterFullScreen);
    add(Window::willExitFullScreenNotification, &PlayerViewTitleBar::windowWillExitFullScreen);
    add(Window::didExitFullScreenNotification, &PlayerViewTitleBar::windowDidExitFullScreen);
    if (auto t = topmostButton.lock()) {
        t->isTinted = w->level() == floatingWindowLevel();
        t->updateImages();
    }
    // Repeated on every move because the images and the zoom action depend on the window's
    // appearance, sheet and full-screen state.
    for (int kind = 0; kind < 3; ++kind) updateButton(static_cast<ButtonKind>(kind), false);
    if (auto label = titleLabel.lock()) label->setStringValue(w->title());
    updateDocumentIcon(w->representedURL());
    layoutTitle();
}

void PlayerViewTitleBar::setFrame(Rect frame) {
    Rect old = this->frame();
    ThemeView::setFrame(frame);
    // The title is placed within the bounds, so moving the bar without resizing it needs no new
    // layout.
    if (old.size != frame.size) layoutTitle();
}

std::string PlayerViewTitleBar::buttonImageName(ButtonKind kind) const {
    const PlayerWindowTrafficLightButton* b =
        kind == close ? closeButton.get() : kind == miniaturize ? miniaturizeButton.get() : zoomButton.get();
    if (!b) return {};
    if (kind != zoom) return baseName(kind);
    // updateButton sets the zoom: action exactly when it picks the plain zoom picture, so the
    // action tells which picture is in use.
    if (b->action() == "zoom:") return "zoom";
    auto w = window();
    return (w && w->isFullScreen() && playerWindowOf(w)) ? "exitFullScreen" : "enterFullScreen";
}

std::string PlayerViewTitleBar::buttonAction(ButtonKind kind) const {
    const PlayerWindowTrafficLightButton* b =
        kind == close ? closeButton.get() : kind == miniaturize ? miniaturizeButton.get() : zoomButton.get();
    return b ? std::string(b->action()) : std::string();
}

double PlayerViewTitleBar::titleLabelWidth() const {
    auto label = titleLabel.lock();
    return label ? label->frame().width() : 0;
}

void PlayerViewTitleBar::layoutTitle() {
    auto label = titleLabel.lock();
    if (!label || !zoomButton) return;
    Attributes attributes = label->attributes;
    // Works on a copy of the label's attributes. Measuring needs a font, so a missing one is
    // filled in from the label or the 13-point system font.
    if (!attributes.count(TextAttribute::font))
        attributes[TextAttribute::font] = AttributeValue(label->labelFont().value_or(Font::systemFont(13)));
    Size text = measureText(AttributedString::fromUtf8(label->stringValue(), attributes));
    double tw = std::ceil(text.width), th = std::ceil(std::max(text.height, 16.0));
    bool icon = documentIconButton != nullptr;
    const double iconWidth = 16;
    if (icon) tw += iconWidth + 4;
    double y = bounds().maxY() - 22 + 3;
    // Icon, 4-point gap and text are centred as one block, but never closer than 8 points to the
    // zoom button. In a bar 400 wide with 100-point text and an icon, the block is 120 wide: the
    // icon goes to x = 140 and the text to 160.
    double x = std::round((bounds().width() - tw) * 0.5);
    x = std::max(x, zoomButton->frame().maxX() + 8);
    if (icon) {
        documentIconButton->setFrame({x, y, 16, 16});
        x += iconWidth + 4;
        tw -= iconWidth + 4;
    }
    auto topmost = topmostButton.lock();
    double r = (topmost && !topmost->isHidden()) ? topmost->frame().minX() : bounds().maxX();
    // The text stops 10 points short of the visible topmost button or the right edge. In a bar 150
    // wide with 100-point text, no icon, no topmost button and a zoom button ending at 61, the
    // text starts at 69 and is cut to 71 points to end at 140.
    r = r - 8 - 2;
    double width = tw;
    if (x + tw > r) width = r - x;
    double blur = 0;
    if (auto it = label->attributes.find(TextAttribute::shadow); it != label->attributes.end())
        if (auto* s = it->second.get<Shadow>()) blur = s->blurRadius;
    // The frame grows by the shadow's blur on every side to leave room for it without shifting the
    // text's intended position. A negative width, when no room is left, is raised to zero first.
    label->setFrame({x - blur, y - blur, std::max(0.0, width) + 2 * blur, th + 2 * blur});
}

void PlayerViewTitleBar::updateDocumentIcon(const std::string& url) {
    // The icon is rebuilt for each URL, and an empty URL leaves none, which also turns off the
    // path menu in rightMouseDown.
    if (documentIconButton) documentIconButton->removeFromSuperview();
    documentIconButton.reset();
    if (url.empty()) {
        layoutTitle();
        return;
    }
    auto parsed = URL::make(url);
    auto button = std::make_shared<Button>(Rect{0, 0, 16, 16});
    button->setBordered(false);
    button->setImagePosition(ImagePosition::imageOnly);
    bool isFile = parsed && parsed->isFileURL();
    if (auto image = ImageRegistry::named(isFile ? "documentIcon" : ImageName::network)) button->setImage(*image);
    // Only a file has a path to show, so the icon of any other URL is a disabled network picture.
    button->setEnabled(isFile);
    documentURL_ = url;
    // Set before layoutTitle, which reserves space for the icon only if this member is filled.
    documentIconButton = button;
    addSubview(button);
    layoutTitle();
}

std::shared_ptr<Menu> PlayerViewTitleBar::pathMenu() const {
    auto parsed = URL::make(documentURL_);
    if (!parsed || !parsed->isFileURL()) return nullptr;
    auto menu = Menu::make("");
    std::filesystem::path path = parsed->filePath();
    // The file first, then each folder up to the root; choosing one reveals it through the document.
    for (auto p = path; !p.empty(); p = p.parent_path()) {
        std::string name = p.filename().string();
        // The root has no file name, so its full path serves as the title: /a/b.mkv gives the
        // items b.mkv, a and /.
        if (name.empty()) name = p.string();
        auto item = MenuItem::make(name, "revealPathComponent:", "");
        item->setTarget(std::const_pointer_cast<PlayerViewTitleBar>(
            std::static_pointer_cast<const PlayerViewTitleBar>(shared_from_this())));
        item->setRepresentedObject(std::make_shared<PathComponentObject>(p.string()));
        menu->addItem(item);
        // The root is its own parent, so without this the loop would never end for an absolute
        // path. A relative path ends when its parent becomes empty.
        if (p == p.parent_path()) break;
    }
    return menu;
}

void PlayerViewTitleBar::mouseDown(const Event& event) {
    // The second press must not start a window drag, since mouseUp handles the double-click.
    if (event.clickCount >= 2) return;
    auto w = window();
    // Outside full screen the window has no frame of its own: the title bar moves it.
    if (w && !w->isFullScreen() && w->isMovable()) w->performWindowDrag(event);
}

// Left empty because the drag started in mouseDown is carried on by the window.
void PlayerViewTitleBar::mouseDragged(const Event&) {}

void PlayerViewTitleBar::mouseUp(const Event& event) {
    auto w = window();
    if (!w || event.type != EventType::leftMouseUp) return;
    // Exactly two clicks, so a third quick click does not repeat the action.
    if (event.clickCount != 2) return;
    // In full screen a double-click leaves it, whatever the desktop's double-click setting says.
    if (w->isFullScreen()) {
        w->toggleFullScreen(this);
        return;
    }
    // Used when the desktop setting is absent or is not text. A value other than Maximize or
    // Minimize is recorded but does nothing.
    std::string action = "Maximize";
    auto global = store()->globalDomain();
    if (auto it = global.find("AppleActionOnDoubleClick"); it != global.end())
        if (auto* text = it->second.asString()) action = *text;
    lastDoubleClickAction_ = action;
    if (action == "Maximize") w->zoom(this);
    else if (action == "Minimize" && miniaturizeButton) miniaturizeButton->performClick(this);
}

void PlayerViewTitleBar::rightMouseDown(const Event& event) {
    // Counts how deeply calls are nested, as passing the event to the superview could lead back
    // here. Beyond nine levels the menu is no longer offered.
    ++rightMouseDownCallCount_;
    Point p = convertPointFromView(event.locationInWindow, nullptr);
    auto label = titleLabel.lock();
    Rect area = documentIconButton ? documentIconButton->frame() : Rect{};
    if (label) area = area.united(label->frame());
    if (documentIconButton && !documentIconButton->isHidden() && rightMouseDownCallCount_ <= 9 &&
        mouseInRect(p, area)) {
        // With a URL that is not a file there is no menu, and the click ends here without going to
        // the superview.
        if (auto menu = pathMenu()) {
            auto state = std::dynamic_pointer_cast<PopUpMenuVisibility>(window());
            // The window is told that a menu is up for just the span of the presenter or popUp
            // call, so both calls must stay paired around it.
            if (state) state->setPopupMenuVisible(true);
            shownPathMenu_ = menu;
            if (pathMenuPresenter) pathMenuPresenter(*menu);
            else tavren::popUp(*menu, documentIconButton, false, documentIconButton->bounds());
            if (state) state->setPopupMenuVisible(false);
        }
    } else if (auto s = superview()) {
        s->rightMouseDown(event);
    }
    --rightMouseDownCallCount_;
}

// Paints nothing, leaving what lies behind the bar visible around its buttons and title.
void PlayerViewTitleBar::draw(GraphicsContext&, Rect) {}

}  // namespace tavren
