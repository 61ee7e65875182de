#pragma once
// The menu that describes one file of an opened media (its size, duration or streaming state, chapters, the web
// format's quality, the playback engine, the text encoding of an external text file, Show in Finder and Remove
// File), the chapter items and titles, and the text-encoding items. The Media submenu hangs one under the header of
// every file; the media panel pops it up from a file's row.
#include <optional>
#include <string>
#include <vector>

#include "application/foundation/Styles.h"
#include "application/values/MediaValues.h"
#include "application/values/Time.h"
#include "platform/appkit/Menu.h"
#include "platform/foundation/StringEncoding.h"
#include "platform/foundation/URL.h"

namespace tavren {

class Media;

// The encodings the text-encoding menu offers, in order, with invalid entries standing for separators (59 entries).
const std::vector<platform::StringEncoding>& textEncodingMenuList();
// Automatic detection, a separator, then the list: 61 items ("reopenSubtitleURL:", tagged with the raw value).
std::vector<platform::MenuItemPtr> makeTextEncodingMenuItems(std::optional<platform::StringEncoding> current);
// Whether a file's text encoding can be chosen (not for ass, ssa, mks, idx or sup files).
bool hasSelectableTextEncoding(const platform::URL& url);

// The start time (digits, three spaces) and the chapter's title (or "(No title)").
platform::AttributedString makeChapterTitle(TimeStringOptions options, const TextStyleTable& styles,
                                            const std::string& title, double start);
// One item per chapter ("seekToChapter:", tagged with its index); times show hours when the duration reaches an hour.
std::vector<platform::MenuItemPtr> makeChapterMenuItems(const std::vector<Chapter>& chapters, double duration,
                                                        const TextStyleTable& styles, const std::string& action);

// The menu of one file of the media.
platform::MenuPtr makeURLMenuItems(const std::shared_ptr<Media>& media, const platform::URL& url,
                                   bool withKeyEquivalents, const TextStyleTable& styles);

}  // namespace tavren
