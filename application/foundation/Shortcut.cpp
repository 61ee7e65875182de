#include "application/foundation/Shortcut.h"

#include <array>

#include "application/values/UnicodeText.h"

namespace tavren {

namespace {

struct Symbol {
    const char* text;
    uint64_t flag;
};
// The fixed order in which modifier symbols are written.
constexpr std::array<Symbol, 4> kSymbols = {{{"\u2303", Shortcut::controlKey},
                                             {"\u2325", Shortcut::optionKey},
                                             {"\u21E7", Shortcut::shiftKey},
                                             {"\u2318", Shortcut::commandKey}}};

struct EventName {
    Shortcut::Event::Kind kind;
    const char* name;
};
constexpr std::array<EventName, 6> kEventNames = {{{Shortcut::Event::Kind::leftMouseClick, "leftMouseClick"},
                                                   {Shortcut::Event::Kind::leftMouseDoubleClick, "leftMouseDoubleClick"},
                                                   {Shortcut::Event::Kind::rightMouseClick, "rightMouseClick"},
                                                   {Shortcut::Event::Kind::rightMouseDoubleClick, "rightMouseDoubleClick"},
                                                   {Shortcut::Event::Kind::tap, "tap"},
                                                   {Shortcut::Event::Kind::pressure, "pressure"}}};

}  // namespace

std::optional<Shortcut::Event> Shortcut::Event::init(std::string_view text) {
    if (unicodetext::characterCount(text) < 2) return key(std::string(text));
    for (const auto& entry : kEventNames)
        if (text == entry.name) return of(entry.kind);
    return std::nullopt;
}

std::string Shortcut::Event::description() const {
    if (kind == Kind::keyEquivalent) return keyEquivalent;
    for (const auto& entry : kEventNames)
        if (entry.kind == kind) return entry.name;
    return {};
}

bool operator==(const Shortcut::Event& a, const Shortcut::Event& b) {
    return a.kind == b.kind && (a.kind != Shortcut::Event::Kind::keyEquivalent || a.keyEquivalent == b.keyEquivalent);
}

Shortcut Shortcut::init(std::string_view text) {
    uint64_t flags = 0;
    const auto characters = unicodetext::characters(text);
    size_t i = 0;
    size_t offset = 0;  // byte offset of character i
    for (; i < characters.size(); ++i) {
        uint64_t flag = 0;
        for (const auto& symbol : kSymbols)
            if (characters[i] == symbol.text) flag = symbol.flag;
        if (!flag) break;
        flags |= flag;
        offset += characters[i].size();
    }
    if (i == characters.size()) return Shortcut(flags & modifierMask, Event::key(""));
    auto event = Event::init(text.substr(offset));
    return Shortcut(flags & modifierMask, event ? *event : Event::key(""));
}

std::string Shortcut::modifierSymbols(uint64_t flags) {
    std::string symbols;
    for (const auto& symbol : kSymbols)
        if (flags & symbol.flag) symbols += symbol.text;
    return symbols;
}

std::string Shortcut::description() const { return modifierSymbols(modifierFlags) + event.description(); }

}  // namespace tavren
