#pragma once
// The text shown for a failed open: the error's sentence from the strings tables (a media error's localized title,
// never its key), or the generic "failed to open" state when there is no error.
#include <exception>
#include <string>

#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/Localization.h"

namespace tavren {

inline std::string openFailureText(const std::exception_ptr& error) {
    if (!error) return localized("State > Failed to open");
    return errorAlertTexts(error).message;
}

}  // namespace tavren
