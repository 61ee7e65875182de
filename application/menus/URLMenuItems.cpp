/*
 * Builds the menu for one file of an opened media, and the chapter and text-encoding items used
 * inside it. makeURLMenuItems first finds out whether the URL is the main one, that of the first
 * resource. The main file gets the size, duration, chapter, quality and decoder parts; another
 * file gets the text encoding and, if it is on disk, its removal. Items say what they do through
 * an action name and a tag, which may be a chapter's index, an encoding's raw value or the file's
 * place among the external files. States are read while the menu is built, so a change shows only
 * in a new menu.
 */
#include "application/menus/URLMenuItems.h"

#include <algorithm>
#include <cmath>

#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/ApplicationServices.h"
#include "application/foundation/Localization.h"
#include "application/foundation/LocalizedTitles.h"
#include "application/foundation/Settings.h"
#include "application/media/MediaImpl.h"
#include "application/player/Media.h"
#include "application/menus/MenuTitles.h"
#include "application/menus/SharedMenuItems.h"
#include "platform/appkit/ImageRegistry.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/TextAttributes.h"

namespace tavren {

using platform::MenuItem;
using platform::MenuItemPtr;
using platform::StringEncoding;

namespace {

// The common base of the items here: no key equivalent, no modifier. With an empty action it
// serves as a label or heading.
MenuItemPtr plainItem(const std::string& title, const std::string& action, long tag) {
    auto item = MenuItem::make(title, action, "");
    item->setKeyEquivalentModifierMask(0);
    item->setTag(tag);
    return item;
}

// A label and its value, the value in the given styles.
MenuItemPtr twoPartItem(const std::string& label, const std::string& value, const std::vector<TextStyle>& styles) {
    // The joined text and the two parts must spell the same thing; the split lets the value have a
    // style of its own.
    auto item = plainItem(label + "  " + value, "", 0);
    item->setAttributedTitle(makeAttributedTitle({label + "  ", value}, styles));
    return item;
}

// Gives two styles, or none when the table has no dimmed style. The second is a copy that differs
// in its font alone: digits of equal width at the same point size.
std::vector<TextStyle> valueStyles(const TextStyleTable& styles) {
    std::vector<TextStyle> result;
    auto it = styles.find(TextStyleKey::dimmed);
    if (it == styles.end()) return result;
    result.push_back(it->second);
    TextStyle digits = it->second;
    digits.font = platform::Font::monospacedDigitSystemFont(digits.font.pointSize());
    result.push_back(digits);
    return result;
}

// Decides whether the Size line may appear; the app's internal scheme counts as local like a file
// on disk.
bool isLocal(const platform::URL& url) { return url.isFileURL() || url.scheme() == "tavren-internal"; }

}  // namespace

// The list is built on the first call and kept, so the returned reference stays valid.
const std::vector<StringEncoding>& textEncodingMenuList() {
    using E = StringEncoding;
    // An invalid entry only parts two groups here. The real automatic choice is not in this list;
    // makeTextEncodingMenuItems puts it in front.
    static const std::vector<E> list{
        E::utf8, E::unicode, E::utf16BigEndian, E::utf16LittleEndian, E::utf32, E::utf32BigEndian, E::utf32LittleEndian,
        E::invalid, E::isoLatin1, E::macOSRoman, E::windowsCP1252, E::ascii,
        E::invalid, E::iso2022KR, E::macKorean, E::dosKorean,
        E::invalid, E::shiftJIS, E::iso2022JP, E::japaneseEUC,
        E::invalid, E::big5, E::big5HKSCS1999, E::dosChineseTrad,
        E::invalid, E::isoLatinArabic, E::windowsArabic, E::dosArabic,
        E::invalid, E::isoLatinHebrew, E::windowsHebrew, E::dosHebrew,
        E::invalid, E::isoLatinGreek, E::windowsCP1253,
        E::invalid, E::isoLatinCyrillic, E::macCyrillic, E::koi8R, E::windowsCP1251, E::koi8U,
        E::invalid, E::dosThai,
        E::invalid, E::gb2312_80, E::hzGB2312, E::gb18030_2000,
        E::invalid, E::isoLatin2, E::macCentralEurRoman, E::windowsCP1250,
        E::invalid, E::windowsVietnamese,
        E::invalid, E::isoLatin5, E::windowsCP1254,
        E::invalid, E::isoLatin4, E::windowsBalticRim};
    return list;
}

// An empty current checks nothing, while a current of invalid checks the automatic item.
std::vector<MenuItemPtr> makeTextEncodingMenuItems(std::optional<StringEncoding> current) {
    auto make = [&](StringEncoding encoding) {
        // The tag is the encoding's whole raw value, never negative: the automatic one among them.
        auto item = plainItem(encodingTitle(encoding), "reopenSubtitleURL:", static_cast<long>(platform::rawValue(encoding)));
        item->setState(current && *current == encoding ? 1 : 0);
        return item;
    };
    std::vector<MenuItemPtr> result{make(StringEncoding::invalid), MenuItem::separator()};
    // Separators have no tag or state set here, so the automatic encoding is offered once, as the
    // first item.
    for (StringEncoding encoding : textEncodingMenuList())
        result.push_back(encoding == StringEncoding::invalid ? MenuItem::separator() : make(encoding));
    return result;
}

// The extension is lowered first, so "ASS" is refused like "ass". A name with no extension is
// accepted.
bool hasSelectableTextEncoding(const platform::URL& url) {
    std::string e = url.pathExtension();
    // The unsigned char matters: std::tolower is undefined for negative values, which bytes
    // outside ASCII have where char is signed.
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return e != "ass" && e != "ssa" && e != "mks" && e != "idx" && e != "sup";
}

// A style missing from the table does not drop any text: that part is appended with empty
// attributes. The static style gives the time its size and colour, the normal one is for the
// title.
platform::AttributedString makeChapterTitle(TimeStringOptions options, const TextStyleTable& styles,
                                            const std::string& title, double start) {
    platform::AttributedString result;
    auto statics = styles.find(TextStyleKey::static_);
    auto normal = styles.find(TextStyleKey::normal);
    platform::Attributes timeAttributes, normalAttributes;
    if (statics != styles.end()) {
        timeAttributes = makeTextAttributes(platform::Font::monospacedDigitSystemFont(statics->second.font.pointSize()),
                                            statics->second.color);
    }
    if (normal != styles.end()) normalAttributes = makeTextAttributes(normal->second.font, normal->second.color);
    result.append(platform::AttributedString::fromUtf8(Time(start).string(options) + "   ", timeAttributes));
    result.append(platform::AttributedString::fromUtf8(
        nonEmptyTitle(title), normalAttributes));
    return result;
}

std::vector<MenuItemPtr> makeChapterMenuItems(const std::vector<Chapter>& chapters, double duration,
                                              const TextStyleTable& styles, const std::string& action) {
    // The form is chosen once from the whole duration, so the times of all chapters look alike: in
    // a film of 5400 seconds even a chapter at 60 seconds shows hours. A duration that is unknown
    // (not finite) or under 3600 gives the short form.
    const TimeStringOptions options = std::isfinite(duration) && std::fabs(duration) >= 3600
                                          ? TimeStringOptions{TimeStringOptions::hours}
                                          : TimeStringOptions{};
    std::vector<MenuItemPtr> result;
    for (size_t i = 0; i < chapters.size(); ++i) {
        const double start = chapters[i].time.seconds;
        // A start that is not a finite number is shown as time 0.
        auto title = makeChapterTitle(options, styles, chapters[i].name, std::isfinite(start) ? start : 0);
        // The plain title is taken from the attributed one, so the two cannot differ. The tag is
        // the place in the given list, whose order must therefore match what the action looks up.
        auto item = plainItem(title.utf8(), action, long(i));
        item->setAttributedTitle(title);
        result.push_back(item);
    }
    return result;
}

// Gives an empty menu, not null, when there is no media, no resources, or the URL is not among
// them. Sections that were added close with a separator, which the Finder part at the end relies
// on.
platform::MenuPtr makeURLMenuItems(const std::shared_ptr<Media>& media, const platform::URL& url,
                                   bool withKeyEquivalents, const TextStyleTable& styles) {
    auto menu = platform::Menu::make();
    auto resources = media ? media->resources() : nullptr;
    if (!resources || resources->empty()) return menu;
    const platform::URL mainURL = resources->front().url;
    const bool isMain = url == mainURL;
    auto impl = media->impl();
    const auto values = valueStyles(styles);
    // A main file whose media has no impl skips all of this, and only Show in Finder can follow.
    if (isMain && impl) {
        const auto remoteInfo = media->remoteInfo();
        // A size of zero or below is left out, as is one that gives no text.
        if (isLocal(url) && impl->fileSize() > 0)
            if (auto size = fileSizeText(double(impl->fileSize()))) menu->addItem(twoPartItem(localized("Media > Size"), *size, values));
        const double duration = impl->duration();
        // Both conditions are needed: a media with no remote info and a duration of 0 still gets a
        // Duration line. A duration that is not finite is not equal to 0 either, so it shows there
        // as time 0.
        if (remoteInfo && duration == 0) {
            menu->addItem(plainItem(localized("Media > Streaming"), "", 0));
        } else {
            menu->addItem(twoPartItem(localized("Media > Duration"), Time(std::isfinite(duration) ? duration : 0).string(), values));
        }
        const auto chapters = impl->chapters();
        if (!chapters.empty()) {
            // The item shows the number of chapters; the chapters themselves are in its submenu.
            auto item = twoPartItem(localized("BcL-zM-Y08.title", "MainMenu"), itemCountText(int64_t(chapters.size()), false), values);
            auto submenu = platform::Menu::make();
            for (auto& chapter : makeChapterMenuItems(chapters, duration, styles, "seekToChapter:")) submenu->addItem(chapter);
            item->setSubmenu(submenu);
            menu->addItem(item);
        }
        menu->addItem(MenuItem::separator());
        if (auto format = media->remoteFormat(); format && remoteInfo) {
            menu->addItem(plainItem(localized("Media > Quality"), "", 0));
            // The formats with a picture (those with a size) are offered; each keeps its place in the whole list.
            const auto& formats = remoteInfo->formats;
            // Holds positions in the full list, not formats: if the first of three has no size,
            // shown is {1, 2}. The current one is looked for among all formats, so it may be one
            // that is not shown, and the last match wins.
            std::vector<size_t> shown;
            std::optional<size_t> current;
            for (size_t i = 0; i < formats.size(); ++i) {
                if (formats[i].size) shown.push_back(i);
                // Both the URL and the description must agree.
                if (formats[i].resolvedURL == format->resolvedURL && formats[i].desc == format->desc) current = i;
            }
            for (auto& item : makeRemoteFormatMenuItems(formats, shown, current, "changeRemoteFormat:")) menu->addItem(item);
            menu->addItem(MenuItem::separator());
        }
        menu->addItem(plainItem(localized("Media > Decoder"), "", 0));
        const bool ffmpeg = impl->isFFmpegBased();
        // One pass makes both engine items. The one in use is checked and has no action; the other
        // one reopens the media.
        for (auto [title, image, isFFmpeg] : {std::tuple{"FFmpeg", "ffmpeg", true}, std::tuple{"QuickTime", "quickTime", false}}) {
            auto item = plainItem(title, "", 0);
            if (auto picture = platform::ImageRegistry::named(image)) item->setImage(*picture);
            if (isFFmpeg == ffmpeg) {
                item->setState(1);
            } else {
                item->setAction("reopenMedia:");
                // Only the engine not in use gets the shortcut, as the checked item has no action
                // to run.
                if (withKeyEquivalents) {
                    const auto table = defaults::shortcuts(*platform::UserDefaults::standard());
                    if (auto it = table.find("reopenMedia:0"); it != table.end()) {
                        item->setKeyEquivalentModifierMask(it->second.modifierFlags);
                        // A shortcut of another kind than a key equivalent leaves the key empty,
                        // though its modifiers are set.
                        item->setKeyEquivalent(it->second.event.kind == Shortcut::Event::Kind::keyEquivalent
                                                   ? it->second.event.keyEquivalent
                                                   : "");
                        // An item on the space key is also handed to the application services, if
                        // there are any.
                        if (item->keyEquivalent() == " ")
                            if (auto app = ApplicationServices::shared()) app->setSpaceKeyMenuItem(item);
                    }
                }
            }
            menu->addItem(item);
        }
        menu->addItem(MenuItem::separator());
    }
    // Stays -1 for the main file, the value its Show in Finder item carries.
    long externalIndex = -1;
    if (!isMain) {
        // External files are numbered without the main file and without repeats: main, a, a, b
        // gives a = 0 and b = 1. The actions that receive this number must count in the same way.
        std::vector<platform::URL> externals;
        for (const auto& resource : *resources)
            if (resource.url != mainURL && std::find(externals.begin(), externals.end(), resource.url) == externals.end())
                externals.push_back(resource.url);
        auto it = std::find(externals.begin(), externals.end(), url);
        if (it == externals.end()) return menu;
        externalIndex = long(it - externals.begin());
        if (hasSelectableTextEncoding(url)) {
            const auto current = media->stringEncoding(url);
            auto item = twoPartItem(localized("URL > Text Encoding"), current ? encodingTitle(*current) : "",
                                    textStyles({TextStyleKey::normal, TextStyleKey::boxed}, styles));
            // The submenu's title carries the file's number, because the tags of its items are
            // taken by the encodings.
            auto submenu = platform::Menu::make(std::to_string(externalIndex));
            long index = 0;
            for (auto& entry : makeTextEncodingMenuItems(current)) submenu->insertItem(entry, index++);
            item->setSubmenu(submenu);
            menu->addItem(item);
            menu->addItem(MenuItem::separator());
        }
    }
    // A file reached over the network has no place in Finder, so it gets neither this item nor
    // Remove File.
    if (url.isFileURL()) {
        // Adds a separator unless the last item is one already, so two do not meet after the
        // decoder or encoding part.
        if (menu->numberOfItems() == 0 || !menu->itemAt(menu->numberOfItems() - 1)->isSeparatorItem())
            menu->addItem(MenuItem::separator());
        menu->addItem(plainItem(localized("URL > Show in Finder"), "showInFinder:", isMain ? -1 : externalIndex));
        if (!isMain) {
            menu->addItem(MenuItem::separator());
            menu->addItem(plainItem(localized("URL > Remove File"), "removeExternalURL:", externalIndex));
        }
    }
    return menu;
}

}  // namespace tavren
