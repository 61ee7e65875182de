#pragma once
// The letter box's line measurer: finds the tallest line a subtitle track can show in a style (a probe of every key
// of a keyboard, then the plain text of every subtitle, measured at 2560 × 1440 points), once per track and font,
// and afterwards only the subtitles that arrived since; then lays out that line repeated for the band's line count
// at the screen size. Main thread (the letter box measures during layout).
#include <optional>
#include <string>

#include "application/engine/video/PlayerLayer.h"
#include "platform/foundation/AttributedString.h"

namespace tavren {

// The text the band is measured with: the line repeated |lineCount| times in the style for the screen size; for a
// track read in a right-to-left encoding (on a system whose language reads left to right), right to left.
platform::AttributedString letterBoxLinesText(const std::u16string& line, int lineCount, const SubtitleStyle& style, Size screen,
                                    std::optional<uint64_t> stringEncoding);

// A measurer for one player layer's letter box (it keeps what it found for the track it serves).
PlayerLayer::LetterBox::LineMeasurer makeLetterBoxLineMeasurer();

}  // namespace tavren
