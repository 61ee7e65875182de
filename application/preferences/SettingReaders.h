#pragma once
// Who reads each setting a preferences page edits: the product source that acts on it (a path from the top of the
// source tree, with "#" and the name it reads the setting through when that is not the key itself), or, for a
// setting the page keeps without anything acting on it, the reason its control is shown disabled.
#include <optional>
#include <string>
#include <vector>

#include "application/foundation/SettingsKey.h"

namespace tavren {

struct SettingReader {
    defaults::Key key;
    std::string reader;          // "path" or "path#name"; empty for a kept setting
    std::string disabledReason;  // the line the page shows under the disabled control; empty for a read setting
};

// One entry per key that a page edits, in the settings map's order.
const std::vector<SettingReader>& settingReaders();
// The entry of a key; nothing for a key no page edits.
std::optional<SettingReader> settingReader(defaults::Key key);

}  // namespace tavren
