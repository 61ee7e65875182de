#pragma once
// Where each setting is edited: its page and the identifier of the control that shows it, or "internal" with the
// reason no page shows it (kept by the program itself, or edited elsewhere).
#include <optional>
#include <string>
#include <vector>

#include "application/foundation/SettingsKey.h"
#include "application/preferences/PreferencePage.h"

namespace tavren {

struct SettingPlacement {
    defaults::Key key;
    std::optional<PreferencesPage> page;  // nothing: internal
    std::string control;                  // the control's identifier, or why the setting is internal
};

// One entry per key, in the keys' order.
const std::vector<SettingPlacement>& settingsMap();

}  // namespace tavren
