/*
 * Ties each error code to its case name and alert-text key through one table indexed by the code's
 * number.
 */
#include "application/values/OmbrelError.h"

namespace tavren {

namespace {
struct Names {
    const char* name;
    const char* key;
};
// Rows must follow the order of the Code values: playerInUse is 4 and reads the fifth row.
constexpr Names kNames[] = {
    {"mediaInitFailed", "OmbrelError.mediaInitFailed"},
    {"mediaNotLoaded", "OmbrelError.mediaNotLoaded"},
    {"mediaNotPlayable", "OmbrelError.mediaNotPlayable"},
    {"displayLinkFailed", "OmbrelError.displayLinkFailed"},
    {"playerInUse", "OmbrelError.playerInUse"},
    {"invalidFormat", "OmbrelError.invalidFormat"},
};
}  // namespace

const char* OmbrelError::caseName() const noexcept { return kNames[code_].name; }
const char* OmbrelError::titleKey() const noexcept { return kNames[code_].key; }

std::optional<OmbrelError> OmbrelError::fromCode(int code) {
    // Keeps the table index in range: 5 passes, -1 and 6 give nullopt.
    if (code < mediaInitFailed || code > invalidFormat) return std::nullopt;
    return OmbrelError(static_cast<Code>(code));
}

}  // namespace tavren
