#pragma once
// The user's preferred languages, most preferred first, as language identifiers ("ko-KR", "en-US", "de").
// On this platform they come from the environment: the entries of LANGUAGE (colon-separated), then LC_ALL, then LANG,
// each without its encoding or modifier ("ko_KR.UTF-8@x" gives "ko-KR"); "C" and "POSIX" name no language and are
// left out, as are repeats. A process-wide provider can be installed in place of the environment (tests).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::vector<std::string> preferredLanguages();

// Replaces the source of preferredLanguages(); an empty function restores the environment.
void setPreferredLanguagesProvider(std::function<std::vector<std::string>()> provider);

// The identifier made of one locale value of the environment, or "" when it names no language.
std::string languageIdentifierFromLocale(std::string_view value);

}  // namespace platform
