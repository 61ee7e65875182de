#pragma once
// Small UTF-8 helpers for the places that count or walk characters as a reader sees them: code points, with
// combining marks, variation selectors and zero-width-joined sequences counted with the character before them.
#include <string>
#include <string_view>
#include <vector>

namespace tavren::unicodetext {

// Code points of UTF-8 text; a stray or truncated byte stands for itself.
std::u32string decode(std::string_view utf8);
std::string encode(std::u32string_view text);
// The text split into user-perceived characters (each as UTF-8).
std::vector<std::string> characters(std::string_view utf8);
size_t characterCount(std::string_view utf8);

}  // namespace tavren::unicodetext
