#include "application/media/DirectoryListing.h"

#include <mutex>
#include <system_error>

#include "platform/foundation/FileManager.h"

using namespace platform;

namespace tavren {

namespace {
std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<DirectoryListing>& sharedSlot() {
    static std::shared_ptr<DirectoryListing> listing = std::make_shared<LocalDirectoryListing>();
    return listing;
}
}  // namespace

std::shared_ptr<DirectoryListing> DirectoryListing::shared() {
    std::lock_guard<std::mutex> lock(sharedMutex());
    return sharedSlot();
}

void DirectoryListing::setShared(std::shared_ptr<DirectoryListing> listing) {
    std::lock_guard<std::mutex> lock(sharedMutex());
    sharedSlot() = listing ? std::move(listing) : std::make_shared<LocalDirectoryListing>();
}

std::optional<std::vector<URL>> LocalDirectoryListing::contentsOfDirectory(const URL& folder) {
    if (!folder.isFileURL()) return std::nullopt;
    const auto path = folder.filePath();
    bool isDirectory = false;
    if (!FileManager::defaultManager().fileExists(path, &isDirectory) || !isDirectory) return std::nullopt;
    std::error_code error;
    auto names = FileManager::defaultManager().contentsOfDirectory(path, &error);
    if (error) return std::nullopt;
    std::vector<URL> entries;
    entries.reserve(names.size());
    for (const auto& name : names)
        if (!name.empty() && name[0] != '.') entries.push_back(URL::fileURL(path / name));
    return entries;
}

}  // namespace tavren
