#pragma once
// The application's folders: its application-support folder ($XDG_DATA_HOME/Tavren) and the user's library folder
// ($XDG_DATA_HOME), each optionally with a name appended (a name may hold several components, such as
// "Temp/issue"). Nothing is created on disk.
#include <string_view>

#include "platform/foundation/URL.h"

namespace tavren {

platform::URL applicationSupportURL(std::string_view name = {});
platform::URL libraryURL(std::string_view name = {});

}  // namespace tavren
