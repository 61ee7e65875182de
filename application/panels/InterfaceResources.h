#pragma once
// What the panels and menus load by name: the interface builders' names, the panel title keys of the "MainMenu"
// table, and the named template images (our own artwork, registered with the image registry).
#include <string>
#include <vector>

namespace tavren {

namespace InterfaceName {
inline constexpr const char* mediaPanelView = "MediaPanelView";
inline constexpr const char* playlistPanelView = "PlaylistPanelView";
inline constexpr const char* mainMenu = "MainMenu";
}  // namespace InterfaceName

// Localisation keys of the panel titles, in the table "MainMenu".
namespace PanelTitleKey {
inline constexpr const char* table = "MainMenu";
inline constexpr const char* media = "UqO-xH-EGD.title";
inline constexpr const char* audio = "wLm-hs-q6p.title";
inline constexpr const char* video = "a6x-WO-gWW.title";
inline constexpr const char* subtitle = "bpH-J9-sWo.title";
}  // namespace PanelTitleKey

namespace ResourceImageName {
inline constexpr const char* audio = "audio_Template";
inline constexpr const char* subtitle = "subtitle_Template";
inline constexpr const char* subtitleDisplay = "subtitleDisplay_Template";
inline constexpr const char* subtitleSpeech = "subtitleSpeech_Template";
inline constexpr const char* sync = "sync_Template";
inline constexpr const char* trash = "trash_Template";
inline constexpr const char* video = "video_Template";
inline constexpr const char* zoomIn = "zoomIn_Template";
inline constexpr const char* zoomOut = "zoomOut_Template";
// The magnifier a collapsed search field shows.
inline constexpr const char* search = "search_Template";
// The play and pause buttons of the playlist's rows.
inline constexpr const char* play16 = "play16_Template";
inline constexpr const char* pause16 = "pause16_Template";
}  // namespace ResourceImageName

// Every named image the panels and menus use (the application's and the platform's standard ones).
std::vector<std::string> interfaceImageNames();

// Registers the application's artwork with the image registry (once; later calls do nothing).
void registerInterfaceResources();

}  // namespace tavren
