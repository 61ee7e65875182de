#pragma once
// The desktop as the player uses it: showing a file in its folder, opening a web page or a new e-mail.
#include <string>

namespace platform {

class Workspace {
public:
    // Shows the file selected in the desktop's file manager (org.freedesktop.FileManager1.ShowItems on the session
    // bus, with the file's URI). Without a file manager on the bus, the file's folder opens through the desktop's
    // default handler (xdg-open, started directly with the folder as its one argument, never through a shell).
    // Returns whether either road was taken. An empty or relative path does nothing.
    static bool selectFile(const std::string& path);
    // Opens a web page (http, https) or a new e-mail (mailto) with the desktop's default application (xdg-open,
    // started directly with the URL as its one argument). Any other scheme does nothing; returns whether it started.
    static bool openURL(const std::string& url);
    // Opens a local document (an absolute path to an existing regular file) with the desktop's default application
    // (xdg-open, started directly with the path as its one argument); returns whether it started.
    static bool openFile(const std::string& path);
};

}  // namespace platform
