#pragma once
// What the user is told when the settings file could not be read at launch: the words of the alert the application
// shows once its window can take it (the composition root shows it through the documents' alert hook).
#include <optional>
#include <string>

#include "platform/foundation/UserDefaults.h"

namespace tavren {

struct SettingsRecoveryNotice {
    std::string message;      // what happened to the settings, in a sentence
    std::string informative;  // why, and where the damaged file was kept
};

// Nothing when the settings file read well (or there was none).
std::optional<SettingsRecoveryNotice> settingsRecoveryNotice(const platform::UserDefaults::Recovery& recovery);

}  // namespace tavren
