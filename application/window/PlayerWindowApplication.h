#pragma once
// The application object as a player window sees it. The product's application implements it; under any other
// application (a bare platform one) a player window leaves Space, the held modifier keys and the current event alone.
#include <memory>

#include "platform/appkit/Application.h"

namespace platform {
class MenuItem;
}

namespace tavren {

class PlayerWindowApplication {
public:
    virtual ~PlayerWindowApplication() = default;

    // The main menu's item bound to Space, if any: Space in a player window goes to it, whatever it answers.
    virtual std::shared_ptr<platform::MenuItem> spaceKeyMenuItem() const = 0;

    // The shared application when it is the product's, else null.
    static std::shared_ptr<platform::Application> shared() {
        auto application = platform::Application::shared();
        return of(application.get()) ? application : nullptr;
    }
    // The application's side as a player window sees it; null when it is not the product's.
    static PlayerWindowApplication* of(platform::Application* application) {
        return dynamic_cast<PlayerWindowApplication*>(application);
    }
};

}  // namespace tavren
