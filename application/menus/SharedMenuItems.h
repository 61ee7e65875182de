#pragma once
// Item builders that the main menu, the pop-up buttons, the panels and the context menus share: play speeds, aspect
// ratios, letter-box lines, speech speeds, the playlist commands, web formats, and the choices of the video
// settings. Items start with state off and no target (their actions travel the responder chain); the tag carries the
// value the action's handler reads.
#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/foundation/Styles.h"
#include "application/foundation/SubtitleStyle.h"
#include "application/media/VideoEQ.h"
#include "application/media/EQPresets.h"
#include "application/player/RemoteWebMedia.h"
#include "platform/appkit/Menu.h"
#include "platform/foundation/PropertyList.h"

namespace tavren {

class AudioDevice;
class Document;
class Playlist;
class PlayerWindow;
class Track;

// The stored speeds (and the current one when it is not among them), ascending, with 1× between separators;
// "changePlaySpeed:" tagged with the speed × 100. Speeds that are not finite, not positive or whose hundredfold leaves
// the integer range are skipped.
std::vector<platform::MenuItemPtr> makePlaySpeedMenuItems(std::optional<float> current);

// The tag of a speed's item: the speed × 100 to the nearest whole number (0.7 gives 70, where the float 0.7 × 100
// truncated would give 69); nothing when it is not finite or leaves the range of a tag.
std::optional<long> playSpeedTag(float speed);

// The numbers of a stored list of speeds (reals and integers alike) as 32-bit floats; anything else is left out.
std::vector<float> playSpeedsOf(const platform::PlistArray& stored);

// The title itself, or "(No title)" (localized) when it is empty.
std::string nonEmptyTitle(const std::string& title);

// Four items, tags 0 to 3, titled by their line counts.
std::vector<platform::MenuItemPtr> makeLetterBoxMenuItems(const std::string& action);
// "W : H" texts of a ratio: 1.33 → "4 : 3", 1.78 → "16 : 9" (to hundredths), else "%.2f : 1"; nothing for a ratio
// that is not a positive finite number.
std::optional<std::string> ratioText(double ratio);
// Display ratio, stored ratio, separator, 133, 178, separator, 166, 185, 235, 239, 143, 189 ("changeAspectRatio:").
std::vector<platform::MenuItemPtr> makeAspectRatioMenuItems();
// Width over height; 1 for a size without height.
double sizeRatio(platform::Size size);
// Titles the display-ratio and stored-ratio items (the first two) with the video track's ratios after their names,
// in the styles; without a track the names alone.
void updateAspectRatioTitles(platform::Menu& menu, const std::shared_ptr<Track>& track,
                             const std::vector<TextStyle>& styles);
// Marks the items whose ratio is the current one (to hundredths) and shows the stored-ratio item only when the track's
// stored size differs from its display size; without a track or a current ratio every item is unmarked.
void updateAspectRatioStates(platform::Menu& menu, const std::shared_ptr<Track>& track, double ratio);

// Relabels the four speed items of the speech menu (found by the first title) with the stored speeds; with fewer
// than four usable speeds, no matching item or fewer than four items from it on, the menu is left as it is.
void updateSpeechSpeedMenuItems(platform::Menu& menu, const std::vector<TextStyle>& styles);

// The playlist commands: ended actions, sorting, external files, adding and removing, and the external files of a
// target item. Options: "mediaEndedAction" (MediaEndedAction), "playlistEndedAction" (PlaylistEndedAction),
// "showsExternalURLs" (bool), "canRemoveSelected" (bool), "targetItem" (std::shared_ptr<MediaItem>).
std::vector<platform::MenuItemPtr> makePlaylistMenu(const std::shared_ptr<Playlist>& playlist,
                                                    const std::map<std::string, std::any>& options,
                                                    const std::vector<TextStyle>& styles);

// One item per shown web format, tagged with the format's index in the whole list (the document reads the tag as
// that index); the current format's item is on and disabled.
std::vector<platform::MenuItemPtr> makeRemoteFormatMenuItems(const std::vector<RemoteWebMediaFormat>& formats,
                                                             const std::vector<size_t>& shown,
                                                             std::optional<size_t> current, const std::string& action);

// The equaliser presets: a disabled header, the user's presets, a separator when there are any, the built-in ones
// (tagged with their ids).
std::vector<platform::MenuItemPtr> makeEQPresetMenuItems(const std::string& action, EQPresetStore<AudioEQ>& store);
// The whole equaliser menu: off (-1), the unnamed equaliser (0), the presets, update, add and manage. "Add" is
// enabled when the document's player has an equaliser.
std::vector<platform::MenuItemPtr> makeAudioEQMenu(const std::shared_ptr<Document>& document,
                                                   EQPresetStore<AudioEQ>& store = EQPresetStore<AudioEQ>::shared());
// The automatic device (-1, naming the system's default), a separator and one item per device, tagged with its
// index in the device list.
std::vector<platform::MenuItemPtr> makeAudioDeviceMenuItems(const std::vector<TextStyle>& styles, const std::string& action);
// Checks the item of the device's index in the device list (the automatic item, -1, without a device).
void markAudioDeviceItem(platform::Menu& menu, const std::shared_ptr<AudioDevice>& device);

// The video filter presets: a disabled header, then each stored preset (tagged with its id, on when it is the
// window's current filter set), or a disabled "(None)".
std::vector<platform::MenuItemPtr> makeVideoEQPresetMenu(const std::string& action, std::optional<int64_t> currentId,
                                                         EQPresetStore<VideoEQ>& store = EQPresetStore<VideoEQ>::shared());
// The video filter menu of a window's filter set (none without a window): the presets ("toggleVideoEQPreset:"), the
// catalogue's filters by category ("toggleFilter:", tagged category × 100 + index; on when enabled in the set, mixed
// when the first of that name is disabled), "removeAllFilters:", the update item of the preset applied last
// ("updateVideoEQ:", enabled once the set left it), "addVideoEQPreset:" (enabled with filters) and
// "manageVideoEQPresets:".
std::vector<platform::MenuItemPtr> makeVideoFilterMenu(const VideoEQ* current, std::optional<int64_t> lastAppliedId,
                                                       EQPresetStore<VideoEQ>& store = EQPresetStore<VideoEQ>::shared());

// The languages the language preference menus offer (three-letter codes), their display names ("English", or the
// name, a bar and the native name) and one item per code (tag 0).
const std::vector<std::string>& languageMenuCodes();
std::string languageDisplayName(const std::string& code);
std::vector<platform::MenuItemPtr> makeLanguageMenuItems(const std::vector<std::string>& codes,
                                                         const std::shared_ptr<platform::ActionObject>& target,
                                                         const std::string& action);

// The choices of the video settings, tagged with their raw values.
// The video filter menu of a player window (none: an empty chain): the stored presets ("toggleVideoEQPreset:",
// tagged with their identifier, on for the current one), each category's filters ("toggleFilter:", tagged category ×
// 100 + index; on when the chain holds the filter enabled, mixed when disabled), then "removeAllFilters:", the
// update item of the preset the chain came from, "addVideoEQPreset:" and "manageVideoEQPresets:".
std::vector<platform::MenuItemPtr> makeVideoFilterMenu(const std::shared_ptr<PlayerWindow>& window,
                                                       EQPresetStore<VideoEQ>& store);
std::vector<platform::MenuItemPtr> makeHDRToneMappingMenuItems(const std::string& action, bool withBT709);
std::vector<platform::MenuItemPtr> makeOSDTypeMenuItems(const std::string& action);
std::vector<platform::MenuItemPtr> makeDeepColorModeMenuItems(const std::string& action);
std::vector<platform::MenuItemPtr> makeRendererModeMenuItems(const std::string& action, bool withAutomatic);

}  // namespace tavren
