#include "platform/foundation/Observable.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace platform {

namespace {
std::vector<std::string> splitKeyPath(std::string_view keyPath) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = keyPath.find('.', start);
        parts.emplace_back(keyPath.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

std::string joinFrom(const std::vector<std::string>& parts, size_t from) {
    std::string out;
    for (size_t i = from; i < parts.size(); ++i) {
        if (i > from) out += '.';
        out += parts[i];
    }
    return out;
}
}  // namespace

// One binding: the observation `state` watches, on this object, the key at `level` of its key path.
struct Observable::Bindings {
    struct Binding {
        std::weak_ptr<KeyValueObservation::State> state;
        size_t level;
    };
    mutable std::mutex mutex;
    std::vector<Binding> list;
};

struct KeyValueObservation::State {
    std::mutex mutex;  // guards objects (the chain of bound objects); taken before any Bindings mutex
    std::weak_ptr<Object> root;
    std::string keyPath;
    std::vector<std::string> components;
    KVOptions options;
    Observable::Handler handler;
    // objects[i] is the object bound at level i (it watches components[i]); level 0 is the root.
    std::vector<std::weak_ptr<Observable>> objects;
    std::atomic<bool> active{true};

    static void addBinding(const std::shared_ptr<State>& state, const std::shared_ptr<Observable>& object, size_t level);
    static void removeBinding(const State* state, const std::shared_ptr<Observable>& object, size_t level);
    // Re-binds every level after `level` by following the chain from the object at `level` (state mutex held).
    static void rebindAfter(const std::shared_ptr<State>& state, size_t level);
    void unbindAll();
};

void KeyValueObservation::State::addBinding(const std::shared_ptr<State>& state, const std::shared_ptr<Observable>& object,
                                            size_t level) {
    auto bindings = object->bindings_;
    std::lock_guard<std::mutex> lock(bindings->mutex);
    std::erase_if(bindings->list, [](const Observable::Bindings::Binding& b) { return b.state.expired(); });
    bindings->list.push_back({state, level});
}

void KeyValueObservation::State::removeBinding(const State* state, const std::shared_ptr<Observable>& object, size_t level) {
    auto bindings = object->bindings_;
    std::lock_guard<std::mutex> lock(bindings->mutex);
    std::erase_if(bindings->list, [&](const Observable::Bindings::Binding& b) {
        auto s = b.state.lock();
        return !s || (s.get() == state && b.level == level);
    });
}

void KeyValueObservation::State::rebindAfter(const std::shared_ptr<State>& state, size_t level) {
    const size_t n = state->components.size();
    for (size_t i = level + 1; i < n; ++i) {
        if (auto old = state->objects[i].lock()) removeBinding(state.get(), old, i);
        state->objects[i].reset();
    }
    std::shared_ptr<Observable> current = state->objects[level].lock();
    for (size_t i = level + 1; i < n && current; ++i) {
        auto next = kvObject<Observable>(current->valueForKey(state->components[i - 1]));
        if (!next) break;
        addBinding(state, next, i);
        state->objects[i] = next;
        current = next;
    }
}

void KeyValueObservation::State::unbindAll() {
    std::lock_guard<std::mutex> lock(mutex);
    active = false;
    for (size_t i = 0; i < objects.size(); ++i) {
        if (auto object = objects[i].lock()) removeBinding(this, object, i);
        objects[i].reset();
    }
}

KeyValueObservation::KeyValueObservation(std::shared_ptr<State> state) : state_(std::move(state)) {}
KeyValueObservation::~KeyValueObservation() { invalidate(); }

void KeyValueObservation::invalidate() {
    if (state_) state_->unbindAll();
}

const std::string& KeyValueObservation::keyPath() const { return state_->keyPath; }

// ---------------------------------------------------------------------------------------------------------------

Observable::Observable() : bindings_(std::make_shared<Bindings>()) {}
Observable::~Observable() = default;

std::any Observable::valueForKey(const std::string&) const { return {}; }

std::any Observable::valueForKeyPath(std::string_view keyPath) const {
    auto parts = splitKeyPath(keyPath);
    const Observable* current = this;
    std::shared_ptr<Observable> hold;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        hold = kvObject<Observable>(current->valueForKey(parts[i]));
        if (!hold) return {};
        current = hold.get();
    }
    return current->valueForKey(parts.back());
}

