#pragma once
// The text shown for a failed open: the error's own message, or the generic "failed to open" state when the error
// carries none.
#include <exception>
#include <string>

#include "application/foundation/Localization.h"

namespace tavren {

inline std::string openFailureText(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return localized("State > Failed to open");
}

}  // namespace tavren
