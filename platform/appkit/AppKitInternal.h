#pragma once
// Plumbing shared by the files of the layer (not for its users).
#include <memory>
#include <string>

namespace platform {
class Object;
namespace appkit_detail {

// Posts a notification on the default center, synchronously, with the object as sender.
void post(const std::string& name, const std::shared_ptr<Object>& object);

}  // namespace appkit_detail
}  // namespace platform
