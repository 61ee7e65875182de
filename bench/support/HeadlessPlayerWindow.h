#pragma once
// A player window without a screen for the benches that drive a real document: its player layer takes the video the
// document routes to it. Install it with setPlayerWindowControllerFactory([] { return HeadlessController::make(); }).
#include <memory>

#include "application/document/Document.h"
#include "application/engine/video/PlayerLayer.h"
#include "platform/appkit/Window.h"

namespace tavren::bench {

class HeadlessWindow : public PlayerWindow {
public:
    std::shared_ptr<platform::Window> window() const override { return window_; }
    std::shared_ptr<MessageOSD> messageOSD() const override { return osd_; }
    std::shared_ptr<PlayerOutlet> playerOutlet() const override { return layer_; }

private:
    std::shared_ptr<platform::Window> window_ =
        std::make_shared<platform::Window>(platform::Rect(0, 0, 1280, 720), platform::WindowStyleMask::titled);
    std::shared_ptr<MessageOSD> osd_ = std::make_shared<MessageOSD>();
    std::shared_ptr<PlayerLayer> layer_ = PlayerLayer::make();
};

class HeadlessController : public PlayerWindowController {
public:
    static std::shared_ptr<HeadlessController> make() {
        auto c = std::make_shared<HeadlessController>();
        c->setWindow(c->window_->window());
        return c;
    }
    std::shared_ptr<PlayerWindow> playerWindow() const override { return window_; }

private:
    std::shared_ptr<HeadlessWindow> window_ = std::make_shared<HeadlessWindow>();
};

}  // namespace tavren::bench
