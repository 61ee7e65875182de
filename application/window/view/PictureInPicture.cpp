/*
 * Floats one content view in a small window and takes it down again in steps the delegate can
 * follow. Presenting computes a frame, gets a window from the installed factory or the borderless
 * default, and puts the picture below a view of hover buttons. Those buttons call back into the
 * controller, which tells the delegate about play and pause and lets it refuse a close. While
 * window_ is set, presenting again does nothing.
 */
#include "application/window/view/PictureInPicture.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "application/panels/themed/ImageButton.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/TrackingArea.h"
#include "platform/appkit/View.h"
#include "platform/quartzcore/Layer.h"

namespace tavren {

using namespace platform;

namespace {

// Guards the function that factory() returns by reference; hold it for as long as that reference
// is in use.
std::mutex factoryMutex;
PIPController::WindowFactory& factory() {
    static PIPController::WindowFactory f;
    return f;
}

// The picture-in-picture window's content: the picture, and play, pause and close buttons while the pointer is over it.
class PIPContentView : public View {
public:
    explicit PIPContentView(Rect frame) : View(frame) {}
    std::string className() const override { return "PIPContentView"; }
    std::shared_ptr<View> controls;
    TrackingAreaPtr area;
    bool mouseDownCanMoveWindow() const override { return true; }
    void updateTrackingAreas() override {
        if (area) removeTrackingArea(area);
        area = TrackingArea::make(bounds(), TrackingAreaOptions::mouseEnteredAndExited | TrackingAreaOptions::activeAlways,
                                  std::static_pointer_cast<Responder>(shared_from_this()));
        addTrackingArea(area);
    }
    void mouseEntered(const Event&) override {
        if (controls) controls->setHidden(false);
    }
    void mouseExited(const Event&) override {
        if (controls) controls->setHidden(true);
    }
    void mouseDown(const Event& event) override {
        if (auto w = window()) w->performWindowDrag(event);
    }
};

}  // namespace

void PIPController::setWindowFactory(WindowFactory f) {
    std::lock_guard lock(factoryMutex);
    factory() = std::move(f);
}

PIPController::WindowFactory PIPController::installedWindowFactory() {
    // Returns a copy, so the caller runs the factory after the lock is released and the factory
    // may itself call setWindowFactory().
    std::lock_guard lock(factoryMutex);
    return factory();
}

std::shared_ptr<Window> PIPController::makeBorderlessWindow(Rect frame) {
    return Window::make(frame, WindowStyleMask::borderless);
}

// Takes a quarter of the visible width, kept within 160 to 480, and derives the height from the
// aspect; a zero or negative side counts as 16:9. A 1600 by 900 area at 0, 0 with a 16:9 video
// gives 400 by 225 at x 1180, y 20.
Rect PIPController::frameFor(Rect visible, Size aspect) {
    double ratio = (aspect.width > 0 && aspect.height > 0) ? aspect.width / aspect.height : 16.0 / 9;
    double width = std::round(std::clamp(visible.width() / 4, 160.0, 480.0));
    double height = std::round(width / ratio);
    // Tall videos are limited by half the visible height instead: 9:16 in 1600 by 900 would be 711
    // high, so it becomes 450 high and 253 wide. The 160 minimum is not applied again.
    if (height > visible.height() / 2) {
        height = std::round(visible.height() / 2);
        width = std::round(height * ratio);
    }
    const double margin = 20;
    return {visible.maxX() - margin - width, visible.minY() + margin, width, height};
}

void PIPController::presentViewControllerAsPictureInPicture(const std::shared_ptr<ViewController>& content) {
    if (!content || window_) return;
    content_ = content;
    auto screen = Screen::main();
    Rect visible = screen ? screen->visibleFrame : Rect{0, 0, 1280, 720};
    Rect frame = frameFor(visible, aspectRatio);
    WindowFactory make = installedWindowFactory();
    window_ = make ? make(frame) : makeBorderlessWindow(frame);
    if (!window_) return;
    window_->setFrame(frame);
    window_->setLevel(WindowLevel::floating);
    // Hiding the application while the picture floats leaves this window on the screen.
    window_->setCanHide(false);
    window_->setMovable(true);
    window_->setMovableByWindowBackground(true);
    window_->setContentAspectRatio(frame.size);
    auto root = std::make_shared<PIPContentView>(Rect{0, 0, frame.width(), frame.height()});
    auto picture = content->view();
    if (picture) {
        picture->setFrame(root->bounds());
        picture->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::heightSizable);
        root->addSubview(picture);
        if (auto layer = picture->layer())
            for (auto& sub : layer->sublayers()) sub->setFrame(picture->bounds());
    }
    auto controls = std::make_shared<View>(Rect{0, 0, frame.width(), frame.height()});
    controls->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::heightSizable);
    controls->setHidden(true);
    // The button actions hold the controller weakly, so they don't keep it alive and a click after
    // it is gone does nothing.
    std::weak_ptr<PIPController> weak = std::static_pointer_cast<PIPController>(weak_from_this().lock());
    auto button = [&](const char* name, Rect r, void (PIPController::*act)()) {
        auto b = std::make_shared<ImageButton>(r);
        b->imageName = name;
        b->transparentBackground = true;
        b->updateImages();
        b->setBordered(false);
        b->setAction("pipButton:");
        b->addAction("pipButton:", [weak, act](Object*) {
            if (auto self = weak.lock()) ((*self).*act)();
        });
        b->setTarget(b);
        controls->addSubview(b);
    };
    double cx = frame.width() / 2, cy = frame.height() / 2;
    button("play_Template", {cx - 40, cy - 14, 28, 28}, &PIPController::play);
    button("pause_Template", {cx + 12, cy - 14, 28, 28}, &PIPController::pause);
    // Y grows upwards, so this leaves 6 between the 28 high button and the top edge: 34 is 28 plus
    // 6.
    button("close_Template", {6, frame.height() - 34, 28, 28}, &PIPController::closeButtonClicked);
    root->controls = controls;
    root->addSubview(controls);
    window_->setContentView(root);
    window_->orderFront();
}

void PIPController::dismissViewController(const std::shared_ptr<ViewController>& content) {
    // closing_ stops a delegate callback from starting a second dismissal. Null content closes
    // whatever is showing; content other than the one showing is ignored.
    if (closing_ || !window_ || (content && content != content_)) return;
    closing_ = true;
    // Keeps the controller alive to the end, even if a callback drops the last outside reference.
    auto self = std::static_pointer_cast<PIPController>(shared_from_this());
    if (auto d = delegate.lock()) d->pipWillClose(*this);
    // The window leaves the member before pipDidClose, where pipWindow() is therefore already
    // null, while content() still answers until after that call.
    auto w = window_;
    window_.reset();
    if (content_ && content_->viewIfLoaded()) content_->viewIfLoaded()->removeFromSuperview();
    w->orderOut();
    w->close();
    if (auto d = delegate.lock()) d->pipDidClose(*this);
    // closeButtonClicked() passes content_ itself by reference, so the content parameter may be
    // empty from here on.
    content_.reset();
    closing_ = false;
}

void PIPController::play() {
    playing = true;
    if (auto d = delegate.lock()) d->pipActionPlay(*this);
}

void PIPController::pause() {
    playing = false;
    if (auto d = delegate.lock()) d->pipActionPause(*this);
}

void PIPController::stop() {
    if (auto d = delegate.lock()) d->pipActionStop(*this);
}

void PIPController::closeButtonClicked() {
    auto d = delegate.lock();
    if (d && !d->pipShouldClose(*this)) return;
    dismissViewController(content_);
}

}  // namespace tavren
