/*
 * Tells which character a key gives under a keyboard layout, taken from XKB rule names or from a
 * running X display. Each change builds a fresh State and install swaps it in whole, so a reader
 * holding the pointer from current() keeps a consistent one. Following a display runs a thread on
 * its own X connection that rebuilds the State when the keymap or the active group changes.
 * Setting names, following anew and destruction all stop the earlier thread first.
 */
#include "platform/system/KeyboardLayout.h"

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
// The XKB protocol header names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <thread>

namespace platform {

namespace {
// xkbcommon counts references to its objects, so unique_ptr must give them back through the
// matching unref call instead of delete.
struct ContextDeleter {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct KeymapDeleter {
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
struct StateDeleter {
    void operator()(xkb_state* s) const { xkb_state_unref(s); }
};
// A null name makes xkbcommon use its default. The pointer borrows from s, which must outlive its
// use.
const char* orNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }
}  // namespace

// One complete layout. When no keymap could be made, keymap and state are both null and the names
// are still kept.
struct KeyboardLayout::State {
    KeyboardLayoutNames names;
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap;
    std::unique_ptr<xkb_state, StateDeleter> state;  // never changed after creation: read without a lock
    mutable std::mutex mutex;                         // xkb_state is not thread-safe even for reads of its cache
};

// What the following thread works with. Once the thread runs, group is read and written by it
// alone and needs no lock.
struct KeyboardLayout::X11Follower {
    xcb_connection_t* connection = nullptr;
    int32_t device = -1;
    uint8_t xkbEvent = 0;
    uint32_t group = 0;
    int wakeRead = -1, wakeWrite = -1;
    std::thread thread;
    // The order matters: the byte wakes poll, the join waits for the thread to leave, and only
    // then are the connection and the pipe it was using closed. Without a thread the first part is
    // skipped, so the early returns of followX11Display clean up here too.
    ~X11Follower() {
        if (thread.joinable()) {
            const char byte = 'q';
            [[maybe_unused]] auto n = ::write(wakeWrite, &byte, 1);
            thread.join();
        }
        if (connection) xcb_disconnect(connection);
        if (wakeRead >= 0) ::close(wakeRead);
        if (wakeWrite >= 0) ::close(wakeWrite);
    }
};

// This mutex guards the state and follower pointers; calls into xkbcommon on an installed State
// use the mutex inside that State.
struct KeyboardLayout::Impl {
    std::unique_ptr<xkb_context, ContextDeleter> context{xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
    mutable std::mutex mutex;
    std::shared_ptr<State> state;
    std::atomic<uint64_t> generation{0};
    std::unique_ptr<X11Follower> follower;  // changed only by followX11Display / stopFollowing
};

namespace {

// The display's keymap, with the state set to its active group and no modifier.
std::shared_ptr<KeyboardLayout::State> stateFromX11(xkb_context* context, xcb_connection_t* connection, int32_t device,
                                                    uint32_t group);

}  // namespace

KeyboardLayout& KeyboardLayout::shared() {
    static KeyboardLayout layout;
    return layout;
}

// setNames installs a State even when it fails, so the pointer is set from here on and current()
// can be dereferenced without a check.
KeyboardLayout::KeyboardLayout(const KeyboardLayoutNames& names) : impl_(std::make_unique<Impl>()) { setNames(names); }

// The thread calls install on this object, so it has to be joined before the members go.
KeyboardLayout::~KeyboardLayout() { stopFollowing(); }

// Runs on the caller's thread and on the follower's. The mutex is not recursive, so no caller may
// hold it.
void KeyboardLayout::install(std::shared_ptr<State> state) {
    // The generation moves with the state under one lock: whoever sees the new keymap also sees its generation.
    std::lock_guard lock(impl_->mutex);
    impl_->state = std::move(state);
    impl_->generation.fetch_add(1);
}

namespace {

// Null means the display gave no usable keymap; both callers then leave the installed State as it
// is.
std::shared_ptr<KeyboardLayout::State> stateFromX11(xkb_context* context, xcb_connection_t* connection, int32_t device,
                                                    uint32_t group) {
    auto fresh = std::make_shared<KeyboardLayout::State>();
    fresh->names.rules = "x11";
    fresh->keymap.reset(xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!fresh->keymap) return nullptr;
    fresh->state.reset(xkb_state_new(fresh->keymap.get()));
    if (!fresh->state) return nullptr;
    // The group goes in as the locked layout and the modifier masks are 0, so a Shift held on the
    // display does not change the characters.
    xkb_state_update_mask(fresh->state.get(), 0, 0, 0, 0, 0, group);
    return fresh;
}

}  // namespace

// Returns false at the first step that fails. The keymap installed before stays in use, but an
// earlier follower is already stopped by then.
bool KeyboardLayout::followX11Display(const std::string& display) {
    stopFollowing();
    if (!impl_->context) return false;
    auto follower = std::make_unique<X11Follower>();
    follower->connection = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
    // xcb_connect hands back a connection object even when it could not connect, so the error
    // query is what tells.
    if (!follower->connection || xcb_connection_has_error(follower->connection)) return false;
    uint8_t firstEvent = 0;
    if (!xkb_x11_setup_xkb_extension(follower->connection, XKB_X11_MIN_MAJOR_XKB_VERSION,
                                     XKB_X11_MIN_MINOR_XKB_VERSION, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr,
                                     nullptr, &firstEvent, nullptr))
        return false;
    follower->xkbEvent = firstEvent;
    follower->device = xkb_x11_get_core_keyboard_device_id(follower->connection);
    if (follower->device < 0) return false;
    // The active group now.
    {
        std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(
            xkb_x11_keymap_new_from_device(impl_->context.get(), follower->connection, follower->device,
                                           XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (!keymap) return false;
        std::unique_ptr<xkb_state, StateDeleter> live(
            xkb_x11_state_new_from_device(keymap.get(), follower->connection, follower->device));
        // Only the active group is taken from the live state; when that state cannot be made, the
        // group stays 0, the first one.
        if (live) follower->group = xkb_state_serialize_layout(live.get(), XKB_STATE_LAYOUT_EFFECTIVE);
    }
    auto state = stateFromX11(impl_->context.get(), follower->connection, follower->device, follower->group);
    if (!state) return false;
    // Hear of new keyboards, new keymaps and group changes.
    const uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
                              XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
                              XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    // Modifier parts are left out: they would wake the thread for changes the State does not hold.
    const uint16_t stateParts = XCB_XKB_STATE_PART_GROUP_BASE | XCB_XKB_STATE_PART_GROUP_LATCH |
                                XCB_XKB_STATE_PART_GROUP_LOCK;
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    // The affect field picks the bits to change and the details field gives their values, so the
    // same mask in both switches these notices on.
    details.affectState = stateParts;
    details.stateDetails = stateParts;
    auto cookie = xcb_xkb_select_events_aux_checked(
        follower->connection, static_cast<xcb_xkb_device_spec_t>(follower->device),
        XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0, 0,
        mapParts, mapParts, &details);
    // Waits for the server's answer. An error belongs to the caller and is released with free.
    if (xcb_generic_error_t* error = xcb_request_check(follower->connection, cookie)) {
        std::free(error);
        return false;
    }
    int fds[2];
    // The pipe lets the destructor end a poll that has no timeout; O_CLOEXEC keeps started
    // programs from inheriting it.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    follower->wakeRead = fds[0];
    follower->wakeWrite = fds[1];
    // Installed before the thread starts, so it cannot overwrite a newer State made by the thread.
    install(std::move(state));

    // A plain pointer, because the unique_ptr is moved into impl_ below; the object stays where it
    // is until its thread has been joined.
    X11Follower* f = follower.get();
    xkb_context* context = impl_->context.get();
    f->thread = std::thread([this, f, context] {
        const int fd = xcb_get_file_descriptor(f->connection);
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {f->wakeRead, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            // The queue is emptied first and the keymap rebuilt once, however many notices came
            // together.
            bool renew = false;
            while (xcb_generic_event_t* event = xcb_poll_for_event(f->connection)) {
                if (event->response_type == f->xkbEvent) {
                    // XKB events share one response type; xkbType sits at the same place in each
                    // of them, so one struct serves to read it.
                    const uint8_t kind = reinterpret_cast<xcb_xkb_map_notify_event_t*>(event)->xkbType;
                    if (kind == XCB_XKB_NEW_KEYBOARD_NOTIFY || kind == XCB_XKB_MAP_NOTIFY) {
                        renew = true;
                    } else if (kind == XCB_XKB_STATE_NOTIFY) {
                        const auto* state = reinterpret_cast<xcb_xkb_state_notify_event_t*>(event);
                        if (state->group != f->group) {
                            f->group = state->group;
                            renew = true;
                        }
                    }
                }
                std::free(event);
            }
            if (xcb_connection_has_error(f->connection)) return;  // the display went away: keep the last keymap
            if (renew)
                if (auto fresh = stateFromX11(context, f->connection, f->device, f->group)) install(std::move(fresh));
        }
    });
    std::lock_guard lock(impl_->mutex);
    impl_->follower = std::move(follower);
    return true;
}

// The follower is moved out under the lock but destroyed after it, since its thread may be waiting
// for this mutex in install and a join would then never return. Without a follower nothing
// happens.
void KeyboardLayout::stopFollowing() {
    std::unique_ptr<X11Follower> follower;
    {
        std::lock_guard lock(impl_->mutex);
        follower = std::move(impl_->follower);
    }
    follower.reset();  // joins its thread outside the lock
}

bool KeyboardLayout::isFollowingX11Display() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->follower != nullptr;
}

// Following ends first, so the display cannot replace the chosen names. On failure names() still
// gives what was asked for, hasKeymap() is false, and the generation moves on as well.
bool KeyboardLayout::setNames(const KeyboardLayoutNames& names) {
    stopFollowing();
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
        // Drops a keymap whose state could not be made, so a State holds both or neither.
        fresh->state.reset();
        fresh->keymap.reset();
    }
    install(std::move(fresh));
    return made;
}

// The copied pointer keeps the State alive for the caller while another thread installs a new one.
std::shared_ptr<KeyboardLayout::State> KeyboardLayout::current() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state;
}

KeyboardLayoutNames KeyboardLayout::names() const { return current()->names; }

bool KeyboardLayout::hasKeymap() const { return current()->state != nullptr; }

uint64_t KeyboardLayout::generation() const { return impl_->generation.load(); }

std::string KeyboardLayout::characterForEvdevKey(unsigned evdevCode) const {
    auto state = current();
    // Without a keymap the answer is empty. The limit also keeps the + 8 below from wrapping: code
    // 30 becomes 38.
    if (!state->state || evdevCode > 0xFFFF) return {};
    std::lock_guard lock(state->mutex);
    char buffer[16] = {};
    // X key codes are evdev codes + 8; the fresh state has no modifier and the first group.
    const int size = xkb_state_key_get_utf8(state->state.get(), evdevCode + 8, buffer, sizeof buffer);
    // The size is the length the text needs without its closing zero: 0 means the key types
    // nothing, and 16 or more that the text was cut off. Both give an empty string.
    if (size <= 0 || size >= static_cast<int>(sizeof buffer)) return {};
    return std::string(buffer, static_cast<size_t>(size));
}

}  // namespace platform
