#pragma once
// Titles that menus, panels and status messages share: attributed titles made of styled parts, badges and image
// attachments, the title of a track's file, the one-line summary of a track, and the texts of values shown in menu
// items (volume, delays, aspect ratios, qualities, speeds).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/foundation/Styles.h"
#include "application/media/VideoDecodeStatus.h"
#include "platform/foundation/AttributedString.h"
#include "platform/foundation/URL.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/TextAttributes.h"

namespace tavren {

class Media;
class Track;

// The attribute of an attachment character (U+FFFC): the image it shows.
inline constexpr const char* attachmentAttribute = platform::TextAttribute::attachment;

// The parts in their styles (part i in style i); empty parts are left out with their style. A style with a box
// colour makes its part a badge. With an alignment, the whole title is one paragraph of that alignment.
platform::AttributedString makeAttributedTitle(const std::vector<std::string>& parts, const std::vector<TextStyle>& styles,
                                               std::optional<platform::TextAlignment> alignment = std::nullopt);
// The text drawn in a rounded box: one attachment character whose image is the text's width + 10 by 16 points, the
// box from x 2, t + 6 wide, corner radius 2, the text at (5, 0).
platform::AttributedString textBadge(const std::string& text, const platform::Attributes& attributes);
// The image of the registry under the name (the "empty" image when there is none), tinted when a colour is given.
platform::AttributedString imageAttachment(const std::string& name, const std::optional<platform::Color>& tint);
// The image an attachment character carries, if any.
const platform::Image* attachmentImage(const platform::AttributedString& text, size_t at);

// The title of a track's file: without a media its last path component (with "+" and the companion's extension);
// the media's own file is "Track > Embedded"; another file is named relative to the media's file name.
std::string trackTitle(const platform::URL& url, const std::optional<platform::URL>& companion,
                       const std::shared_ptr<Media>& media);

class MediaItem;

// The icon of a file of a media or playlist entry: the desktop's icon of a local file or a server file (16 × 16),
// the network image for other addresses.
platform::Image fileIcon(const platform::URL& url);
// One icon-and-name line of an entry's file: the first file gets its icon, other files the "empty" image; a local
// or server file is named by its last path component (+ the companion's extension), an address by its text.
void appendURLLine(const platform::URL& url, const std::optional<platform::URL>& companion,
                   const platform::Attributes& attributes, const MediaItem& item, platform::AttributedString& target);
// The title of a playlist entry: its file, then either kind icons of its external audio and subtitle files or, with
// showsExternalURLs, a line for each external file.
platform::AttributedString makeMediaItemTitle(bool showsExternalURLs, const std::optional<TextStyleTable>& styles,
                                              const MediaItem& item);
// The number of external entries of an item (an idx file and its sub file count once).
int64_t externalFileKinds(const MediaItem& item);

struct TrackSummaryOptions {
    bool textOnly = false;
    bool simplified = false;
    std::optional<std::string> file;
    std::optional<VideoDecodeStatus> videoDecodeStatus;
    bool digitalAudioOut = false;
    bool subtitleDisplay = false;
    bool subtitleSpeech = false;
};
// The one-line description of a track: icon, codec badge, size or channels, language, title, details, subtitle
// state and file.
platform::AttributedString trackSummary(const Track& track, const TrackSummaryOptions& options,
                                        const std::optional<TextStyleTable>& styles);
// Whether an enabled track of the media may be switched off.
bool isExternalTrack(const Media& media, const Track& track);

// ---- Values in titles

// The volume as "1.0", "0.7", "0.75": one decimal when that is exact, else two. Non-finite volumes show nothing.
std::string volumeValueText(float volume);
// A delay in seconds with two decimals ("-0.25"); a delay that is not a number shows nothing.
std::string delayValueText(double seconds);
// The quality label of a web format: the first known label its description contains, else by its size ("720p",
// "562p"), else "?". Sizes that are not positive finite numbers count as no size.
std::string qualityTitle(const std::optional<std::string>& description, const std::optional<platform::Size>& size);
// A size in megabytes or gigabytes ("734.0 MB", "1.00 GB"); nothing for a negative or non-finite count.
std::optional<std::string> fileSizeText(double bytes);
// The display name of an audio equaliser: its name, or the title of the unnamed equaliser.
std::string equalizerDisplayName(const std::string& name);

}  // namespace tavren
