#include "application/foundation/SettingsRecovery.h"

namespace tavren {

std::optional<SettingsRecoveryNotice> settingsRecoveryNotice(const platform::UserDefaults::Recovery& recovery) {
    using Outcome = platform::UserDefaults::Recovery::Outcome;
    if (recovery.outcome == Outcome::none) return std::nullopt;
    const std::string problem = recovery.problem.empty() ? std::string() : " (" + recovery.problem + ")";
    SettingsRecoveryNotice notice;
    if (recovery.outcome == Outcome::partial) {
        std::string names;
        for (const auto& name : recovery.leftOut) {
            if (!names.empty()) names += ", ";
            // A name that is itself damaged text is shown by its length only.
            bool printable = name.find('\0') == std::string::npos;
            names += printable ? "\u201c" + name + "\u201d" : "a name of " + std::to_string(name.size()) + " bytes";
        }
        notice.message = recovery.leftOut.size() == 1 ? "One of your settings could not be read and was reset."
                                                      : std::to_string(recovery.leftOut.size()) +
                                                            " of your settings could not be read and were reset.";
        notice.informative = "The settings file held text that cannot be kept" + problem + " in " + names +
                             ". Every other setting was kept.";
    } else if (recovery.outcome == Outcome::restored) {
        notice.message = "Your settings were restored from their last good copy.";
        notice.informative = "The settings file could not be read" + problem +
                             ", so the settings as they were last read or saved were restored.";
    } else {
        notice.message = "Your settings were reset to their defaults.";
        notice.informative = "The settings file could not be read" + problem + " and no good copy of it was left.";
    }
    if (!recovery.movedAside.empty()) {
        notice.informative += " The damaged file was kept as \u201c" + recovery.movedAside.string() + "\u201d.";
    } else {
        notice.informative += " The damaged file could not be moved aside, so changes will not be saved this session.";
    }
    return notice;
}

}  // namespace tavren
