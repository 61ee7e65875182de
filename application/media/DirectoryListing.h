#pragma once
// Listing the entries of a folder on the local disk or on a saved network server, for code that fills playlists
// from folders. The media model's unified file manager answers both kinds of folder; until it installs itself as
// the shared listing, local folders are listed directly and server folders cannot be listed.
//
// "Cannot be listed" is an answer of its own (nothing), distinct from an empty folder (an empty list): callers that
// fall back to the opened file alone rely on the difference.
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/foundation/URL.h"

namespace tavren {

class DirectoryListing {
public:
    // The URL scheme of files on saved servers; such URLs are listed through the server library.
    static constexpr std::string_view serverScheme = "tavren-internal";
    static bool isServerURL(const platform::URL& url) { return url.scheme() == serverScheme; }

    virtual ~DirectoryListing() = default;
    // The folder's entries, hidden ones skipped, as URLs (a folder's URL ends in "/"), or nothing when the folder
    // cannot be listed. Blocks the caller until the answer is there: never call it on the main queue.
    virtual std::optional<std::vector<platform::URL>> contentsOfDirectory(const platform::URL& folder) = 0;

    // The process-wide listing (a LocalDirectoryListing until another is installed).
    static std::shared_ptr<DirectoryListing> shared();
    static void setShared(std::shared_ptr<DirectoryListing> listing);
};

// Local folders only: entries in name order; nothing for a folder that cannot be read and for any other URL.
class LocalDirectoryListing : public DirectoryListing {
public:
    std::optional<std::vector<platform::URL>> contentsOfDirectory(const platform::URL& folder) override;
};

}  // namespace tavren
