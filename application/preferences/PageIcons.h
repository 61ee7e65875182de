#pragma once
// The preference pages' toolbar icons: artwork of our own drawn in code on a 24-point grid, one per page (a gear for
// General, a folder for Media Open, a film strip for Video, a speaker for Audio, a captioned frame for Subtitle, a
// list for Playlist, corner arrows for Full Screen, a play mark for Playback, a screen over a triangle for AirPlay,
// keys for Keyboard, a mouse for Mouse and a checked document for Default App). They are template images: the
// toolbar tints them with its label colour.
#include "application/preferences/PreferencePage.h"
#include "platform/graphics/Image.h"

namespace tavren {

platform::Image preferencesPageIcon(PreferencesPage page);

}  // namespace tavren
