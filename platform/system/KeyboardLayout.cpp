#include "platform/system/KeyboardLayout.h"

#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <mutex>

namespace platform {

namespace {
struct ContextDeleter {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct KeymapDeleter {
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
struct StateDeleter {
    void operator()(xkb_state* s) const { xkb_state_unref(s); }
};
const char* orNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }
}  // namespace

struct KeyboardLayout::State {
    KeyboardLayoutNames names;
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap;
    std::unique_ptr<xkb_state, StateDeleter> state;  // never changed after creation: read without a lock
    mutable std::mutex mutex;                         // xkb_state is not thread-safe even for reads of its cache
};

struct KeyboardLayout::Impl {
    std::unique_ptr<xkb_context, ContextDeleter> context{xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
    mutable std::mutex mutex;
    std::shared_ptr<State> state;
    std::atomic<uint64_t> generation{0};
};

KeyboardLayout& KeyboardLayout::shared() {
    static KeyboardLayout layout;
    return layout;
}

KeyboardLayout::KeyboardLayout(const KeyboardLayoutNames& names) : impl_(std::make_unique<Impl>()) { setNames(names); }

KeyboardLayout::~KeyboardLayout() = default;

bool KeyboardLayout::setNames(const KeyboardLayoutNames& names) {
    auto fresh = std::make_shared<State>();
    fresh->names = names;
    bool made = false;
    if (impl_->context) {
        xkb_rule_names rmlvo{orNull(names.rules), orNull(names.model), orNull(names.layout), orNull(names.variant),
                             orNull(names.options)};
        fresh->keymap.reset(xkb_keymap_new_from_names(impl_->context.get(), &rmlvo, XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (fresh->keymap) {
            fresh->state.reset(xkb_state_new(fresh->keymap.get()));
            made = fresh->state != nullptr;
        }
    }
    if (!made) {
        fresh->state.reset();
        fresh->keymap.reset();
    }
    {
        std::lock_guard lock(impl_->mutex);
        impl_->state = std::move(fresh);
    }
    impl_->generation.fetch_add(1);
    return made;
}

std::shared_ptr<KeyboardLayout::State> KeyboardLayout::current() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state;
}

KeyboardLayoutNames KeyboardLayout::names() const { return current()->names; }

bool KeyboardLayout::hasKeymap() const { return current()->state != nullptr; }

uint64_t KeyboardLayout::generation() const { return impl_->generation.load(); }

std::string KeyboardLayout::characterForEvdevKey(unsigned evdevCode) const {
    auto state = current();
    if (!state->state || evdevCode > 0xFFFF) return {};
    std::lock_guard lock(state->mutex);
    char buffer[16] = {};
    // X key codes are evdev codes + 8; the fresh state has no modifier and the first group.
    const int size = xkb_state_key_get_utf8(state->state.get(), evdevCode + 8, buffer, sizeof buffer);
    if (size <= 0 || size >= static_cast<int>(sizeof buffer)) return {};
    return std::string(buffer, static_cast<size_t>(size));
}

}  // namespace platform
