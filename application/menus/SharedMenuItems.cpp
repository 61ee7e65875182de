/*
 * Makes and refreshes the menu items for playback choices such as speeds, ratios, equalisers,
 * devices and filters. The makers return a list that the caller inserts into a menu of its own;
 * the updaters work on a menu already filled and find their items by position, title, tag or
 * represented object. A choice reaches its handler as an action name and an integer tag, so the
 * ways tags are packed here must match how the handlers unpack them. Settings, presets and devices
 * are read when a list is built, which makes a list a snapshot that has to be rebuilt after they
 * change.
 */
#include "application/menus/SharedMenuItems.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "application/document/Document.h"
#include "application/foundation/AppEnums.h"
#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/ApplicationServices.h"
#include "application/foundation/Localization.h"
#include "application/foundation/LocalizedTitles.h"
#include "application/foundation/Settings.h"
#include "application/foundation/VideoFilters.h"
#include "application/foundation/ValueExtensions.h"
#include "application/foundation/VideoFilters.h"
#include "application/values/LanguageCode.h"
#include "application/engine/playback/AudioDevice.h"
#include "application/media/MediaImpl.h"
#include "application/media/Track.h"
#include "application/player/Player.h"
#include "application/menus/MenuTitles.h"
#include "application/playlist/MediaItem.h"
#include "application/playlist/Playlist.h"
#include "platform/foundation/StringCompare.h"
#include "platform/foundation/StringEncoding.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/NumberText.h"

