#pragma once
// Localized titles of the enumerations menus and pop-ups list, and the texts assembled from a number (item counts,
// delays, speech rates, letter-box lines). Titles are looked up by "<type path>.<case>" keys.
#include "application/foundation/AppEnums.h"
#include "application/foundation/SubtitleOSDLocation.h"
#include "application/values/MediaValues.h"
#include "application/values/OmbrelError.h"
#include "platform/foundation/StringEncoding.h"

#include <cstdint>
#include <string>

namespace tavren {

// Localization keys of the enumeration cases.
std::string titleKey(PlaylistEndedAction v);
std::string titleKey(MediaEndedAction v);
std::string titleKey(MouseEventAction v);
std::string titleKey(AspectRatio v);
std::string titleKey(FillingType v);
std::string titleKey(SubtitleOSDLocation::Horizontal v);
std::string titleKey(SubtitleOSDLocation::Vertical v);
std::string titleKey(const OmbrelError& v);
std::string titleKey(VideoDecodeMode v);
std::string titleKey(RendererMode v);

std::string localizedTitle(const std::string& key);

// The localized title of a case.
template <class E>
std::string title(const E& value) {
    std::string key = titleKey(value);
    return localizedTitle(key);
}

// The playlist's repeat modes by position: 0 off, 1 all, 2 one.
std::string repeatModeTitle(int mode);
// The decode mode, with "(FFMpeg)" or "(system)" appended directly when `withEngine` is set.
std::string title(VideoDecodeMode mode, bool withEngine);
// Window sizes: "current" from the default table, the others from the main menu's items.
std::string defaultSizeTitle(DefaultWindowSize size);
// An encoding's display name; "invalid" (automatic detection) is "Subtitle.Encoding.autodetect".
std::string encodingTitle(platform::StringEncoding encoding);

std::string itemCountText(int64_t count, bool shortForm);
// With a filter: "n / m filtered"; otherwise the short item count of all items.
std::string playlistCountText(int64_t arrangedCount, int64_t allCount, bool hasFilter);
std::string delayText(double seconds);
std::string speechSpeedText(float wordsPerMinute);
std::string letterBoxTitle(int64_t lines);

}  // namespace tavren
