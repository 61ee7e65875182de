#pragma once
// Bookmarks of files and folders: data that finds an item again after it was renamed or moved nearby. On this
// platform a bookmark holds the item's path (as text, or as its bytes when the name is no UTF-8) and its device and
// inode numbers; resolving it gives the stored path
// when the same item is still there, else the item with the same numbers in the old parent folder or the folder
// above it (a rename or a move one level up), else nothing.
#include <filesystem>
#include <optional>

#include "platform/foundation/PropertyList.h"

namespace platform {

// Nothing when the item does not exist.
std::optional<Data> bookmarkData(const std::filesystem::path& path);
std::optional<std::filesystem::path> resolveBookmarkData(const Data& bookmark);

}  // namespace platform
