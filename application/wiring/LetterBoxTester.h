#pragma once
// The letter box's line measurer: finds the tallest line a subtitle track can show in a style (a probe of every key
// of a keyboard, then the plain text of every subtitle, measured at 2560 × 1440 points), once per track and font,
// and afterwards only the subtitles that arrived since; then lays out that line repeated for the band's line count
// at the screen size. Main thread (the letter box measures during layout).
#include "application/engine/video/PlayerLayer.h"

namespace tavren {

// A measurer for one player layer's letter box (it keeps what it found for the track it serves).
PlayerLayer::LetterBox::LineMeasurer makeLetterBoxLineMeasurer();

}  // namespace tavren
