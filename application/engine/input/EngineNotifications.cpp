#include "application/engine/input/EngineNotifications.h"

#include <mutex>

namespace tavren {

namespace {
std::mutex posterMutex;
EngineNotifications::Poster& storage() {
    static EngineNotifications::Poster poster;
    return poster;
}
}  // namespace

void EngineNotifications::setPoster(Poster poster) {
    std::lock_guard<std::mutex> guard(posterMutex);
    storage() = std::move(poster);
}

void EngineNotifications::post(const std::string& name, const std::any& object) {
    Poster poster;
    {
        std::lock_guard<std::mutex> guard(posterMutex);
        poster = storage();
    }
    if (poster) poster(name, object);
}

}  // namespace tavren
