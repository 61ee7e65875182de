#pragma once
// Stored files the player could not write, for the application to tell the user. A store ("settings", "playback
// positions", "windows to restore"...) that fails to save is reported once, when it fails after it last succeeded;
// saving it again ends the episode (the next failure is reported again). Any thread; the notifications are posted
// on the reporting thread.
#include <filesystem>
#include <string>

namespace platform {

// userInfo: "store" (std::string, words for the user), "path" (std::string), "reason" (std::string).
inline constexpr const char* storeCouldNotBeSavedNotification = "TavrenStoreCouldNotBeSaved";
// userInfo: "store".
inline constexpr const char* storeWasSavedNotification = "TavrenStoreWasSaved";

// userInfo: "store", "path" (the file that could not be read), "aside" (where it was kept), "partlyRead" (bool: some
// of it was read and is in use). Posted by reportDamagedStore, once per store and process.
inline constexpr const char* storeWasDamagedNotification = "TavrenStoreWasDamaged";

// A stored file that could not be read was moved aside (kept, not read): the application tells the user.
void reportDamagedStore(const std::string& store, const std::filesystem::path& path, const std::filesystem::path& aside,
                        bool partlyRead);

void reportSaveFailure(const std::string& store, const std::filesystem::path& path, const std::string& reason);
void reportSaveSuccess(const std::string& store);
// Whether the store's last save failed.
bool storeIsFailing(const std::string& store);

}  // namespace platform
