#include "application/foundation/ObservationCenter.h"

#include <map>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/Dispatch.h"

namespace tavren {

ObserverRef::ObserverRef(const Object* object) : identity(object) {
    if (object) {
        life = object->weak_from_this();
        tracked = !life.expired();
    }
}

namespace {
struct Entry {
    ObserverRef observer;
    ObservationCenter::Action action;
    bool gone() const { return observer.tracked && observer.life.expired(); }
};
struct Observers {
    std::vector<Entry> entries;  // registration order
    std::unique_ptr<KeyValueObservation> observation;
};
struct Target {
    std::weak_ptr<Observable> object;
    std::map<std::string, Observers> keyPaths;
};
}  // namespace

struct ObservationCenter::Impl {
    mutable RecursiveLock lock;
    std::unordered_map<const Observable*, Target> targets;

    // The live target of an object, or nullptr. A target whose object is gone (even if a new object now lives at the
    // same address) is no target: it is dropped here.
    Target* find(const Observable* object) {
        auto it = targets.find(object);
        if (it == targets.end()) return nullptr;
        auto alive = it->second.object.lock();
        if (!alive || alive.get() != object) {
            // Its key-value observations ended with the object; drop them without touching it.
            targets.erase(it);
            return nullptr;
        }
        return &it->second;
    }

    void deliver(Observable& object, const std::string& keyPath, const KVChange& change) {
        std::lock_guard<RecursiveLock> guard(lock);
        Target* target = find(&object);
        if (!target) return;
        auto observers = target->keyPaths.find(keyPath);
        if (observers == target->keyPaths.end()) return;
        auto strong = object.sharedAs<Observable>();
        if (!strong) return;
        KVNotification notification(strong, keyPath, change);
        // A snapshot: registrations and removals made by the actions change the live list, not this delivery.
        std::vector<Entry> snapshot = observers->second.entries;
        for (const auto& entry : snapshot) {
            if (entry.observer.tracked) {
                auto keep = entry.observer.life.lock();
                if (!keep) continue;
                entry.action(notification);
            } else {
                entry.action(notification);
            }
        }
    }
};

ObservationCenter::ObservationCenter() : impl_(std::make_shared<Impl>()) {}
ObservationCenter::~ObservationCenter() = default;

ObservationCenter& ObservationCenter::shared() {
    static auto* center = new ObservationCenter();
    return *center;
}

void ObservationCenter::addObserver(ObserverRef observer, Action action, const std::shared_ptr<Observable>& object,
                                    const std::string& keyPath, KVOptions options) {
    if (!object || !action) return;
    std::lock_guard<RecursiveLock> guard(impl_->lock);
    Target* target = impl_->find(object.get());
    if (!target) {
        target = &impl_->targets[object.get()];
        target->object = object;
    }
    bool isNewKeyPath = !target->keyPaths.count(keyPath);
    Observers& observers = target->keyPaths[keyPath];
    observers.entries.push_back(Entry{observer, action});

    if (hasOption(options, KVOptions::initial)) {
        std::optional<KVChange> change;
        if (hasOption(options, KVOptions::newValue)) {
            change.emplace();
            change->newValue = object->valueForKeyPath(keyPath);
        }
        action(KVNotification(object, keyPath, change));
    }
    if (isNewKeyPath) {
        // The action above may have changed the registrations: look the entry up again.
        Target* current = impl_->find(object.get());
        if (!current) return;
        auto it = current->keyPaths.find(keyPath);
        if (it == current->keyPaths.end() || it->second.observation) return;
        std::weak_ptr<Impl> weakImpl = impl_;
        it->second.observation = object->observe(keyPath, options & ~KVOptions::initial,
                                                 [weakImpl](Observable& o, const std::string& path, const KVChange& c) {
                                                     if (auto impl = weakImpl.lock()) impl->deliver(o, path, c);
                                                 });
    }
}

void ObservationCenter::removeObserver(ObserverRef observer, const Observable* object, const std::string& keyPath) {
    std::unique_ptr<KeyValueObservation> ended;  // invalidated after the bookkeeping is done
    std::lock_guard<RecursiveLock> guard(impl_->lock);
    Target* target = impl_->find(object);
    if (!target) return;
    auto it = target->keyPaths.find(keyPath);
    if (it == target->keyPaths.end()) return;
    auto& entries = it->second.entries;
    bool removedOwn = false;
    std::erase_if(entries, [&](const Entry& e) {
        if (e.gone()) return true;
        if (!removedOwn && e.observer.identity == observer.identity) {
            removedOwn = true;
            return true;
        }
        return false;
    });
    if (entries.empty()) {
        ended = std::move(it->second.observation);
        target->keyPaths.erase(it);
        if (target->keyPaths.empty()) impl_->targets.erase(object);
    }
    if (ended) ended->invalidate();
}

size_t ObservationCenter::observerCount(const Observable* object, const std::string& keyPath) const {
    std::lock_guard<RecursiveLock> guard(impl_->lock);
    Target* target = impl_->find(object);
    if (!target) return 0;
    auto it = target->keyPaths.find(keyPath);
    return it == target->keyPaths.end() ? 0 : it->second.entries.size();
}

size_t ObservationCenter::observerCount() const {
    std::lock_guard<RecursiveLock> guard(impl_->lock);
    size_t count = 0;
    for (const auto& [object, target] : impl_->targets) {
        if (target.object.expired()) continue;
        for (const auto& [keyPath, observers] : target.keyPaths) count += observers.entries.size();
    }
    return count;
}

bool ObservationCenter::isObserving(const Observable* object, const std::string& keyPath) const {
    std::lock_guard<RecursiveLock> guard(impl_->lock);
    Target* target = impl_->find(object);
    if (!target) return false;
    auto it = target->keyPaths.find(keyPath);
    return it != target->keyPaths.end() && it->second.observation != nullptr;
}

}  // namespace tavren
