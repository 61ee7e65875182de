#pragma once
// The desktop's file manager as the player uses it: showing a file in its folder.
#include <string>

namespace platform {

class Workspace {
public:
    // Shows the file selected in the desktop's file manager (org.freedesktop.FileManager1.ShowItems on the session
    // bus, with the file's URI). Without a file manager on the bus, the file's folder opens through the desktop's
    // default handler (xdg-open, started directly with the folder as its one argument, never through a shell).
    // Returns whether either road was taken. An empty or relative path does nothing.
    static bool selectFile(const std::string& path);
};

}  // namespace platform
