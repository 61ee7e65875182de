#pragma once
// The texts of a failed open: the error's sentence from the strings tables (a media error's localized title, never
// its key), or the generic "failed to open" state when there is no error; and, for the open of an item, a sentence
// that names the file or the server the user asked for and says in words what went wrong. A back end's own text
// never reaches the user: it goes to the log.
#include <exception>
#include <optional>
#include <string>

#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/Localization.h"
#include "platform/foundation/URL.h"

namespace tavren {

struct OpenFailure {
    std::string message;      // the sentence that names the file or server
    std::string information;  // what more the user may be told (may be empty)
    std::string logText;      // the back end's own words, for the log
    bool cancelled = false;   // the open was abandoned: nothing to tell
};

// The failure of the open of `url`.
OpenFailure openFailure(const platform::URL& url, const std::exception_ptr& error);

// The one line of a failed open or load: "failed to open" without an error; a back end's failure as the sentence
// that names the URL (when one is given); any other error's sentence from the strings tables.
// A network source that stopped sending before the film's end, and one whose pictures wait on it longer than an
// open may: the sentences that name its server and the file.
std::string sourceStoppedText(const platform::URL& url);
std::string sourceTooSlowText(const platform::URL& url);

std::string openFailureText(const std::exception_ptr& error, const std::optional<platform::URL>& url = std::nullopt);

}  // namespace tavren
