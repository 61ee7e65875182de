#pragma once
// Shared by the document's source files: the reads of the settings they follow, and the check of an open request
// whose files are all missing.
#include <cstdint>
#include <memory>
#include <vector>

#include "application/foundation/Settings.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren {

inline std::shared_ptr<platform::UserDefaults> settings() { return platform::UserDefaults::standard(); }
inline bool documentBoolSetting(defaults::Key key) { return settings()->boolValue(defaults::storedName(key)); }
inline double doubleSetting(defaults::Key key) { return settings()->doubleValue(defaults::storedName(key)); }
inline int64_t integerSetting(defaults::Key key) { return settings()->integer(defaults::storedName(key)); }

// When every URL asked for is a local file that is not there (or may not be read), shows the alert that names the
// first and answers true: such a request opens nothing and changes no document.
bool tellWhenNoFileIsThere(const std::vector<platform::URL>& urls);

}  // namespace tavren
