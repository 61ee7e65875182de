#pragma once
// The desktop's list of recently used files: the XBEL file "recently-used.xbel" in the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share) that file choosers, docks and launchers read. Every program keeps its own
// entries in the one file, so a program adds and removes only what carries its own name and leaves the rest as it
// was; a file that does not read is never written over.
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

class RecentlyUsed {
public:
    struct Application {
        std::string name;  // as the desktop shows it, "Tavren"
        std::string exec;  // the command line that opens an entry, "tavren %u"
    };
    static std::filesystem::path path();
    // Adds the URI (or moves it to the front) under the application, with its MIME type and the time of this visit.
    // False when the list could not be read or written; nothing then changes.
    static bool add(const std::string& uri, const Application& application);
    // The URIs the application registered, the most recent first.
    static std::vector<std::string> uris(const std::string& applicationName);
    // Takes the application out of every entry; an entry no other program registered goes with it.
    static bool removeApplication(const std::string& applicationName);
};

}  // namespace platform
