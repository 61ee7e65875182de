#include "platform/foundation/NotificationCenter.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace platform {

namespace {
struct Entry {
    uint64_t id = 0;
    std::string name;
    // Object filter: identity plus liveness (a filter whose object died matches nothing).
    const Object* objectIdentity = nullptr;
    std::weak_ptr<Object> object;
    // Observer form: identity plus liveness when the observer is owned by a shared_ptr.
    const Object* observer = nullptr;
    std::weak_ptr<const Object> observerLife;
    bool observerTracked = false;
    NotificationCenter::Handler handler;
    DispatchQueuePtr queue;
    std::atomic<bool> removed{false};

    bool observerGone() const { return observerTracked && observerLife.expired(); }
};
}  // namespace

struct NotificationCenter::Impl {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Entry>> entries;  // registration order
    uint64_t nextId = 1;

    NotificationToken add(std::shared_ptr<Entry> entry) {
        std::lock_guard<std::mutex> lock(mutex);
        entry->id = nextId++;
        std::erase_if(entries, [](const std::shared_ptr<Entry>& e) { return e->observerGone(); });
        entries.push_back(entry);
        return NotificationToken(entry->id);
    }
};

NotificationCenter::NotificationCenter() : impl_(std::make_shared<Impl>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    static auto* center = new NotificationCenter();
    return *center;
}

NotificationCenter& NotificationCenter::distributedCenter() {
    static auto* center = new NotificationCenter();
    return *center;
}

NotificationToken NotificationCenter::addObserver(const std::string& name, const ObjectPtr& object, Handler handler,
                                                  DispatchQueuePtr queue) {
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->objectIdentity = object.get();
    entry->object = object;
    entry->handler = std::move(handler);
    entry->queue = std::move(queue);
    return impl_->add(std::move(entry));
}

NotificationToken NotificationCenter::addObserver(const Object* observer, const std::string& name, const ObjectPtr& object,
                                                  Handler handler) {
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->objectIdentity = object.get();
    entry->object = object;
    entry->observer = observer;
    if (observer) {
        entry->observerLife = observer->weak_from_this();
        entry->observerTracked = !entry->observerLife.expired();
    }
    entry->handler = std::move(handler);
    return impl_->add(std::move(entry));
}

void NotificationCenter::removeObserver(const NotificationToken& token) {
    if (!token) return;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::erase_if(impl_->entries, [&](const std::shared_ptr<Entry>& e) {
        if (e->id != token.id()) return false;
        e->removed = true;
        return true;
    });
}

void NotificationCenter::removeObserver(const Object* observer, const std::string& name, const Object* object) {
    if (!observer) return;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::erase_if(impl_->entries, [&](const std::shared_ptr<Entry>& e) {
        bool match = e->observer == observer && (name.empty() || e->name == name) &&
                     (!object || e->objectIdentity == object);
        if (match || e->observerGone()) e->removed = true;
        return e->removed.load();
    });
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        snapshot.reserve(impl_->entries.size());
        for (const auto& e : impl_->entries) {
            if (!e->name.empty() && e->name != notification.name) continue;
            if (e->objectIdentity) {
                if (e->objectIdentity != notification.object.get() || e->object.expired()) continue;
            }
            snapshot.push_back(e);
        }
    }
    for (const auto& e : snapshot) {
        if (e->removed) continue;
        if (e->queue) {
            auto copy = std::make_shared<Notification>(notification);
            e->queue->async([e, copy] {
                if (!e->removed) e->handler(*copy);
            });
            continue;
        }
        if (e->observerTracked) {
            auto keep = e->observerLife.lock();  // keeps the observer alive while it runs
            if (!keep) continue;
            e->handler(notification);
        } else {
            e->handler(notification);
        }
    }
}

void NotificationCenter::post(const std::string& name, const ObjectPtr& object, UserInfo userInfo) {
    post(Notification{name, object, std::move(userInfo)});
}

size_t NotificationCenter::observerCount() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    size_t n = 0;
    for (const auto& e : impl_->entries)
        if (!e->observerGone()) ++n;
    return n;
}

}  // namespace platform
