#pragma once
// Where the layer's notifications (window key and main changes, full screen, closing, application activity) go.
#include <functional>
#include <memory>
#include <string>

namespace platform {

class Object;

using NotificationPoster = std::function<void(const std::string& name, const std::shared_ptr<Object>& object)>;
void setAppKitNotificationPoster(NotificationPoster poster);

}  // namespace platform
