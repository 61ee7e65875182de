#pragma once
// Files and the user's folders. The platform's standard folders map onto the XDG base directories:
//   application support, library  → $XDG_DATA_HOME   (default ~/.local/share)
//   preferences                    → $XDG_CONFIG_HOME (default ~/.config)
//   caches                         → $XDG_CACHE_HOME  (default ~/.cache)
//   documents, downloads, desktop, movies, music, pictures → the XDG user folders (user-dirs.dirs), else ~/Name
//   temporary                      → $TMPDIR, else /tmp
// A relative XDG variable is ignored, as the XDG rules ask. Nothing is created unless asked.
#include <cstdint>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/URL.h"

namespace platform {

// Why FileManager::readFile refused a file that it could open.
enum class FileReadError { notRegularFile = 1, tooLarge = 2 };
const std::error_category& fileReadCategory();
inline std::error_code make_error_code(FileReadError e) { return {static_cast<int>(e), fileReadCategory()}; }

enum class SearchPathDirectory {
    applicationSupport,
    library,
    preferences,
    caches,
    documents,
    downloads,
    desktop,
    movies,
    music,
    pictures,
    temporary,
    home,
};

// Writes bytes to a file atomically: a unique temporary file beside it, flushed to disk, then renamed over the path.
// Parent folders are created. Throws std::system_error on failure; the old file is then untouched.
// A new file is private to the user (0600); with `followsUmask` it is created as other programs create a document
// the user keeps and shares (0666 less the process's umask). A replaced file keeps its permissions either way.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, bool followsUmask = false);
// Removes what writeFileAtomically leaves behind when the process is killed during a write: ".<name>.tmp-XXXXXX"
// files in `folder` older than `minimumAge` (a younger one may belong to a write under way in another process).
// `name` limits it to the temporary files of that one file (empty: of every file). Returns how many were removed.
size_t removeStaleTemporaryFiles(const std::filesystem::path& folder, const std::string& name = "",
                                 std::chrono::seconds minimumAge = std::chrono::seconds(60));

class FileManager {
public:
    static FileManager& defaultManager();

    std::filesystem::path homeDirectory() const;
    std::filesystem::path directory(SearchPathDirectory which) const;
    URL url(SearchPathDirectory which) const { return URL::fileURL(directory(which), true); }
    std::filesystem::path temporaryDirectory() const { return directory(SearchPathDirectory::temporary); }

    bool fileExists(const std::filesystem::path& path, bool* isDirectory = nullptr) const;
    // Creates the folder and its parents (mode 0700 for new folders). True when it exists afterwards.
    bool createDirectory(const std::filesystem::path& path, std::error_code* error = nullptr) const;
    bool removeItem(const std::filesystem::path& path, std::error_code* error = nullptr) const;
    bool moveItem(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::error_code* error = nullptr) const;
    bool copyItem(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::error_code* error = nullptr) const;
    // Names in a folder (not recursive), sorted; empty when it cannot be read.
    std::vector<std::string> contentsOfDirectory(const std::filesystem::path& path,
                                                 std::error_code* error = nullptr) const;

    struct Attributes {
        uint64_t size = 0;
        Date modificationDate;
        bool isDirectory = false;
        bool isSymbolicLink = false;
    };
    std::optional<Attributes> attributesOfItem(const std::filesystem::path& path) const;

    // Moves an item to the desktop's Trash (the freedesktop.org Trash specification): the home trash
    // ($XDG_DATA_HOME/Trash) for items on its file system, else the trash at the top of the item's file system
    // (".Trash/<uid>" when the administrator made a sticky ".Trash", else ".Trash-<uid>"). The item goes to files/
    // under a name no other trashed item has, and info/<name>.trashinfo records where it came from and when. Links
    // are moved themselves, never followed. Gives the item's place in the trash, or nothing (with the error) when
    // it could not be moved: the item is then where it was and no info file is left behind.
    std::optional<std::filesystem::path> trashItem(const std::filesystem::path& path,
                                                   std::error_code* error = nullptr) const;

    // The bytes of a regular file (through links). Anything else (a FIFO, a device, a folder) is refused at once
    // without blocking, as is a file larger than maxBytes; the error then says so in words (fileReadCategory()).
    std::optional<std::string> readFile(const std::filesystem::path& path, std::error_code* error = nullptr,
                                        uintmax_t maxBytes = UINTMAX_MAX) const;
    bool writeFile(const std::filesystem::path& path, std::string_view bytes, std::error_code* error = nullptr) const;
};

}  // namespace platform
