#pragma once
// The application-support folder of the program, where the framework keeps its own files.
#include <filesystem>

namespace farshore::detail {

// $XDG_DATA_HOME/Tavren (or ~/.local/share/Tavren), created when missing.
std::filesystem::path applicationSupportFolder();

}  // namespace farshore::detail
