#pragma once
// Which application opens a kind of file, the freedesktop way: a file extension's MIME types come from the shared
// MIME database's globs2 files ($XDG_DATA_HOME/mime, then each of $XDG_DATA_DIRS); the default application of a MIME
// type is the first entry in the [Default Applications] groups of the mimeapps.list files ($XDG_CONFIG_HOME, each
// of $XDG_CONFIG_DIRS, $XDG_DATA_HOME/applications, each of $XDG_DATA_DIRS/applications, in that order). Setting a
// default writes the user's $XDG_CONFIG_HOME/mimeapps.list, keeping every other line, atomically.
#include <optional>
#include <string>
#include <vector>

namespace platform {

class DefaultApplications {
public:
    // The MIME types of "*.<extension>" with the highest weight (case-insensitive), in database order.
    static std::vector<std::string> mimeTypesForExtension(const std::string& extension);
    // The desktop file id ("com.tavren.Tavren.desktop") that opens the MIME type, or nothing.
    static std::optional<std::string> defaultApplication(const std::string& mimeType);
    // Makes the desktop file id the default for the MIME type (first in the user's list); false when the file
    // cannot be written. Ids and types holding line breaks, '=' or ';' are refused.
    static bool setDefaultApplication(const std::string& mimeType, const std::string& desktopId);
    // The desktop file ids of the applications whose desktop files list the MIME type (MimeType=), from
    // $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS/applications; an id found twice counts once (the
    // first file of that id is the one read, as the desktop does).
    static std::vector<std::string> candidates(const std::string& mimeType);
    // The MIME types a desktop file lists (MimeType= of its [Desktop Entry] group), in its order; none when it
    // cannot be read.
    static std::vector<std::string> mimeTypesOfDesktopFile(const std::string& path);
    // The desktop file of the id as the desktop finds it ($XDG_DATA_HOME/applications, then each of
    // $XDG_DATA_DIRS/applications), or nothing.
    static std::optional<std::string> desktopFilePath(const std::string& desktopId);
    // Takes the desktop file id out of the user's default list of the MIME type (the type's line goes when nothing
    // is left on it); every other line stays. False when the file cannot be written.
    static bool removeDefaultApplication(const std::string& mimeType, const std::string& desktopId);
    // The user's mimeapps.list.
    static std::string userListPath();
};

}  // namespace platform
