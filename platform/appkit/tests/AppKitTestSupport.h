#pragma once
// A fresh application, one fake screen and a scripted menu presenter for every test of the object model.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/Animation.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Cursor.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"

namespace platform {
inline void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
inline void PrintTo(const Size& s, std::ostream* os) { *os << "(" << s.width << " × " << s.height << ")"; }
inline void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.origin.x << ", " << r.origin.y << ", " << r.size.width << ", " << r.size.height << ")";
}
}  // namespace platform

namespace appkit_test {

class AppKitTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::DispatchQueue::drainMain();
        platform::AnimationContext::reset();
        platform::Cursor::reset();
        app = std::make_shared<platform::Application>();
        platform::Application::setShared(app);
        app->activate();
        platform::Screen::setScreens({platform::Screen::make({0, 0, 1920, 1080}, {0, 0, 1920, 1055}, 2, 60)});
        presenter = std::make_shared<platform::ScriptedMenuPresenter>();
        platform::Menu::setPresenter(presenter);
        notificationToken = platform::NotificationCenter::defaultCenter().addObserver(
            "", nullptr, [this](const platform::Notification& n) { notifications.push_back(n.name); });
    }
    void TearDown() override {
        platform::DispatchQueue::drainMain();
        platform::NotificationCenter::defaultCenter().removeObserver(notificationToken);
        platform::Menu::setPresenter(nullptr);
        platform::AnimationContext::reset();
        platform::Application::setShared(nullptr);
    }

    std::shared_ptr<platform::Window> makeWindow(platform::Rect frame = {100, 100, 400, 300}) {
        auto w = platform::Window::make(frame, platform::WindowStyleMask::titled | platform::WindowStyleMask::closable |
                                                   platform::WindowStyleMask::resizable);
        w->makeKeyAndOrderFront();
        return w;
    }

    std::shared_ptr<platform::Application> app;
    std::shared_ptr<platform::ScriptedMenuPresenter> presenter;
    std::vector<std::string> notifications;
    platform::NotificationToken notificationToken;
};

// A responder that records the actions it performs and answers validation from a set.
class Recorder : public platform::View {
public:
    explicit Recorder(std::string name, platform::Rect frame = {}) : View(frame), name(std::move(name)) {}
    std::string name;
    std::vector<std::string>* log = nullptr;
    bool accepts = true;
    bool resigns = true;
    bool becomes = true;
    bool valid = true;
    void handles(const std::string& selector) {
        addAction(selector, [this, selector](platform::Object*) {
            if (log) log->push_back(name + ":" + selector);
        });
    }
    bool acceptsFirstResponder() const override { return accepts; }
    bool becomeFirstResponder() override { return becomes; }
    bool resignFirstResponder() override { return resigns; }
    bool validateUserInterfaceItem(const platform::UserInterfaceItem&) override { return valid; }
};

}  // namespace appkit_test
