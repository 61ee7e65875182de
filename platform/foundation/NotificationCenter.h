#pragma once
// Notifications by name. post() delivers synchronously on the posting thread, to the matching observers in the order
// they registered (an observer with a queue gets the notification asynchronously on that queue instead).
//
// - An observer matches by name (empty = every name) and by object (null = every object; otherwise only
//   notifications whose object is that very object while it exists; the object is held weakly).
// - Removal takes effect at once: an observer removed during a delivery (by itself or by an earlier observer) is
//   not called for the rest of that delivery; one added during a delivery first hears the next post.
// - No lock is held while observers run, so an observer may post, add and remove observers freely.
// - Observer-form registrations (addObserver with an observer object) end by themselves when the observer goes away.
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Object.h"

namespace platform {

using UserInfo = std::map<std::string, std::any>;

struct Notification {
    std::string name;
    ObjectPtr object;
    UserInfo userInfo;

    // The user-info value of a key as T, or nothing.
    template <typename T>
    std::optional<T> info(const std::string& key) const {
        auto it = userInfo.find(key);
        if (it == userInfo.end()) return std::nullopt;
        if (const T* p = std::any_cast<T>(&it->second)) return *p;
        return std::nullopt;
    }
    // The notification's object cast to T (nullptr when absent or of another type).
    template <typename T>
    std::shared_ptr<T> objectAs() const {
        return std::dynamic_pointer_cast<T>(object);
    }
};

// Identifies one registration; removeObserver(token) ends it. A default token names nothing.
class NotificationToken {
public:
    NotificationToken() = default;
    explicit operator bool() const { return id_ != 0; }
    uint64_t id() const { return id_; }
    friend bool operator==(const NotificationToken&, const NotificationToken&) = default;

private:
    friend class NotificationCenter;
    explicit NotificationToken(uint64_t id) : id_(id) {}
    uint64_t id_ = 0;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process-wide default center.
    static NotificationCenter& defaultCenter();
    // Desktop-wide notifications (appearance changes and the like) that the platform layers relay into the process.
    static NotificationCenter& distributedCenter();

    // Block form: the handler runs for matching notifications until the token is removed.
    NotificationToken addObserver(const std::string& name, const ObjectPtr& object, Handler handler,
                                  DispatchQueuePtr queue = nullptr);
    // Observer form: ends when the observer goes away or by removeObserver(observer...).
    NotificationToken addObserver(const Object* observer, const std::string& name, const ObjectPtr& object,
                                  Handler handler);
    template <typename T>
    NotificationToken addObserver(T* observer, void (T::*method)(const Notification&), const std::string& name,
                                  const ObjectPtr& object = nullptr) {
        return addObserver(static_cast<const Object*>(observer), name, object,
                           [observer, method](const Notification& n) { (observer->*method)(n); });
    }

    void removeObserver(const NotificationToken& token);
    // Removes the observer's registrations; with a name or object, only those that match them.
    void removeObserver(const Object* observer, const std::string& name = {}, const Object* object = nullptr);

    void post(const Notification& notification);
    void post(const std::string& name, const ObjectPtr& object = nullptr, UserInfo userInfo = {});

    size_t observerCount() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
