#pragma once
// Picture in picture. There is no system facility for it here, so the player keeps its own: a frameless window at
// the floating level, of the video's aspect, in the lower right of the screen's visible frame, which the player
// layer's root moves into while picture in picture is on. It offers play, pause and close while the pointer is over
// it; closing it runs the controller's will-close and did-close steps, which put the picture back.
#include <functional>
#include <memory>

#include "platform/appkit/Controllers.h"
#include "platform/appkit/Geometry.h"
#include "platform/appkit/Window.h"

namespace tavren {

// What the picture-in-picture controller tells the view that presented it.
class PIPDelegate {
public:
    virtual ~PIPDelegate() = default;
    virtual bool pipShouldClose(class PIPController&) { return true; }
    virtual void pipWillClose(class PIPController&) {}
    virtual void pipDidClose(class PIPController&) {}
    virtual void pipActionPlay(class PIPController&) {}
    virtual void pipActionPause(class PIPController&) {}
    virtual void pipActionStop(class PIPController&) {}
};

class PIPController : public platform::ViewController {
public:
    std::string className() const override { return "PIPController"; }

    platform::Size aspectRatio;
    bool playing = false;
    std::weak_ptr<PIPDelegate> delegate;
    platform::Rect replacementRect;
    std::weak_ptr<platform::Window> replacementWindow;

    // Shows the content in its own window (made through the window factory).
    void presentViewControllerAsPictureInPicture(const std::shared_ptr<platform::ViewController>& content);
    // Closes: the delegate's will-close, the window goes, then did-close.
    void dismissViewController(const std::shared_ptr<platform::ViewController>& content);
    // Buttons shown on hover.
    void play();
    void pause();
    void stop();
    // The close button: asks the delegate, then dismisses.
    void closeButtonClicked();

    const std::shared_ptr<platform::Window>& pipWindow() const { return window_; }
    std::shared_ptr<platform::ViewController> content() const { return content_; }
    // The frame the window gets on a screen's visible frame for the aspect.
    static platform::Rect frameFor(platform::Rect visibleFrame, platform::Size aspect);

    // Makes the picture-in-picture window (tests may install a fake host; the default makes a platform window).
    using WindowFactory = std::function<std::shared_ptr<platform::Window>(platform::Rect frame)>;
    static void setWindowFactory(WindowFactory factory);
    static WindowFactory installedWindowFactory();
    // The product's maker: a borderless platform window (the Qt host shows it at the floating level).
    static std::shared_ptr<platform::Window> makeBorderlessWindow(platform::Rect frame);

private:
    std::shared_ptr<platform::Window> window_;
    std::shared_ptr<platform::ViewController> content_;
    bool closing_ = false;
};

}  // namespace tavren
