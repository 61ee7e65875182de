#pragma once
// Track items shared by the main menu's submenus, the media menu, the subtitle chooser and the panels' track cells:
// each track gives a toggle item ("toggleTrack:", tagged with the track's id) and, under the Option key, either the
// item that adds a disabled track ("toggleTrackAdditional:") or the options submenu of an enabled one.
#include <memory>
#include <optional>
#include <string>

#include "application/foundation/Styles.h"
#include "application/values/MediaValues.h"
#include "platform/appkit/Menu.h"

namespace tavren {

class Media;
class Player;
class PlayerWindow;
class Track;

// The main player window the menus follow (through the document hooks); null when there is none.
std::shared_ptr<PlayerWindow> menusMainPlayerWindow();

// One track item: tag = the track's id, alternate when the mask is not 0. With a main player window that has a
// document: its state (an enabled video track is on only when routed to the window's player layer, else mixed; a
// disabled track is off, with the "add" image on its Option alternate) and its summary as attributed title.
platform::MenuItemPtr makeTrackItem(const std::shared_ptr<Track>& track, const std::optional<std::string>& file,
                                    const std::optional<TextStyleTable>& styles, const std::string& action,
                                    uint64_t modifierMask);
// The options of a track: a subtitle's display and speech switches, the decode modes of an h264, hevc, vp9, av1
// or prores video, digital audio out of an aac, ac3, dts, eac3, dtshd or truehd audio; empty otherwise.
platform::MenuPtr makeTrackOptionsMenu(const std::shared_ptr<Track>& track, const std::shared_ptr<PlayerWindow>& window);
// Inserts the track's items at the index; returns how many (1 or 2).
long insertTrackItems(platform::Menu& menu, const std::shared_ptr<Track>& track, const std::optional<std::string>& file,
                      const std::optional<TextStyleTable>& styles, long index);
// The tracks of one type (or of every type) of every file of the media, main file first, at the index, which
// advances past what was inserted.
void insertMediaTrackItems(platform::Menu& menu, MediaType type, bool everyType, const std::shared_ptr<Media>& media,
                           const std::shared_ptr<Media>& nameMedia, long& index,
                           const std::optional<TextStyleTable>& styles);
// The plain lines that name the media's tracks as their items do (file title included, speech marked), main file
// first, one per line, a heavy check mark after those that are on: only the given track (on or off), or without one
// every track that is on.
std::string trackSummaryLines(const std::shared_ptr<Media>& media, const Player& player,
                              const std::shared_ptr<Track>& only);
// The same tracks appended at the end of the menu in the given styles (the player window's subtitle button).
void makeSubtitleChooserMenu(platform::Menu& menu, MediaType type, bool everyType, const std::shared_ptr<Media>& media,
                             const std::shared_ptr<Media>& nameMedia, const TextStyleTable& styles);

}  // namespace tavren
