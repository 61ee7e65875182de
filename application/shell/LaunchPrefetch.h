#pragma once
// The launch's files, read ahead: before the window is built, the kernel is asked to start reading the head and the
// tail of each local file the launch will open (where containers keep their headers and indexes), so a cold disk
// works while the player sets itself up. Nothing is read here and nothing waits for the disk.
#include <cstddef>
#include <string>
#include <vector>

namespace tavren {

// Open requests as the shell makes them (absolute paths for files, URLs otherwise): advises the regular files among
// the first few and skips the rest (URLs, folders, pipes, missing files). The number of files advised.
size_t prefetchLaunchFiles(const std::vector<std::string>& requests);

}  // namespace tavren
