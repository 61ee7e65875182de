#pragma once
// Process-wide stores shared by every document, each behind its own lock and safe on any thread:
// - per-media states: one small file per media under "MediaStates_/<two digits>/<MD5 of the media key>", holding a
//   MediaItem with the media's URL and its last play time, with the access list "MediaAccess" (at most 100,000
//   names; names falling off its front lose their files) and the one-time migration of the older "MediaStates";
// - bookmarks: the named times of every media in "Bookmarks" (the older "Bookmarks.plist" is converted once); a
//   "Bookmarks" file that does not decode is moved aside before anything is written over it.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "application/values/MediaValues.h"
#include "application/playlist/MediaItem.h"
#include "platform/foundation/URL.h"

namespace tavren {

class MediaStates {
public:
    static constexpr size_t kMaximumAccessNames = 100000;

    // The state name of a URL: the MD5 of its media key, 32 upper-case hexadecimal digits.
    static std::string stateName(const platform::URL& url);
    static std::filesystem::path statePath(const std::string& name);

    static void writeMediaState(const MediaItem& item);
    // Tries the states that could not be written once more, now (the quit does); true when none is left waiting.
    static bool writeUnwrittenStates();
    // A fresh state per item: its URL and, while last play times are restored, its play time.
    static void saveMediaStates(const std::vector<MediaItemPtr>& items);
    // Puts the saved play times into the items; records every state read (one write of the access list per call).
    static void loadMediaStates(const std::vector<MediaItemPtr>& items);
    static void touchMediaState(const std::string& name);
    static MediaItemPtr oldMediaState(const platform::URL& url);
    // At launch: migrates the older single file in the background while it is still due.
    static void migrateMediaStatesIfNeeded();
    static void migrateMediaStates();

    // The access list as held in memory (tests, diagnostics).
    static std::vector<std::string> accessList();
    // How many times "MediaAccess" was written in this process (diagnostics).
    static size_t accessListWriteCount();

private:
    // Tests reach forgetLoadedFiles through MediaStatesTestAccess (application/document/tests/support).
    friend class MediaStatesTestAccess;
    // Forgets what was read from disk, so the next use reads the files again.
    static void forgetLoadedFiles();
};

class MediaBookmarks {
public:
    // The bookmarks of exactly this URL, or nothing.
    static std::optional<std::vector<Chapter>> mediaBookmarks(const platform::URL& url);
    // Replaces the URL's bookmarks (an empty list removes its record) and rewrites the file.
    static void setMediaBookmarks(const std::vector<Chapter>& bookmarks, const platform::URL& url);
    static void removeMediaBookmarks(const std::vector<platform::URL>& urls);
    // False when the file could not be written: the user is told ("bookmarks", SaveFailures.h) and the write is tried
    // again a while later until it works.
    static bool writeMediaBookmarks();
    // Where an undecodable file was moved to in this run (empty when none was).
    static std::filesystem::path movedAsidePath();
    // Waits for the background pruning started by the first use (tests).
    static void waitForPruning();

private:
    friend class MediaStatesTestAccess;
    // Waits for the pruning, then forgets what was read from disk, so the next use reads the file again.
    static void forgetLoadedFiles();
};

}  // namespace tavren
