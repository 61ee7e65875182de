#pragma once
// Which characters of a text the installed fonts cannot draw: fontconfig's fallback list for a family (every font it
// would try for the family, best first, as the text drawing does), asked for the coverage of each character. Used to
// check that every character the interface draws has a glyph somewhere, instead of the box drawn in its place.
#include <string>
#include <string_view>

namespace platform {

// The characters of the UTF-8 text (each once, in order of first appearance) that no font of the family's fallback
// list covers. Control characters and spaces are not drawn and never counted. The process's font configuration is
// the one asked, so fonts the product adds to it count.
std::u32string charactersWithoutGlyph(std::string_view utf8Text, const std::string& family = "DejaVu Sans");

}  // namespace platform
