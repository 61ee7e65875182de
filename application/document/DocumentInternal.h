#pragma once
// Shared by the document's source files: the reads of the settings they follow.
#include <cstdint>
#include <memory>

#include "application/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren {

inline std::shared_ptr<platform::UserDefaults> settings() { return platform::UserDefaults::standard(); }
inline bool documentBoolSetting(defaults::Key key) { return settings()->boolValue(defaults::storedName(key)); }
inline double doubleSetting(defaults::Key key) { return settings()->doubleValue(defaults::storedName(key)); }
inline int64_t integerSetting(defaults::Key key) { return settings()->integer(defaults::storedName(key)); }

}  // namespace tavren