std::unique_ptr<KeyValueObservation> Observable::observe(const std::string& keyPath, KVOptions options, Handler handler) {
    auto self = sharedAs<Observable>();
    if (!self) throw std::logic_error("observe() needs an object owned by a shared_ptr");
    auto state = std::make_shared<KeyValueObservation::State>();
    state->root = self;
    state->keyPath = keyPath;
    state->components = splitKeyPath(keyPath);
    state->options = options;
    state->handler = std::move(handler);
    state->objects.resize(state->components.size());
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->objects[0] = self;
        KeyValueObservation::State::addBinding(state, self, 0);
        KeyValueObservation::State::rebindAfter(state, 0);
    }
    if (hasOption(options, KVOptions::initial)) {
        KVChange change;
        if (hasOption(options, KVOptions::newValue)) change.newValue = valueForKeyPath(keyPath);
        state->handler(*this, state->keyPath, change);
    }
    return std::make_unique<KeyValueObservation>(state);
}

namespace {
struct PendingEntry {
    std::weak_ptr<KeyValueObservation::State> state;
    size_t level;
    std::optional<std::any> oldValue;
};
struct PendingChange {
    const Observable* object;
    std::string key;
    std::vector<PendingEntry> entries;
};
std::vector<PendingChange>& pendingChanges() {
    thread_local std::vector<PendingChange> pending;
    return pending;
}

// The observations bound to `object` that watch `key`, alive now.
std::vector<PendingEntry> matching(const Observable::Bindings& bindings, const std::string& key) {
    std::vector<PendingEntry> out;
    std::lock_guard<std::mutex> lock(bindings.mutex);
    for (const auto& b : bindings.list) {
        auto state = b.state.lock();
        if (!state || !state->active || b.level >= state->components.size()) continue;
        if (state->components[b.level] == key) out.push_back({b.state, b.level, std::nullopt});
    }
    return out;
}
}  // namespace

void Observable::willChangeValueForKey(const std::string& key) {
    PendingChange change{this, key, matching(*bindings_, key)};
    for (auto& entry : change.entries) {
        auto state = entry.state.lock();
        if (!state) continue;
        if (hasOption(state->options, KVOptions::oldValue))
            entry.oldValue = valueForKeyPath(joinFrom(state->components, entry.level));
    }
    // Entries are copied into the pending change before observers run, so a prior observer that changes other
    // keys nests cleanly.
    auto entries = change.entries;
    pendingChanges().push_back(std::move(change));
    for (auto& entry : entries) {
        auto state = entry.state.lock();
        if (!state || !state->active || !hasOption(state->options, KVOptions::prior)) continue;
        auto root = std::static_pointer_cast<Observable>(state->root.lock());
        if (!root) continue;
        KVChange prior;
        prior.isPrior = true;
        prior.oldValue = entry.oldValue;
        state->handler(*root, state->keyPath, prior);
    }
}

void Observable::didChangeValueForKey(const std::string& key) {
    std::vector<PendingEntry> entries;
    auto& pending = pendingChanges();
    bool found = false;
    for (size_t i = pending.size(); i-- > 0;) {
        if (pending[i].object == this && pending[i].key == key) {
            entries = std::move(pending[i].entries);
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            found = true;
            break;
        }
    }
    if (!found) entries = matching(*bindings_, key);

    for (auto& entry : entries) {
        auto state = entry.state.lock();
        if (!state || !state->active) continue;
        if (entry.level + 1 < state->components.size()) {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->active && state->objects[entry.level].lock().get() == this)
                KeyValueObservation::State::rebindAfter(state, entry.level);
        }
        auto root = std::static_pointer_cast<Observable>(state->root.lock());
        if (!root) continue;
        KVChange change;
        if (hasOption(state->options, KVOptions::newValue))
            change.newValue = valueForKeyPath(joinFrom(state->components, entry.level));
        if (hasOption(state->options, KVOptions::oldValue)) change.oldValue = entry.oldValue ? *entry.oldValue : std::any();
        if (!state->active) continue;
        state->handler(*root, state->keyPath, change);
    }
}

size_t Observable::observationCount() const {
    std::lock_guard<std::mutex> lock(bindings_->mutex);
    size_t n = 0;
    for (const auto& b : bindings_->list) {
        auto state = b.state.lock();
        if (state && state->active) ++n;
    }
    return n;
}

}  // namespace platform
