#pragma once
// The file types the player declares (Info.plist's document types) and its place as their default application.
#include <functional>
#include <string>
#include <vector>

namespace tavren {

// The desktop file id of the player.
inline constexpr const char* kDesktopFileID = "com.tavren.Tavren.desktop";

// Every extension of "CFBundleDocumentTypes" (each entry's "CFBundleTypeExtensions", in order); empty when the
// information is missing or shaped otherwise.
std::vector<std::string> documentTypeExtensions();
// Makes the player the default application of the extension's MIME types.
void makeDefaultApplication(const std::string& extension);
// At launch, while "Tavren_needsUpdateDefaultApps" is on: renews the player's registration for the types it already
// opens by default (types other applications open are left alone), then turns the setting off.
void updateDefaultApplicationsIfNeeded();
// The same at launch, without holding up the main thread: the files are renewed on a background queue and the
// setting is turned off on the main queue afterwards, where `done` (if any) then runs; at once when nothing is needed.
void updateDefaultApplicationsInBackgroundIfNeeded(std::function<void()> done = nullptr);

}  // namespace tavren
