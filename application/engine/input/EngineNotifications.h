#pragma once
// Notifications the engine posts by name ("DolbyVisionModeDidUpdate"...). The application connects its default
// notification center here; until then they go nowhere. Posting is synchronous on the caller's thread.
#include <any>
#include <functional>
#include <string>

namespace tavren {

class EngineNotifications {
public:
    using Poster = std::function<void(const std::string& name, const std::any& object)>;
    static void setPoster(Poster poster);
    static void post(const std::string& name, const std::any& object = {});
};

}  // namespace tavren
