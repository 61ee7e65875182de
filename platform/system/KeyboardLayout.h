#pragma once
// The keyboard layout in use, through xkbcommon: the character a key gives without modifiers. The layout is named
// the way X names it (rules, model, layout, variant, options); empty names take xkbcommon's defaults, which follow
// the XKB_DEFAULT_* environment variables. Changing the names renews the keymap at once; readers on any thread see
// either the old or the new keymap, never a half-made one.
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

struct KeyboardLayoutNames {
    std::string rules, model, layout, variant, options;
    friend bool operator==(const KeyboardLayoutNames&, const KeyboardLayoutNames&) = default;
};

class KeyboardLayout {
public:
    // The shared layout, made on first use from the default names.
    static KeyboardLayout& shared();

    explicit KeyboardLayout(const KeyboardLayoutNames& names = {});
    ~KeyboardLayout();
    KeyboardLayout(const KeyboardLayout&) = delete;
    KeyboardLayout& operator=(const KeyboardLayout&) = delete;

    // Renews the keymap from these names; false (and no keymap: every key gives nothing) when xkbcommon cannot make
    // one from them.
    bool setNames(const KeyboardLayoutNames& names);
    KeyboardLayoutNames names() const;
    bool hasKeymap() const;
    // Counts renewals (tests and observers compare it).
    uint64_t generation() const;

    // Follows the keyboard of an X display (DISPLAY when empty): its keymap and its active layout group, renewed on
    // the monitor's thread whenever they change there (another layout chosen, a group switched). False, and nothing
    // changes, when the display or its keyboard extension cannot be reached.
    bool followX11Display(const std::string& display = {});
    void stopFollowing();
    bool isFollowingX11Display() const;

    // The text the key with this Linux evdev code gives in the active group (the first one unless an X display says
    // otherwise) with no modifier held (UTF-8); empty when the layout has no keymap or the key gives no text.
    std::string characterForEvdevKey(unsigned evdevCode) const;

    struct State;
    struct X11Follower;

private:
    void install(std::shared_ptr<State> state);
    std::shared_ptr<State> current() const;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
