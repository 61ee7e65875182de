#pragma once
// A keyboard, mouse or trackpad shortcut: modifier flags (control, option, shift, command) and what is pressed,
// clicked or performed. Its text form (modifier symbols in the order ⌃ ⌥ ⇧ ⌘, then the key equivalent or the event
// name) is how the settings and preset files store it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavren {

struct Shortcut {
    // The platform's modifier-flag bits.
    static constexpr uint64_t controlKey = 0x40000;
    static constexpr uint64_t optionKey = 0x80000;
    static constexpr uint64_t shiftKey = 0x20000;
    static constexpr uint64_t commandKey = 0x100000;
    static constexpr uint64_t modifierMask = 0x1E0000;

    struct Event {
        enum class Kind { keyEquivalent, leftMouseClick, leftMouseDoubleClick, rightMouseClick, rightMouseDoubleClick, tap, pressure };
        Kind kind = Kind::keyEquivalent;
        std::string keyEquivalent;  // the payload of keyEquivalent; may be empty (no key)

        static Event key(std::string equivalent) { return {Kind::keyEquivalent, std::move(equivalent)}; }
        static Event of(Kind kind) { return {kind, {}}; }
        // The event part of the text form: fewer than two characters is a key equivalent; otherwise one of the six
        // event names exactly; anything else is nothing.
        static std::optional<Event> init(std::string_view text);
        std::string description() const;

        friend bool operator==(const Event& a, const Event& b);
    };

    uint64_t modifierFlags = 0;
    Event event;

    Shortcut() = default;
    Shortcut(uint64_t flags, Event e) : modifierFlags(flags), event(std::move(e)) {}

    // Reads the text form; never fails (an unusable event reads as an empty key equivalent).
    static Shortcut init(std::string_view text);
    // The text form.
    std::string description() const;
    static std::string modifierSymbols(uint64_t flags);

    friend bool operator==(const Shortcut& a, const Shortcut& b) {
        return a.modifierFlags == b.modifierFlags && a.event == b.event;
    }
    friend bool operator!=(const Shortcut& a, const Shortcut& b) { return !(a == b); }
};

}  // namespace tavren
