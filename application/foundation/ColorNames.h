#pragma once
// Colours given as text by subtitle formats borrowed from HTML and CSS: "#RRGGBB", a bare "RRGGBB", or one of the
// 147 colour names of CSS Color Level 3, optionally in quotes.
#include "platform/graphics/Color.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tavren {

// Name (lower case) → 8-bit red, green, blue. Built once, read-only afterwards.
const std::map<std::string, std::array<uint8_t, 3>, std::less<>>& cssColorNames();

// Never fails: text that is no colour gives white, an unreadable hexadecimal pair gives 255 for its component.
platform::Color colorFromCSS(std::u16string_view text);

}  // namespace tavren
