#pragma once
// The process-wide observation hub. Components follow a key path of an observable object (a setting on the standard
// user defaults under its stored name, a property of a document, player, media or track) by registering an
// observer and an action; the hub keeps one key-value observation per (object, key path), however many observers
// share it, and hands every change to each observer's action as a KVNotification, in registration order.
//
// - Observed objects and observers are held weakly (an observer that is a platform::Object owned by a shared_ptr is
//   skipped once it is gone; any other observer must be removed before it goes away).
// - Options: the hub itself acts on initial (the new observer alone is called at once, before addObserver returns,
//   with no change unless new is also asked, then with the current value under newValue) and passes the others to
//   the key-value observation; the first registration of a (object, key path) sets the options every later
//   observer of that pair receives.
// - removeObserver removes the observer's own first entry for (object, key path) and, in the same pass, every entry
//   whose observer is gone. An observer registered twice is called twice and needs two removals.
// - Threads: actions run on the thread that made the change, one at a time across threads, while the hub's
//   recursive lock is held. An action may add or remove observers and change observed values on its own thread.
//   An action must never wait synchronously for another thread that uses the hub (a sync onto another queue, a
//   semaphore another thread signals after touching the hub): that thread blocks on the hub's lock and neither can
//   go on.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Observable.h"

namespace tavren {
using namespace platform;

// What an observer's action receives.
class KVNotification {
public:
    KVNotification(std::shared_ptr<Observable> target, std::string keyPath, std::optional<KVChange> change)
        : target(std::move(target)), keyPath(std::move(keyPath)), change(std::move(change)) {}

    const std::shared_ptr<Observable> target;
    const std::string keyPath;
    // Absent for the initial notification unless the option new was given.
    const std::optional<KVChange> change;
};

// Who observes: an identity, plus liveness when the observer is a platform::Object owned by a shared_ptr.
struct ObserverRef {
    const void* identity = nullptr;
    std::weak_ptr<const Object> life;
    bool tracked = false;

    ObserverRef(const Object* object);  // NOLINT: implicit on purpose
    ObserverRef(const void* identity) : identity(identity) {}
};

class ObservationCenter {
public:
    using Action = std::function<void(const KVNotification&)>;

    static ObservationCenter& shared();

    void addObserver(ObserverRef observer, Action action, const std::shared_ptr<Observable>& object,
                     const std::string& keyPath, KVOptions options = KVOptions::none);
    // A member function as the action: addObserver(this, &Player::ud_volumeDidChange, defaults, "Tavren_volume").
    template <typename T>
    void addObserver(T* observer, void (T::*action)(const KVNotification&), const std::shared_ptr<Observable>& object,
                     const std::string& keyPath, KVOptions options = KVOptions::none) {
        addObserver(observerRef(observer), [observer, action](const KVNotification& n) { (observer->*action)(n); },
                    object, keyPath, options);
    }

    void removeObserver(ObserverRef observer, const Observable* object, const std::string& keyPath);
    template <typename T>
    void removeObserver(T* observer, const Observable* object, const std::string& keyPath) {
        removeObserver(observerRef(observer), object, keyPath);
    }

    // For tests and diagnostics: entries registered for (object, key path), and whether the hub holds a key-value
    // observation of it.
    size_t observerCount(const Observable* object, const std::string& keyPath) const;
    bool isObserving(const Observable* object, const std::string& keyPath) const;
    // Every entry held for objects that still exist, over all key paths (leak checks): an observer that went away
    // without removing itself is still counted until a removal for its pair prunes it.
    size_t observerCount() const;

    ObservationCenter();
    ~ObservationCenter();
    ObservationCenter(const ObservationCenter&) = delete;
    ObservationCenter& operator=(const ObservationCenter&) = delete;

    struct Impl;

private:
    template <typename T>
    static ObserverRef observerRef(T* observer) {
        if constexpr (std::is_base_of_v<Object, T>) {
            return ObserverRef(static_cast<const Object*>(observer));
        } else {
            return ObserverRef(static_cast<const void*>(observer));
        }
    }
    std::shared_ptr<Impl> impl_;
};

}  // namespace tavren
