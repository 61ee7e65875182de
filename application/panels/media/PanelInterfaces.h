#pragma once
// The interface builders of the panels: "MediaPanelView" (the media, video, audio and subtitle tabs) and
// "PlaylistPanelView", with every row cell's prototype under its row kind's identifier and the playlist's "item".
#include <memory>
#include <string>
#include <vector>

#include "application/panels/media/MediaPanelView.h"
#include "platform/appkit/View.h"

namespace tavren {

// Registers the two builders (once; later calls do nothing). The composition root calls it.
void installPanelInterfaces();

// A row cell as the media panel's table makes it (awake, every outlet connected), and the outlets it names.
std::shared_ptr<platform::View> makeMediaPanelCell(MediaPanelView::RowType type);
// The names of the cell's outlets that are not connected (empty when every one is).
std::vector<std::string> missingCellOutlets(const platform::View& cell);

}  // namespace tavren
