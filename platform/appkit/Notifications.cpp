#include "platform/appkit/AppKitInternal.h"
#include "platform/appkit/AppKitNotifications.h"

#include <mutex>

namespace platform {

namespace {
std::mutex posterMutex;
NotificationPoster& posterStorage() {
    static NotificationPoster poster;
    return poster;
}
}  // namespace

void setAppKitNotificationPoster(NotificationPoster poster) {
    std::lock_guard<std::mutex> lock(posterMutex);
    posterStorage() = std::move(poster);
}

namespace appkit_detail {
void post(const std::string& name, const std::shared_ptr<Object>& object) {
    NotificationPoster poster;
    {
        std::lock_guard<std::mutex> lock(posterMutex);
        poster = posterStorage();
    }
    if (poster) poster(name, object);
}
}  // namespace appkit_detail

}  // namespace platform
