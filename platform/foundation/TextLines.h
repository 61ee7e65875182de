#pragma once
// Lines of a text: a line ends at LF, CR, CR LF, U+0085 (next line), U+2028 (line separator) or U+2029 (paragraph
// separator). A final terminator ends the last line (no empty line follows it).
#include "platform/foundation/AttributedString.h"  // TextRange

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct TextLine {
    TextRange contents;   // without its terminator
    TextRange enclosing;  // with its terminator
};

// Calls `body` for each line in order; setting `stop` ends the walk.
void enumerateLines(std::u16string_view text, const std::function<void(const TextLine& line, bool& stop)>& body);
std::vector<std::u16string> splitLines(std::u16string_view text);
// Length of the line terminator starting at `at` (0 when there is none).
size_t lineTerminatorLength(std::u16string_view text, size_t at);
// The range of the whole line (with its terminator) that holds the position, as lineRange(for:) gives it.
TextRange lineRangeAt(std::u16string_view text, size_t at);

}  // namespace platform
