#pragma once
// The player view's artwork: every picture its controls and placards name.
#include <filesystem>
#include <string>
#include <vector>

namespace tavren {

std::vector<std::string> playerViewArtworkNames();
// Renders every picture at 1× (<name>.png) and 2× (<name>@2x.png) into the folder; false when a file cannot be written.
bool renderPlayerViewArtwork(const std::filesystem::path& folder);

}  // namespace tavren
