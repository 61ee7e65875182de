#pragma once
// The root of reference-counted objects that take part in observation: observed objects, observers, the objects a
// notification carries. Objects are owned by std::shared_ptr (make them with std::make_shared); everything that only
// watches an object holds it weakly, so registrations never keep it alive.
#include <memory>

namespace platform {

class Object : public std::enable_shared_from_this<Object> {
public:
    Object() = default;
    Object(const Object&) : std::enable_shared_from_this<Object>() {}
    Object& operator=(const Object&) { return *this; }
    virtual ~Object();

    // A strong reference of the object's own type. Empty while the object is not (or no longer) owned by a shared_ptr,
    // e.g. inside its constructor or destructor.
    template <typename T>
    std::shared_ptr<T> sharedAs() {
        return std::dynamic_pointer_cast<T>(weak_from_this().lock());
    }
    template <typename T>
    std::shared_ptr<const T> sharedAs() const {
        return std::dynamic_pointer_cast<const T>(weak_from_this().lock());
    }
};

using ObjectPtr = std::shared_ptr<Object>;

}  // namespace platform
