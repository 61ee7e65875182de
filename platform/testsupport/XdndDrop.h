#pragma once
// A drag source for the on-screen tests: drops addresses on a window of an X display as a file manager's drag does
// (the XDND protocol, version 5), so a test reaches the program's drop road the way a user does.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Drops `uris` (as "text/uri-list") on the top-level `window` of `display` at the screen point (x, y), asking for
// a move (or a copy). True when the window accepted the drop and said it had finished; otherwise false, with the
// step that failed in `error`. Gives up after `seconds`.
bool dropURIs(const std::string& display, uint32_t window, int x, int y, const std::vector<std::string>& uris,
              bool copy = false, std::string* error = nullptr, double seconds = 10);

}  // namespace testsupport