namespace tavren {

using platform::MenuItem;
using platform::MenuItemPtr;

namespace {

// Items start without a key and without modifiers, so a shortcut exists only where a caller sets
// one afterwards. An empty action marks headings and parents of submenus, which trigger nothing
// themselves.
MenuItemPtr item(const std::string& title, const std::string& action, long tag) {
    auto result = MenuItem::make(title, action, "");
    result->setKeyEquivalentModifierMask(0);
    result->setTag(tag);
    return result;
}

// The numbers of a stored array as 32-bit floats (anything else in it is left out).
std::vector<float> storedFloats(const std::string& name) {
    auto array = platform::UserDefaults::standard()->array(name);
    return array ? playSpeedsOf(*array) : std::vector<float>{};
}

std::optional<long> hundredfold(float value) { return playSpeedTag(value); }

}  // namespace

std::vector<float> playSpeedsOf(const platform::PlistArray& stored) {
    std::vector<float> result;
    for (const auto& value : stored) {
        // A whole speed such as 2 may be stored as an integer, so both number kinds are read.
        // Other values are skipped, which makes the result shorter than the stored array.
        if (auto real = value.asReal()) result.push_back(float(*real));
        else if (auto integer = value.asInteger()) result.push_back(float(*integer));
    }
    return result;
}

// A speed travels as its hundredfold: 1.25 becomes 125. Speeds that are not finite, or whose
// hundredfold exceeds 32 bits, have no tag, and callers must leave them out.
std::optional<long> playSpeedTag(float speed) {
    const double x = double(speed) * 100.0;
    if (!std::isfinite(x) || std::fabs(x) > double(std::numeric_limits<int32_t>::max())) return std::nullopt;
    // Rounding matters because floats fall just short of their decimals: 0.29 times 100 is about
    // 28.999999, which truncation would turn into 28.
    return long(std::round(x));
}

// Collects the usable speeds, sorts them, then makes the items with the normal speed set apart by
// separators. Speeds 0.5, 1 and 2 give 0.5, separator, 1, separator, 2.
std::vector<MenuItemPtr> makePlaySpeedMenuItems(std::optional<float> current) {
    std::vector<float> speeds;
    for (float s : storedFloats("Tavren_playSpeeds"))
        if (s > 0 && hundredfold(s)) speeds.push_back(s);
    // A current speed missing from the settings is added, so that the menu can still mark it. The
    // comparison is exact, which works because stored speeds are narrowed to float as well.
    if (current && *current > 0 && hundredfold(*current) &&
        std::find(speeds.begin(), speeds.end(), *current) == speeds.end())
        speeds.push_back(*current);
    // The separators below depend on ascending order: the items made so far are the slower speeds,
    // and the last element is the fastest.
    std::sort(speeds.begin(), speeds.end());
    const auto table = defaults::shortcuts(*platform::UserDefaults::standard());
    std::vector<MenuItemPtr> result;
    for (float speed : speeds) {
        // Without a slower speed above it, the normal speed opens the menu and needs no separator.
        if (speed == 1.0f && !result.empty()) result.push_back(MenuItem::separator());
        // Only speeds whose hundredfold is a tag reach here, so the title's whole-number form fits as well.
        auto entry = item(playSpeedTitle(speed), "changePlaySpeed:", *hundredfold(speed));
        entry->setState(current && *current == speed ? 1 : 0);
        if (auto it = table.find(shortcutKey(*entry)); it != table.end()) {
            entry->setKeyEquivalentModifierMask(it->second.modifierFlags);
            // A shortcut that is not a key equivalent cannot be shown by a menu item, so the item
            // is left without a key.
            entry->setKeyEquivalent(it->second.event.kind == Shortcut::Event::Kind::keyEquivalent ? it->second.event.keyEquivalent : "");
            // The speed bound to Space takes the key from anywhere (the player window's controls, the inspector).
            if (entry->keyEquivalent() == " ") {
                setSpaceKeyMenuItem(entry);
                // The item is registered in two places, and the second is skipped when no
                // application services exist.
                if (auto app = ApplicationServices::shared()) app->setSpaceKeyMenuItem(entry);
            }
        }
        result.push_back(entry);
        // Checking the last speed avoids a separator dangling at the end of the menu.
        if (speed == 1.0f && speeds.back() != 1.0f) result.push_back(MenuItem::separator());
    }
    return result;
}

// The parentheses set the placeholder apart from a real title.
std::string nonEmptyTitle(const std::string& title) {
    return title.empty() ? "(" + localized("State > No title") + ")" : title;
}

// The tag is the number of lines itself, from 0 to 3.
std::vector<MenuItemPtr> makeLetterBoxMenuItems(const std::string& action) {
    std::vector<MenuItemPtr> result;
    for (long lines = 0; lines < 4; ++lines) result.push_back(item(letterBoxTitle(lines), action, lines));
    return result;
}

// Gives no text for ratios that are zero, negative, not finite or beyond a million; the upper
// limit also keeps the printed number well inside the buffer.
std::optional<std::string> ratioText(double ratio) {
    if (!std::isfinite(ratio) || ratio <= 0 || ratio > 1e6) return std::nullopt;
    // Rounding first makes the exact comparisons below work: 1920 / 1080 is 1.777…, becomes 1.78
    // and reads "16 : 9". A ratio of 1.85 matches neither and reads "1.85 : 1".
    const double hundredths = roundedToHundredths(ratio);
    if (hundredths == 1.33) return "4 : 3";
    if (hundredths == 1.78) return "16 : 9";
    char buffer[64];
    platform::cSnprintf(buffer, sizeof buffer, "%.2f : 1", ratio);
    return std::string(buffer);
}

// The order is relied upon elsewhere: updateAspectRatioTitles takes items 0 and 1 for the track's
// own two ratios and everything after them for fixed ones. The tags are the enumeration's values,
// which updateAspectRatioStates interprets.
std::vector<MenuItemPtr> makeAspectRatioMenuItems() {
    std::vector<MenuItemPtr> result;
    auto add = [&](AspectRatio ratio) { result.push_back(item(localized(titleKey(ratio)), "changeAspectRatio:", long(ratio))); };
    add(AspectRatio::dar);
    add(AspectRatio::sar);
    result.push_back(MenuItem::separator());
    add(AspectRatio::r_133_1);
    add(AspectRatio::r_178_1);
    result.push_back(MenuItem::separator());
    for (auto ratio : {AspectRatio::r_166_1, AspectRatio::r_185_1, AspectRatio::r_235_1, AspectRatio::r_239_1,
                       AspectRatio::r_143_1, AspectRatio::r_189_1})
        add(ratio);
    return result;
}

// A height of zero counts as square, which avoids a division by zero.
double sizeRatio(platform::Size size) { return size.height == 0 ? 1 : size.width / size.height; }

// Runs on a menu laid out as by makeAspectRatioMenuItems. The first two items get the track's
// ratios after their names; the rest keep their titles and change only in how they look.
void updateAspectRatioTitles(platform::Menu& menu, const std::shared_ptr<Track>& track,
                             const std::vector<TextStyle>& styles) {
    if (menu.numberOfItems() < 2) return;
    // The display and stored ratios of the track after their names.
    const std::string dar = localized("AspectRatio.dar") + "  ", sar = localized("AspectRatio.sar") + "  ";
    // Sets the plain and the styled title together so that they say the same. Without a track the
    // name stands alone; a size whose ratio has no text, such as one of zero width, shows "?".
    auto show = [&](const MenuItemPtr& entry, const std::string& name, std::optional<platform::Size> size) {
        const std::string value = size ? "\u2015 " + ratioText(sizeRatio(*size)).value_or("?") : "";
        entry->setTitle(name + value);
        entry->setAttributedTitle(value.empty() ? makeAttributedTitle({name}, styles)
                                                : makeAttributedTitle({name, value}, styles));
    };
    show(menu.itemAt(0), dar, track ? std::optional(track->impl()->naturalSize()) : std::nullopt);
    show(menu.itemAt(1), sar, track ? std::optional(track->impl()->encodedSize()) : std::nullopt);
    // The fixed ratios in the first style, their numbers (the part before " (") in digits of one width, so that
    // they line up.
    if (styles.empty()) return;
    const TextStyle& first = styles.front();
    const auto digits = platform::Font::monospacedDigitSystemFont(first.font.pointSize());
    for (long i = 2; i < menu.numberOfItems(); ++i) {
        auto entry = menu.itemAt(i);
        if (!entry || entry->isSeparatorItem()) continue;
        const std::string& title = entry->title();
        auto attributed = platform::AttributedString::fromUtf8(title, makeTextAttributes(first.font, first.color, first.boxColor));
        const size_t cut = title.find(" (");
        // The prefix is turned into an attributed string just to measure it, because ranges count
        // that string's units and not the bytes of the UTF-8 title. A title without " (" gets the
        // digit font throughout.
        const auto numbers = platform::AttributedString::fromUtf8(cut == std::string::npos ? title : title.substr(0, cut));
        attributed.addAttribute(platform::TextAttribute::font, digits, platform::TextRange{0, numbers.length()});
        entry->setAttributedTitle(attributed);
    }
}

// Compares the shown ratio with what each item stands for. More than one item can be marked: a
// 1920 by 1080 track at its own ratio marks the item tagged 0 and also one tagged 178.
void updateAspectRatioStates(platform::Menu& menu, const std::shared_ptr<Track>& track, double ratio) {
    for (auto& entry : menu.items()) {
        if (entry->isSeparatorItem()) continue;
        // Without a track or a usable ratio the marks are cleared, while hidden items stay as they
        // were.
        if (!track || !std::isfinite(ratio)) {
            entry->setState(0);
            continue;
        }
        // Both sides are rounded to hundredths, since the fixed items know their ratio only as a
        // tag in hundredths: 1.7778 becomes 1.78 and equals 178 / 100.
        const double current = roundedToHundredths(ratio);
        if (entry->tag() == 0) {
            entry->setState(roundedToHundredths(sizeRatio(track->impl()->naturalSize())) == current ? 1 : 0);
            entry->setHidden(false);
        } else if (entry->tag() == 1) {
            entry->setState(roundedToHundredths(sizeRatio(track->impl()->encodedSize())) == current ? 1 : 0);
            // With equal sizes this item would repeat the one tagged 0, so it is hidden. The other
            // branches show their items again, in case they had been hidden.
            entry->setHidden(track->impl()->naturalSize() == track->impl()->encodedSize());
        } else {
            entry->setState(double(entry->tag()) / 100.0 == current ? 1 : 0);
            entry->setHidden(false);
        }
    }
}

// Writes the first four usable speeds from the settings onto four neighbouring items that already
// exist; with fewer than four speeds the menu is left alone.
void updateSpeechSpeedMenuItems(platform::Menu& menu, const std::vector<TextStyle>& styles) {
    std::vector<float> speeds;
    // Unusable entries are dropped before counting, so the ones behind them move up and go to
    // different items.
    for (float s : storedFloats("Tavren_subtitleSpeechSpeeds"))
        if (std::isfinite(s) && s > 0 && s < 1e6) speeds.push_back(s);
    if (speeds.size() < 4) return;
    static const char* keys[] = {"29C-a8-rrK.title", "mbM-Ab-WHd.title", "YUL-rG-QdC.title", "Fwg-MW-BCL.title"};
    const std::string first = localized(keys[0], "MainMenu");
    long start = -1;
    // The block is found by the first label as the beginning of a title. That label is also what
    // is written back as the plain title below, so the search succeeds again on the next update.
    for (long i = 0; i < menu.numberOfItems(); ++i)
        if (menu.itemAt(i)->title().rfind(first, 0) == 0) {
            start = i;
            break;
        }
    // All four items must fit behind the starting point, or the loop below would ask for items
    // past the end.
    if (start < 0 || menu.numberOfItems() - start < 4) return;
    for (int k = 0; k < 4; ++k) {
        // The stored order is reversed: the first item takes the fourth speed and the last item
        // takes the first.
        const float speed = speeds[3 - k];
        const std::string label = localized(keys[k], "MainMenu");
        auto entry = menu.itemAt(start + k);
        const std::string value = "\u2015 " + speechSpeedText(speed);
        entry->setTitle(label);
        entry->setAttributedTitle(makeAttributedTitle({label + "  ", value}, styles));
        // The tag keeps the whole part of the speed, so 180.5 is tagged 180 while the title is
        // made from the full value.
        entry->setTag(long(speed));
    }
}

// The options decide which sections appear, each under its own key; a key left out drops its
// items. The commands for a single entry follow at the end, when a target is given and found in
// the playlist.
std::vector<MenuItemPtr> makePlaylistMenu(const std::shared_ptr<Playlist>& playlist,
                                          const std::map<std::string, std::any>& options,
                                          const std::vector<TextStyle>& styles) {
    // The stored type must match exactly, or the option counts as absent: an int under a key read
    // as bool is ignored.
    auto option = [&]<typename T>(const char* key) -> std::optional<T> {
        auto it = options.find(key);
        if (it == options.end()) return std::nullopt;
        if (const T* value = std::any_cast<T>(&it->second)) return *value;
        return std::nullopt;
    };
    std::vector<MenuItemPtr> result;
    // Makes a parent item that shows the current choice next to its label, and a submenu offering
    // the choices in the given order with the current one marked.
    auto endedItem = [&]<typename E>(const std::string& labelKey, E currentAction, const std::vector<E>& order,
                                     const std::string& action) {
        const std::string value = localized(titleKey(currentAction));
        auto entry = item(localized(labelKey) + "  " + value, "", 0);
        entry->setAttributedTitle(makeAttributedTitle({localized(labelKey) + "  ", value}, styles));
        auto submenu = platform::Menu::make();
        for (E e : order) {
            auto choice = item(localized(titleKey(e)), action, long(e));
            choice->setState(e == currentAction ? 1 : 0);
            submenu->addItem(choice);
        }
        entry->setSubmenu(submenu);
        result.push_back(entry);
    };
    if (auto action = option.template operator()<MediaEndedAction>("mediaEndedAction"))
        endedItem("Playlist > When media ended", *action,
                  std::vector<MediaEndedAction>{MediaEndedAction::none, MediaEndedAction::close, MediaEndedAction::openNext},
                  "changeMediaEndedAction:");
    if (auto action = option.template operator()<PlaylistEndedAction>("playlistEndedAction"))
        endedItem("Playlist > When playlist ended", *action,
                  std::vector<PlaylistEndedAction>{PlaylistEndedAction::none, PlaylistEndedAction::closeWindow,
                                                   PlaylistEndedAction::quitTavren},
                  "changePlaylistEndedAction:");
    result.push_back(MenuItem::separator());
    const std::string withPath = " (" + localized("Menu > Including Path") + ")";
    for (auto [key, tag] : {std::pair{"Menu > Sort by Ascending Order", 0L}, std::pair{"Menu > Sort by Descending Order", 1L}}) {
        result.push_back(item(localized(key), "sortPlaylistItems:", tag));
        // An alternate takes the place of the item directly before it while its modifier is held,
        // so the two must stay neighbours. Adding 10 to the tag marks the sort that includes the
        // path: 0 and 1 become 10 and 11.
        auto alternate = item(localized(key) + withPath, "sortPlaylistItems:", tag + 10);
        alternate->setKeyEquivalentModifierMask(Shortcut::optionKey);
        alternate->setAlternate(true);
        result.push_back(alternate);
    }
    result.push_back(MenuItem::separator());
    if (auto shows = option.template operator()<bool>("showsExternalURLs")) {
        // The title names what a click will do, which is the opposite of the current state.
        result.push_back(item(localized(*shows ? "Menu > Hide External Files" : "Menu > Show External Files"),
                              "toggleShowsExternalURLs:", 0));
        result.push_back(MenuItem::separator());
    }
    result.push_back(item(localized("Menu > Add Playlist Item(s)…"), "addPlaylistItems:", 0));
    if (auto can = option.template operator()<bool>("canRemoveSelected")) {
        auto remove = item(localized("Menu > Remove Selected"), "removeSelectedPlaylistItems:", 0);
        remove->setEnabled(*can);
        result.push_back(remove);
    }
    auto target = option.template operator()<MediaItemPtr>("targetItem");
    if (target && *target && playlist) {
        const auto& items = playlist->items();
        // The target is looked up by identity. If it has left the playlist since, the section is
        // omitted, because there would be no valid index to put in the tags.
        auto it = std::find(items.begin(), items.end(), *target);
        if (it != items.end()) {
            const long i = long(it - items.begin());
            const MediaItem& entry = **it;
            result.push_back(MenuItem::separator());
            // An item without a file has no name to show: the section starts with its commands.
            if (!entry.resources.empty()) {
                auto name = item(entry.resources.front().url.lastPathComponent(), "", 0);
                // Disabled, as it serves as a heading for the commands below it.
                name->setEnabled(false);
                result.push_back(name);
            }
            const auto externals = entry.externalURLs();
            for (size_t k = 0; k < externals.size(); ++k) {
                const std::string extension = externals[k].pathExtension();
                // Names compared lower-cased as texts, in any script.
                auto lowered = [](const std::string& text) {
                    return platform::lowercased(platform::toUtf16(text));
                };
                const std::u16string lower = lowered(extension);
                // Follows the same two steps as companionURL does for titles, the path first and
                // then the lower-cased name. The two should change together, or the Remove
                // commands would pair files differently from the lines shown.
                auto companion = [&](const char* wanted) -> std::optional<platform::URL> {
                    const platform::URL candidate = externals[k].deletingPathExtension().appendingPathExtension(wanted);
                    for (const auto& other : externals)
                        if (other.path() == candidate.path()) return other;
                    const std::u16string name = lowered(candidate.lastPathComponent());
                    for (const auto& other : externals)
                        if (lowered(other.lastPathComponent()) == name) return other;
                    return std::nullopt;
                };
                // The pair is offered once, under the idx file. The loop index still counts the
                // skipped sub, so k remains a position in the item's full list of external
                // addresses.
                if (lower == u"sub" && companion("idx")) continue;
                std::string name = externals[k].lastPathComponent();
                if (lower == u"idx")
                    if (auto sub = companion("sub")) name += "+." + sub->pathExtension();
                // Two indexes share one tag: the third external file (k = 2) of playlist item 5
                // gets 200005. Dividing by 100000 gives k and the remainder gives i, which holds
                // for item indexes below 100000.
                result.push_back(item(localizedFormat("Menu > Remove %@", {name}), "removeExternalURLFromItem:",
                                      long(k) * 100000 + i));
            }
            result.push_back(item(localized("6M9-c0-aDI.title", "MainMenu"), "addExternalURLsToItem:", i));
        }
    }
    return result;
}

// The list to show holds indexes into the formats, so formats can be filtered or reordered for
// display without disturbing the tags.
std::vector<MenuItemPtr> makeRemoteFormatMenuItems(const std::vector<RemoteWebMediaFormat>& formats,
                                                   const std::vector<size_t>& shown, std::optional<size_t> current,
                                                   const std::string& action) {
    std::vector<MenuItemPtr> result;
    for (size_t index : shown) {
        // An index from an outdated list is passed over instead of reading past the end.
        if (index >= formats.size()) continue;
        const auto& format = formats[index];
        std::string title = qualityTitle(format.desc, format.size) + " \u2015 ";
        // The codec, the container, the size and the bitrate, as the extraction tool tells them.
        if (format.codec) title += *format.codec + "/";
        if (format.ext) title += *format.ext + ", ";
        // Sizes that are not positive, not finite or absurdly large are left out of the title,
        // while the rest of the description still appears.
        if (format.size && std::isfinite(format.size->width) && std::isfinite(format.size->height) &&
            format.size->width > 0 && format.size->height > 0 && format.size->width < 1e6 && format.size->height < 1e6)
            title += sizeText(format.size->width, format.size->height) + ", ";
        if (format.bitrate) title += *format.bitrate + ", ";
        if (format.desc) title += "\"" + *format.desc + "\"";
        // The tag is the format's place in the whole list, which is what the document's handler reads.
        auto entry = item(title, action, long(index));
        const bool isCurrent = current && *current == index;
        entry->setState(isCurrent ? 1 : 0);
        // The format in use is marked but cannot be chosen again.
        entry->setEnabled(!isCurrent);
        result.push_back(entry);
    }
    return result;
}

// Puts the user's presets before the built-in ones, with a separator only when there are user
// presets to divide off.
std::vector<MenuItemPtr> makeEQPresetMenuItems(const std::string& action, EQPresetStore<AudioEQ>& store) {
    std::vector<MenuItemPtr> result;
    // The tag -1000 keeps headings and separators out of searches by tag. Left at the default of
    // 0, they would be confused with the equaliser item tagged 0 in makeAudioEQMenu.
    auto header = item(localized("CPH-3G-e4L.title", "MainMenu"), "", -1000);
    header->setEnabled(false);
    result.push_back(header);
    const auto user = store.presets();
    for (const auto& preset : user) result.push_back(item(preset.name, action, long(preset.id)));
    if (!user.empty()) {
        auto separator = MenuItem::separator();
        separator->setTag(-1000);
        result.push_back(separator);
    }
    for (const auto& preset : AudioEQ::builtInPresets()) result.push_back(item(preset.name, action, long(preset.id)));
    return result;
}

// Combines two fixed choices, tagged -1 and 0, with the presets tagged by their ids, followed by
// the commands that update, add and manage presets.
std::vector<MenuItemPtr> makeAudioEQMenu(const std::shared_ptr<Document>& document, EQPresetStore<AudioEQ>& store) {
    auto impl = document ? document->player()->impl() : nullptr;
    const auto current = impl ? impl->audioEQ() : std::nullopt;
    auto separator = [] {
        auto s = MenuItem::separator();
        s->setTag(-1000);
        return s;
    };
    std::vector<MenuItemPtr> result{item(localized("0JF-ha-JBt.title", "MainMenu"), "changeAudioEQ:", -1), separator(),
                                    item(localized("mkT-Jq-BKk.title", "MainMenu"), "changeAudioEQ:", 0), separator()};
    for (auto& entry : makeEQPresetMenuItems("changeAudioEQ:", store)) result.push_back(entry);
    result.push_back(separator());
    result.push_back(separator());
    // The user preset applied last, while it is stored: its values can be replaced by the current equaliser's.
    std::optional<AudioEQ> applied;
    // The id is looked up among the stored presets only, so a preset deleted since, or a built-in
    // one, leaves nothing to update.
    if (auto id = document ? document->lastAppliedAudioEQId() : std::nullopt)
        for (const auto& preset : store.presets())
            if (preset.id == *id) applied = preset;
    if (applied) {
        // The test compares ids and not values: the command is disabled while the current
        // equaliser still carries the preset's id, and enabled when the id differs or there is no
        // current equaliser.
        auto update = item(localizedFormat("Menu > Update %@", {"\"" + applied->name + "\""}), "updateAudioEQPreset:",
                           long(applied->id));
        // Unchanged since it was applied, there is nothing to update.
        update->setEnabled(!current || current->id != applied->id);
        result.push_back(update);
    } else {
        auto update = item(localizedFormat("Menu > Update %@", {std::string("\u2026")}), "", -1000);
        update->setEnabled(false);
        result.push_back(update);
    }
    auto add = item(localized("Menu > Add Preset…"), "addAudioEQPreset:", -1000);
    // There must be a current equaliser to make a preset from.
    add->setEnabled(current.has_value());
    result.push_back(add);
    result.push_back(item(localized("Menu > Manage Presets…"), "manageAudioEQPresets:", -1000));
    return result;
}

std::vector<MenuItemPtr> makeVideoFilterMenu(const std::shared_ptr<PlayerWindow>& window, EQPresetStore<VideoEQ>& store) {
    const std::optional<VideoEQ> current = window ? window->currentVideoEQ() : std::nullopt;
    // The pointer refers to the local copy above. That is enough because the other overload only
    // reads it during the call.
    return makeVideoFilterMenu(current ? &*current : nullptr, window ? window->lastAppliedVideoEQId() : std::nullopt,
                               store);
}

// The first item follows the system and names the current default device; below it comes one item
// per device. Without a manager, or with no devices, the automatic item is all there is.
std::vector<MenuItemPtr> makeAudioDeviceMenuItems(const std::vector<TextStyle>& styles, const std::string& action) {
    auto manager = AudioDeviceManager::sharedManager();
    auto systemDefault = manager ? manager->systemDefaultDevice() : nullptr;
    const std::string automaticName = localized("State > Auto") + "  ";
    const std::string automaticDetail = "\u2015 " + (systemDefault && !systemDefault->identifier().empty()
                                                         ? systemDefault->identifier()
                                                         : "(" + localized("State > None") + ")");
    auto automatic = item(automaticName + automaticDetail, action, -1);
    automatic->setAttributedTitle(makeAttributedTitle({automaticName, automaticDetail}, styles));
    std::vector<MenuItemPtr> result{automatic};
    const auto devices = manager ? manager->devices() : std::vector<AudioDevicePtr>{};
    if (devices.empty()) return result;
    auto separator = MenuItem::separator();
    // The separator shares the tag -1 with the automatic item, so code searching for that tag has
    // to pass over separators, as markAudioDeviceItem does.
    separator->setTag(-1);
    result.push_back(separator);
    for (size_t i = 0; i < devices.size(); ++i) {
        const std::string name = (devices[i]->name().empty() ? localized("State > Unknown") : devices[i]->name()) + "  ";
        const std::string detail =
            "(" + (devices[i]->manufacturer().empty() ? localized("State > Unknown") : devices[i]->manufacturer()) + ")";
        // The tag is just the position at the time of building and goes stale when devices change.
        auto entry = item(name + detail, action, long(i));
        entry->setAttributedTitle(makeAttributedTitle({name, detail}, styles));
        // The item names its device: a pick from a list built before a device came or went still reaches it.
        entry->setRepresentedObject(devices[i]);
        result.push_back(entry);
    }
    return result;
}

// Marks in two passes: first the item whose device is the given one, then, if none matched, the
// automatic item with the tag -1. A device that has disappeared from the list therefore shows as
// automatic.
void markAudioDeviceItem(platform::Menu& menu, const std::shared_ptr<AudioDevice>& device) {
    // An item is marked by the device it names, so a list built before a device came or went marks the right one.
    bool found = false;
    for (auto& entry : menu.items()) {
        if (entry->isSeparatorItem()) continue;
        auto named = std::dynamic_pointer_cast<AudioDevice>(entry->representedObject());
        // The test for a device comes first because the automatic item names none: two null
        // pointers would compare equal and mark the wrong way.
        const bool on = device && named == device;
        found = found || on;
        entry->setState(on ? 1 : 0);
    }
    if (!found)
        for (auto& entry : menu.items())
            if (!entry->isSeparatorItem() && entry->tag() == -1) entry->setState(1);
}

// The tags are fixed values and not positions, so leaving out an item does not renumber the
// others.
std::vector<MenuItemPtr> makeHDRToneMappingMenuItems(const std::string& action, bool withBT709) {
    std::vector<MenuItemPtr> result{item(localized("System Default (fastest)"), action, 0)};
    if (withBT709) result.push_back(item(localized("Video > BT709"), action, 1));
    return result;
}

std::vector<MenuItemPtr> makeOSDTypeMenuItems(const std::string& action) {
    return {item(localized("PlayerLayer.OSDType._2D"), action, 0), item(localized("PlayerLayer.OSDType.sideBySide"), action, 1),
            item(localized("PlayerLayer.OSDType.topAndBottom"), action, 2)};
}

std::vector<MenuItemPtr> makeDeepColorModeMenuItems(const std::string& action) {
    return {item(localized("State > Off"), action, 0), item(localized("State > On"), action, 1),
            item(localized("State > Auto"), action, 2)};
}

std::vector<MenuItemPtr> makeRendererModeMenuItems(const std::string& action, bool withAutomatic) {
    std::vector<MenuItemPtr> result;
    // Without the automatic item the list starts at tag 1, so a selection has to be made by tag
    // and not by index.
    if (withAutomatic) result.push_back(item(localized("RendererMode.automatic"), action, 0));
    result.push_back(item(localized("RendererMode.displayLink"), action, 1));
    result.push_back(item(localized("RendererMode.synchronizer"), action, 2));
    return result;
}

}  // namespace tavren

