#pragma once
// Plumbing shared by the files of the layer (not for its users).
#include <memory>
#include <string>

#include "platform/foundation/NotificationCenter.h"

namespace platform {
namespace appkit_detail {

// Posts a notification on the default center, synchronously, with the object as sender.
inline void post(const std::string& name, const std::shared_ptr<Object>& object) {
    NotificationCenter::defaultCenter().post(name, object);
}

}  // namespace appkit_detail
}  // namespace platform
