#pragma once
// The cue-text markup the text loaders share. Each parser works in place on the attributed string that holds one
// cue's text: it finds the markup, turns it into the subtitle attribute keys ("subtitleBold", "subtitleTextColor"...,
// see SubtitleText.h) and removes it. Positions are UTF-16 offsets into the text, markup included; the markup is
// removed in one pass after the walk, so the attributes end up on the visible text.
//
// - parseHTMLTags: HTML-like tags (<b>, <i>, <u>, <s>, <font color= face=>, <br>, <p>, <ruby>/<rt>/<rp>) and
//   character entities, as SubRip and SAMI files use them.
// - parseBraceTags: the brace tags of the MicroDVD family ({y:i}, {c:$BBGGRR}, {p:x,y}...), "|" line breaks and
//   a leading "/" for italic lines.
// - parseOverrideTags: ASS/SSA override blocks ({\b1}, {\c&HBBGGRR&}, {\pos(x,y)}), the \N, \n and \h escapes and
//   vector drawings.
//
// None of them fails: malformed markup stays in the text or is removed, and nothing is reported. Each runs in time
// linear in the text (up to the few repeated scans of short tag names).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/foundation/SubtitleText.h"
#include "platform/foundation/AttributedString.h"
#include "platform/foundation/Scanner.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"

namespace tavren {

using namespace platform;

void parseHTMLTags(AttributedString& text);
void parseBraceTags(AttributedString& text, std::optional<Point>& position);
// `style` (the attributes of an ASS style) is set over the whole text first when given.
void parseOverrideTags(AttributedString& text, const Attributes* style, std::optional<Point>& position);
// The SubRip cue pipeline (also TTXT's): HTML tags, brace tags, override tags, then one leading line break dropped.
void parseSubtitleMarkup(AttributedString& text, std::optional<Point>& position);

// ASS colour values: "&HAABBGGRR&", "&HBBGGRR&" and shorter hexadecimal forms, or a decimal BGR integer; never
// fails (black for "&H&", white for a text that is neither).
Color colorFromASS(std::u16string_view text);
// Brace colour values: an optional "$", then blue, green and red pairs; a missing or unreadable pair counts 255.
Color colorFromBraceColor(std::u16string_view text);
// A tag attribute value: the characters up to the first blank, tab or terminator, trimmed, without its quotes;
// nothing (and the scanner back where it was) when nothing was read.
std::optional<std::u16string> scanTagValue(Scanner& scanner, char16_t terminator);
// Removes every "&name;" entity reference (letters and digits), also those that removing others forms.
void removeEntityReferences(AttributedString& text);
// Removes the ranges (in any order, overlapping ones merged) in one pass.
void removeRanges(AttributedString& text, const std::vector<TextRange>& ranges);

}  // namespace tavren