namespace tavren {

// An empty store still gives a heading and a disabled row, so the section is never blank.
std::vector<MenuItemPtr> makeVideoEQPresetMenu(const std::string& action, std::optional<int64_t> currentId,
                                               EQPresetStore<VideoEQ>& store) {
    auto header = item(localized("Menu > Presets"), "", -1000);
    header->setEnabled(false);
    std::vector<MenuItemPtr> result{header};
    const auto presets = store.presets();
    if (presets.empty()) {
        auto none = item("(" + localized("State > None") + ")", "", -1000);
        none->setEnabled(false);
        result.push_back(none);
        return result;
    }
    for (const auto& preset : presets) {
        auto entry = item(preset.name, action, long(preset.id));
        entry->setState(currentId && *currentId == preset.id ? 1 : 0);
        result.push_back(entry);
    }
    return result;
}

// Current may be null, in which case the filters are listed unmarked and the commands that need an
// equaliser are disabled. Presets come first, then the filter catalogue by category, then the
// commands.
std::vector<MenuItemPtr> makeVideoFilterMenu(const VideoEQ* current, std::optional<int64_t> lastAppliedId,
                                             EQPresetStore<VideoEQ>& store) {
    std::vector<MenuItemPtr> result =
        makeVideoEQPresetMenu("toggleVideoEQPreset:", current ? std::optional(current->id) : std::nullopt, store);
    result.push_back(MenuItem::separator());
    const auto& catalogue = videoFilterCatalogue();
    for (size_t c = 0; c < catalogue.size(); ++c) {
        result.push_back(MenuItem::separator());
        auto title = item(localized(catalogue[c].name, "VideoFilters"), "", 0);
        title->setEnabled(false);
        result.push_back(title);
        for (size_t f = 0; f < catalogue[c].filters.size(); ++f) {
            const std::string& name = catalogue[c].filters[f];
            // Category and filter share one tag: filter 5 of category 2 gets 205. This stays
            // unambiguous as long as a category has at most 100 filters.
            auto entry = item(localized(name, "VideoFilters"), "toggleFilter:", long(c * 100 + f));
            if (current) {
                // The first filter of that name in the chain decides.
                for (const auto& filter : current->filters) {
                    if (!filter || filter->name() != name) continue;
                    // Three states are told apart: on for an enabled filter, mixed for one in the
                    // chain but switched off, and unmarked for one not in the chain.
                    entry->setState(filter->isEnabled() ? platform::ControlState::on : platform::ControlState::mixed);
                    break;
                }
            }
            result.push_back(entry);
        }
    }
    result.push_back(MenuItem::separator());
    result.push_back(item(localized("Menu > Remove All"), "removeAllFilters:", 0));
    result.push_back(MenuItem::separator());
    std::optional<VideoEQ> applied;
    // Requiring current here is also what allows the update item below to read current->id without
    // a null test.
    if (current && lastAppliedId)
        for (const auto& preset : store.presets())
            if (preset.id == *lastAppliedId) applied = preset;
    if (applied) {
        auto update = item(localizedFormat("Menu > Update %@", {"\"" + applied->name + "\""}), "updateVideoEQ:",
                           long(applied->id));
        // As in the audio menu, ids are compared: while the preset itself is still the current
        // one, there is nothing to write back.
        update->setEnabled(current->id != applied->id);
        result.push_back(update);
    } else {
        auto update = item(localizedFormat("Menu > Update %@", {std::string("\u2026")}), "", 0);
        update->setEnabled(false);
        result.push_back(update);
    }
    auto add = item(localized("Menu > Add Preset…"), "addVideoEQPreset:", 0);
    // An empty chain would make a preset without any effect, so at least one filter is required.
    add->setEnabled(current && !current->filters.empty());
    result.push_back(add);
    result.push_back(item(localized("Menu > Manage Presets…"), "manageVideoEQPresets:", 0));
    return result;
}

// Three-letter language codes in the order of their English names, which is why "zho" (Chinese)
// follows "cat" and "deu" (German) follows "fra". The list is built once, and the reference stays
// valid for the life of the program.
const std::vector<std::string>& languageMenuCodes() {
    static const std::vector<std::string> codes{"ara", "cat", "zho", "hrv", "ces", "dan", "nld", "eng", "fin",
                                                "fra", "deu", "ell", "heb", "hin", "hun", "ind", "ita", "jpn",
                                                "kor", "msa", "nob", "pol", "por", "ron", "rus", "slk", "slv",
                                                "spa", "swe", "tha", "tur", "ukr", "vie"};
    return codes;
}

// Gives the English name followed by the native one, as in "German ― Deutsch" for "deu". Codes of
// another length and unknown codes give an empty text.
std::string languageDisplayName(const std::string& code) {
    if (code.size() != 3) return "";
    auto info = LanguageCode::decoded(code).info();
    if (!info) return "";
    std::string name = info->englishName;
    if (info->nativeName && !info->nativeName->empty()) name += " \u2015 " + *info->nativeName;
    return name;
}

// The items all have the tag 0, so a handler can tell them apart only by position or title. An
// unknown code still gets an item, with an empty title, which keeps positions in step with the
// codes.
std::vector<MenuItemPtr> makeLanguageMenuItems(const std::vector<std::string>& codes,
                                               const std::shared_ptr<platform::ActionObject>& target,
                                               const std::string& action) {
    std::vector<MenuItemPtr> result;
    for (const auto& code : codes) {
        auto entry = item(languageDisplayName(code), action, 0);
        entry->setTarget(target);
        result.push_back(entry);
    }
    return result;
}

}  // namespace tavren
