/*
 * Builds the menu items that stand for a media's tracks, and the plain text lines that name them.
 * One walk, forEachMediaTrack, goes through the files and hands each wanted track with its file's
 * name to a callback. The menu builders pass it on to insertTrackItems, which places one or two
 * items, while trackSummaryLines turns it into text. Item states are read from the main player
 * window's player at the moment of building and are not followed afterwards, so the items must be
 * built again to show a change.
 */
#include "application/menus/TrackItems.h"

#include <algorithm>
#include <array>

#include "application/document/Document.h"
#include "application/document/PlayerWindow.h"
#include "application/foundation/Localization.h"
#include "application/foundation/LocalizedTitles.h"
#include "application/foundation/Shortcut.h"
#include "application/media/Track.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/menus/MenuTitles.h"
#include "platform/appkit/ImageRegistry.h"

namespace tavren {

using platform::MenuItem;
using platform::MenuItemPtr;

// An unset hook gives the same null as a missing window, so callers need a single check.
std::shared_ptr<PlayerWindow> menusMainPlayerWindow() {
    auto hook = documentHooks().mainPlayerWindow;
    return hook ? hook() : nullptr;
}

namespace {

// Null passes through the steps: without a window, a document or a player the result is null.
std::shared_ptr<Player> playerOf(const std::shared_ptr<PlayerWindow>& window) {
    auto document = window ? window->document() : nullptr;
    return document ? document->player() : nullptr;
}

// Asks about this window's own outlet, so a track routed elsewhere does not count. False when
// there is no window or outlet.
bool isDisplayedIn(const Player& player, const std::shared_ptr<Track>& track, const std::shared_ptr<PlayerWindow>& window) {
    auto outlet = window ? window->playerOutlet() : nullptr;
    return outlet && player.isDisplaying(track, outlet.get());
}

// Building a std::string comparison makes this match text, not pointers. It is exact and
// case-sensitive: "H264" is not found in a list that has "h264".
template <size_t N>
bool among(const std::string& id, const std::array<const char*, N>& ids) {
    return std::any_of(ids.begin(), ids.end(), [&](const char* x) { return id == x; });
}

}  // namespace

// The track must not be null, as it is read at once. Without a player the item goes back early
// with its action, mask and tag but an empty title.
MenuItemPtr makeTrackItem(const std::shared_ptr<Track>& track, const std::optional<std::string>& file,
                          const std::optional<TextStyleTable>& styles, const std::string& action, uint64_t modifierMask) {
    auto item = MenuItem::make("", action, "");
    item->setKeyEquivalentModifierMask(modifierMask);
    // AppKit shows an alternate in place of the item before it while the modifier is held. For
    // that the two must be neighbours and share a key equivalent, here the empty one.
    item->setAlternate(modifierMask != 0);
    // A track without an id gets tag 0. The walk below skips such tracks, and makeTrackOptionsMenu
    // gives them an empty menu.
    item->setTag(long(track->id().value_or(0)));
    auto window = menusMainPlayerWindow();
    auto player = playerOf(window);
    if (!player) return item;
    const MediaType type = track->impl()->mediaType();
    if (track->isEnabled()) {
        if (type == MediaType::video)
            item->setState(isDisplayedIn(*player, track, window) ? platform::ControlState::on : platform::ControlState::mixed);
        else
            item->setState(platform::ControlState::on);
    } else {
        item->setState(platform::ControlState::off);
        if (modifierMask == Shortcut::optionKey) {
            // If the registry has no such image, an image that carries just the name takes its
            // place.
            if (auto add = platform::ImageRegistry::named(platform::ImageName::addTemplate)) item->setImage(*add);
            else item->setImage(platform::Image().withName(platform::ImageName::addTemplate));
        }
    }
    TrackSummaryOptions options;
    // The test is for a given name, not for its text: an empty string still makes the summary
    // simplified.
    options.simplified = file.has_value();
    options.file = file;
    options.videoDecodeStatus = player->videoDecodeStatus(track);
    options.digitalAudioOut = player->isDigitalAudioOut(track);
    options.subtitleSpeech = player->isSpeaking(track);
    item->setAttributedTitle(trackSummary(*track, options, styles));
    // The plain title holds the same summary as text alone. AppKit draws the attributed title when
    // both are set.
    TrackSummaryOptions plainOptions = options;
    plainOptions.textOnly = true;
    item->setTitle(trackSummary(*track, plainOptions, std::nullopt).utf8());
    return item;
}

// The result is never null; insertTrackItems takes a menu without items to mean that the track has
// no options. Without a player the items are still made, but unchecked.
platform::MenuPtr makeTrackOptionsMenu(const std::shared_ptr<Track>& track, const std::shared_ptr<PlayerWindow>& window) {
    auto menu = platform::Menu::make();
    if (!track || !track->id()) return menu;
    const long tag = long(*track->id());
    auto player = playerOf(window);
    const auto type = track->impl()->mediaType();
    const std::string codec = track->impl()->codec().id;
    if (type == MediaType::subtitle) {
        auto display = menu->addItem(localized("Phx-TE-K7b.title", "MainMenu"), "toggleSubtitleDisplay:", "");
        display->setTag(tag);
        display->setState(player && isDisplayedIn(*player, track, window) ? 1 : 0);
        auto speech = menu->addItem(localized("zUf-XF-OPq.title", "MainMenu"), "toggleSubtitleSpeech:", "");
        speech->setTag(tag);
        speech->setState(player && player->isSpeaking(track) ? 1 : 0);
    } else if (type == MediaType::video) {
        // Returning before the header is added keeps the menu empty, so the track gets no Option
        // item. The audio branch does the same.
        if (!among(codec, std::array{"h264", "hevc", "vp9", "av1", "prores"})) return menu;
        std::optional<VideoDecodeStatus> status = player ? player->videoDecodeStatus(track) : std::nullopt;
        std::string header = localized("Menu > Video Decode");
        if (status) header += ": " + status->description();
        auto headerItem = menu->addItem(header, "", "");
        headerItem->setEnabled(false);
        // This tag lies outside the 0 to 2 that selected can hold, so the label is not mistaken
        // for a mode.
        headerItem->setTag(-1000);
        // The raw value of the mode to check: VideoToolbox gives 2 with the packet processor and 1
        // without it; another engine gives 2 with hardware acceleration and 0 without. With no
        // status it stays empty and no mode is checked.
        std::optional<long> selected;
        if (status) {
            using S = VideoDecodeStatus;
            if (status->engine == S::Engine::videoToolbox)
                selected = status->processing == S::Processing::packetProcessor ? 2 : 1;
            else
                selected = status->acceleration == S::Acceleration::hardware ? 2 : 0;
        }
        for (auto mode : {VideoDecodeMode::software, VideoDecodeMode::hardware, VideoDecodeMode::hardware_retry}) {
            auto item = menu->addItem(title(mode), "changeVideoDecodeMode:", "");
            // Here the tag is the mode, not the track's id as in the subtitle and audio branches.
            item->setTag(long(mode));
            item->setState(selected && *selected == long(mode) ? 1 : 0);
        }
    } else if (type == MediaType::audio) {
        if (!among(codec, std::array{"aac", "ac3", "dts", "eac3", "dtshd", "truehd"})) return menu;
        auto item = menu->addItem(localized("Menu > Digital Audio Out"), "toggleDigitalAudioOut:", "");
        item->setTag(tag);
        item->setState(player && player->isDigitalAudioOut(track) ? 1 : 0);
    }
    // AppKit gives a new item the Command modifier by default, so it is cleared for all of them in
    // one pass.
    for (auto& item : menu->items()) item->setKeyEquivalentModifierMask(0);
    return menu;
}

// The Option item must go directly after the toggle item, or the two would not swap. A disabled
// track inserted at 5 fills 5 and 6 and returns 2, so the next track belongs at 7.
long insertTrackItems(platform::Menu& menu, const std::shared_ptr<Track>& track, const std::optional<std::string>& file,
                      const std::optional<TextStyleTable>& styles, long index) {
    menu.insertItem(makeTrackItem(track, file, styles, "toggleTrack:", 0), index);
    if (!track->isEnabled()) {
        menu.insertItem(makeTrackItem(track, file, styles, "toggleTrackAdditional:", Shortcut::optionKey), index + 1);
        return 2;
    }
    if (auto window = menusMainPlayerWindow()) {
        auto options = makeTrackOptionsMenu(track, window);
        if (options->numberOfItems() > 0) {
            // The action is empty because this item just opens the submenu; it is enabled by hand
            // for the same reason.
            auto item = makeTrackItem(track, file, styles, "", Shortcut::optionKey);
            item->setEnabled(true);
            item->setSubmenu(options);
            menu.insertItem(item, index + 1);
            return 2;
        }
    }
    return 1;
}

namespace {

// Tracks come from media, while nameMedia serves for the file titles alone. Tracks without an id
// are passed over, since the items find their track by it. Without a media or resources the
// callback is not called.
template <typename Insert>
void forEachMediaTrack(MediaType type, bool everyType, const std::shared_ptr<Media>& media,
                       const std::shared_ptr<Media>& nameMedia, Insert&& insert) {
    if (!media) return;
    auto resources = media->resources();
    if (!resources || resources->empty()) return;
    const platform::URL mainURL = resources->front().url;
    auto wanted = [&](const std::shared_ptr<Track>& t) { return t && t->id() && (everyType || t->impl()->mediaType() == type); };
    const std::string mainName = trackTitle(mainURL, std::nullopt, nameMedia);
    for (const auto& track : media->tracksForURL(mainURL))
        if (wanted(track)) insert(track, mainName);
    // Starting with the main URL keeps its tracks from being given twice, and a URL listed again
    // is skipped too: resources A, B, A, C, B are visited as A, B, C.
    std::vector<platform::URL> seen{mainURL};
    for (const auto& resource : *resources) {
        if (std::find(seen.begin(), seen.end(), resource.url) != seen.end()) continue;
        seen.push_back(resource.url);
        const std::string name = trackTitle(resource.url, media->counterpartURL(resource.url), nameMedia);
        for (const auto& track : media->tracksForURL(resource.url))
            if (wanted(track)) insert(track, name);
    }
}

}  // namespace

void insertMediaTrackItems(platform::Menu& menu, MediaType type, bool everyType, const std::shared_ptr<Media>& media,
                           const std::shared_ptr<Media>& nameMedia, long& index,
                           const std::optional<TextStyleTable>& styles) {
    // The index moves by what was really inserted: from 3, an enabled track without options and
    // then a disabled one leave it at 6.
    forEachMediaTrack(type, everyType, media, nameMedia, [&](const std::shared_ptr<Track>& track, const std::string& name) {
        index += insertTrackItems(menu, track, name, styles, index);
    });
}

std::string trackSummaryLines(const std::shared_ptr<Media>& media, const Player& player,
                              const std::shared_ptr<Track>& only) {
    std::string lines;
    // The video type has no effect here, because the flag after it asks for every type.
    forEachMediaTrack(MediaType::video, true, media, media, [&](const std::shared_ptr<Track>& track, const std::string& name) {
        // The given track is matched by pointer, so it must be the media's own object, not another
        // with the same id.
        if (only ? track != only : !track->isEnabled()) return;
        TrackSummaryOptions options;
        options.textOnly = true;
        options.simplified = true;
        options.file = name;
        options.subtitleSpeech = player.isSpeaking(track);
        std::string line = trackSummary(*track, options, std::nullopt).utf8();
        // U+FE0E asks for the text form of the check mark instead of an emoji.
        if (track->isEnabled()) line += "  \u2714\uFE0E";
        // The break goes before a line, not after it, so the text does not end with one.
        if (!lines.empty()) lines += "\n";
        lines += line;
    });
    return lines;
}

void makeSubtitleChooserMenu(platform::Menu& menu, MediaType type, bool everyType, const std::shared_ptr<Media>& media,
                             const std::shared_ptr<Media>& nameMedia, const TextStyleTable& styles) {
    forEachMediaTrack(type, everyType, media, nameMedia, [&](const std::shared_ptr<Track>& track, const std::string& name) {
        // The item count is read again for each track, so the returned number is not needed to
        // append in order.
        insertTrackItems(menu, track, name, styles, menu.numberOfItems());
    });
}

}  // namespace tavren
