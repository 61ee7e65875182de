#pragma once
// What the store tests do to the process-wide media states and bookmarks that the product never does: forget what
// was read from disk, so that the next use reads the files a test has just written.
#include "application/document/MediaStates.h"

namespace tavren {

class MediaStatesTestAccess {
public:
    static void resetStates() { MediaStates::forgetLoadedFiles(); }
    // Waits for the background pruning first.
    static void resetBookmarks() { MediaBookmarks::forgetLoadedFiles(); }
};

}  // namespace tavren
