#pragma once
// A reader for the rich-text files the application ships (its credits): paragraphs, line breaks, tabs, bold and
// italic runs, font sizes, and characters given as code points or Windows-1252 bytes. Everything else in the file
// (font and colour tables, pictures, document information, unknown control words) is passed over. Text that is not
// well formed is read as far as it makes sense, in one pass.
#include <string_view>

#include "platform/foundation/AttributedString.h"

namespace tavren {

// The text with its font ("NSFont", the system font at the file's sizes, 12 points unless it says otherwise) and
// its colour ("NSColor", black until the reader's caller recolours it).
platform::AttributedString readRichText(std::string_view rtf);

}  // namespace tavren
