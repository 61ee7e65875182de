#pragma once
// Key-value observation. An Observable announces changes of its keys with willChangeValueForKey /
// didChangeValueForKey around the change and answers valueForKey; observers registered for a key path are told
// synchronously, on the thread that made the change, after the did-change (and, with the option prior, also after
// the will-change).
//
// - Options (bit values as the platform's): newValue 1 (the change carries the value after), oldValue 2 (the value
//   before), initial 4 (one notification at registration, before observe() returns), prior 8 (a notification
//   before the change as well, marked isPrior, carrying the old value when asked).
// - Key paths are dotted ("media.tracks"): the observation follows every object along the path, and when an
//   intermediate value changes ("media" gets a new object) it re-binds to the new object, so later changes of
//   "tracks" on the new media are reported and those on the old one are not.
// - Values are std::any: empty means nil. A key whose value is an observable object returns it as
//   std::shared_ptr<Observable> (that is what lets a key path continue through it).
// - No lock of the observed object is held while observers run: an observer may add or remove observations, and
//   may change other keys (the notifications nest).
// - An observation stops when its KeyValueObservation is invalidated or destroyed, or when the observed object
//   goes away. Observers never keep the observed object alive.
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Object.h"

namespace platform {

enum class KVOptions : uint32_t { none = 0, newValue = 1, oldValue = 2, initial = 4, prior = 8 };
constexpr KVOptions operator|(KVOptions a, KVOptions b) {
    return static_cast<KVOptions>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr KVOptions operator&(KVOptions a, KVOptions b) {
    return static_cast<KVOptions>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}
constexpr KVOptions operator~(KVOptions a) { return static_cast<KVOptions>(~static_cast<uint32_t>(a) & 15u); }
constexpr bool hasOption(KVOptions set, KVOptions option) { return (set & option) != KVOptions::none; }

// The change dictionary.
struct KVChange {
    enum class Kind { setting = 1, insertion = 2, removal = 3, replacement = 4 };
    Kind kind = Kind::setting;
    // Present when the option asked for it; the std::any inside is empty when the value is nil.
    std::optional<std::any> newValue;
    std::optional<std::any> oldValue;
    bool isPrior = false;
};

class Observable;

// The registration of one observation; the observation ends when this is invalidated or destroyed.
class KeyValueObservation {
public:
    ~KeyValueObservation();
    KeyValueObservation(const KeyValueObservation&) = delete;
    KeyValueObservation& operator=(const KeyValueObservation&) = delete;
    void invalidate();
    const std::string& keyPath() const;

    struct State;  // internal
    explicit KeyValueObservation(std::shared_ptr<State> state);

private:
    std::shared_ptr<State> state_;
};

class Observable : public Object {
public:
    using Handler = std::function<void(Observable& object, const std::string& keyPath, const KVChange& change)>;

    Observable();
    ~Observable() override;

    // The value of a key (nil when unknown). Subclasses answer their observable keys.
    virtual std::any valueForKey(const std::string& key) const;
    // Follows a dotted key path through observable objects; nil as soon as a step gives no object.
    std::any valueForKeyPath(std::string_view keyPath) const;

    // Starts observing a key path of this object. The object must be owned by a shared_ptr.
    [[nodiscard]] std::unique_ptr<KeyValueObservation> observe(const std::string& keyPath, KVOptions options,
                                                               Handler handler);

    // Announcing a change of a key.
    void willChangeValueForKey(const std::string& key);
    void didChangeValueForKey(const std::string& key);

    // Number of live observations bound to this object (tests and diagnostics).
    size_t observationCount() const;

    struct Bindings;  // internal

private:
    friend struct KeyValueObservation::State;
    std::shared_ptr<Bindings> bindings_;
};

using ObservablePtr = std::shared_ptr<Observable>;

// A typed view of a value: the T held by the std::any, or nothing (also for nil).
template <typename T>
std::optional<T> kvValue(const std::any& value) {
    if (const T* p = std::any_cast<T>(&value)) return *p;
    return std::nullopt;
}
// The observable object a value holds, cast to T.
template <typename T>
std::shared_ptr<T> kvObject(const std::any& value) {
    if (const auto* p = std::any_cast<std::shared_ptr<Observable>>(&value)) return std::dynamic_pointer_cast<T>(*p);
    return nullptr;
}

}  // namespace platform
