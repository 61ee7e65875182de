#include "platform/appkit/Screen.h"

#include <mutex>

#include "platform/appkit/Application.h"
#include "platform/appkit/Window.h"

namespace platform {

namespace {
std::mutex providerMutex;
Screen::Provider& providerStorage() {
    static Screen::Provider provider;
    return provider;
}
}  // namespace

std::vector<std::shared_ptr<Screen>> Screen::screens() {
    Provider provider;
    {
        std::lock_guard<std::mutex> lock(providerMutex);
        provider = providerStorage();
    }
    if (!provider) return {};
    return provider();
}

void Screen::setProvider(Provider provider) {
    std::lock_guard<std::mutex> lock(providerMutex);
    providerStorage() = std::move(provider);
}

void Screen::setScreens(std::vector<std::shared_ptr<Screen>> list) {
    setProvider([list] { return list; });
}

std::shared_ptr<Screen> Screen::make(Rect frame, Rect visibleFrame, double scale, double fps) {
    auto s = std::make_shared<Screen>();
    s->frame = frame;
    s->visibleFrame = visibleFrame;
    s->backingScaleFactor = scale;
    s->maximumFramesPerSecond = fps;
    return s;
}

std::shared_ptr<Screen> Screen::main() {
    if (Application::hasShared()) {
        if (auto key = Application::shared()->keyWindow())
            if (auto s = forRect(key->frame())) return s;
    }
    auto list = screens();
    return list.empty() ? nullptr : list.front();
}

std::shared_ptr<Screen> Screen::forRect(Rect rect) {
    std::shared_ptr<Screen> best;
    double bestArea = 0;
    for (auto& s : screens()) {
        Rect i = s->frame.intersection(rect);
        double area = i.width() * i.height();
        if (area > bestArea) {
            bestArea = area;
            best = s;
        }
    }
    return best;
}

}  // namespace platform
