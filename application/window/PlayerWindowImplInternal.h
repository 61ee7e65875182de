#pragma once
// What the files of PlayerWindowImpl share: the window's readers of the settings and the short names they use.
#include <cstdint>
#include <memory>

#include "application/foundation/Settings.h"
#include "application/window/WindowGeometry.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren::playerwindowimpl {

using defaults::Key;
namespace wg = windowgeometry;

inline std::shared_ptr<platform::UserDefaults> windowStore() { return platform::UserDefaults::standard(); }
inline bool windowFlag(Key key) { return windowStore()->boolValue(defaults::storedName(key)); }
inline double windowNumber(Key key) { return windowStore()->doubleValue(defaults::storedName(key)); }
inline int64_t windowInteger(Key key) { return windowStore()->integer(defaults::storedName(key)); }

}  // namespace tavren::playerwindowimpl
