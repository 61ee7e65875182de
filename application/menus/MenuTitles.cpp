/*
 * Builds menu titles as attributed strings in which icons and badges travel as attachment
 * characters, so one title can mix words and pictures. Callers hand in styles; small helpers turn
 * a style key into attributes or a colour, and a missing style gives unstyled text instead of a
 * failure. The track summary and the playlist title append their pieces to one result in display
 * order, so the order of the statements is the order on screen. The functions near the end turn
 * numbers into short texts. Icons are looked up by name in the image registry, so the artwork has
 * to be registered before titles are built; otherwise the attachments fall back to an empty
 * picture.
 */
#include "application/menus/MenuTitles.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/FileNameSimilarity.h"
#include "application/foundation/Localization.h"
#include "application/foundation/ValueExtensions.h"
#include "application/menus/SharedMenuItems.h"
#include "application/player/RemoteWebMedia.h"
#include "application/media/MediaImpl.h"
#include "application/media/Track.h"
#include "application/values/LanguageCode.h"
#include "application/player/Media.h"
#include "application/playlist/MediaItem.h"
#include "platform/appkit/ImageRegistry.h"
#include "platform/foundation/StringCompare.h"
#include "platform/foundation/StringEncoding.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/TextAttributes.h"
#include "platform/graphics/TextLayout.h"
#include "platform/foundation/NumberText.h"

namespace tavren {

using platform::AttributedString;
using platform::Attributes;

namespace {

// The format must take exactly one double. Output is cut at 63 characters, so callers keep their
// numbers in a range that fits.
std::string printed(const char* format, double value) {
    char buffer[64];
    platform::cSnprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Without a table, or with no entry for the key, the attributes are empty and the text still
// appears, just unstyled. The box colour is passed along because textBadge looks for it in the
// attributes.
Attributes attributesOf(const std::optional<TextStyleTable>& styles, TextStyleKey key) {
    if (!styles) return {};
    auto it = styles->find(key);
    if (it == styles->end()) return {};
    return makeTextAttributes(it->second.font, it->second.color, it->second.boxColor);
}

// No colour is a meaningful result here: imageAttachment then leaves the picture untinted.
std::optional<platform::Color> colorOf(const std::optional<TextStyleTable>& styles, TextStyleKey key) {
    if (!styles) return std::nullopt;
    auto it = styles->find(key);
    if (it == styles->end()) return std::nullopt;
    return it->second.color;
}

AttributedString plain(const std::string& text, const Attributes& attributes) {
    return AttributedString::fromUtf8(text, attributes);
}

// A name lower-cased as text, in any script (never byte by byte, which leaves "Ä" apart from "ä").
std::string lowered(const std::string& text) { return platform::toUtf8(platform::lowercased(platform::toUtf16(text))); }

// The picture hangs on a single U+FFFC unit, so an icon or badge counts as one character in
// lengths and ranges, whatever its width.
AttributedString attachment(const platform::Image& image) {
    Attributes attributes;
    attributes[attachmentAttribute] = platform::AttributeValue(image);
    return AttributedString(std::u16string(1, u'\uFFFC'), attributes);
}

}  // namespace

// Parts and styles are paired by index and the shorter list decides: three parts with two styles
// show the first two, and one part with two styles leaves the second style unused.
AttributedString makeAttributedTitle(const std::vector<std::string>& parts, const std::vector<TextStyle>& styles,
                                     std::optional<platform::TextAlignment> alignment) {
    AttributedString result;
    for (size_t i = 0; i < parts.size() && i < styles.size(); ++i) {
        if (parts[i].empty()) continue;
        const auto& style = styles[i];
        // A box cannot be expressed as a run of text with rounded corners, so a boxed part becomes
        // a drawn picture while the others stay text.
        if (style.boxColor) {
            result.append(textBadge(parts[i], makeTextAttributes(style.font, style.color, style.boxColor)));
        } else {
            result.append(plain(parts[i], makeTextAttributes(style.font, style.color)));
        }
    }
    // Set last, over the full range, so that badges and text share one paragraph style. An empty
    // title has no characters to carry it and is returned as it is.
    if (alignment && !result.empty()) {
        platform::ParagraphStyle paragraph;
        paragraph.alignment = *alignment;
        result.addAttribute(platform::TextAttribute::paragraphStyle, platform::AttributeValue(paragraph), result.fullRange());
    }
    return result;
}

// Measures the text first, then wraps it in a picture sized from that width. A text 30 points wide
// gives an image 40 wide, with the box from x 2 to 38 and the text from 5 to 35, which leaves 3
// points of box on either side.
AttributedString textBadge(const std::string& text, const Attributes& attributes) {
    Attributes textAttributes = attributes;
    std::optional<platform::Color> fill;
    // The background colour is moved out of the label's attributes into the fill, so that the
    // rounded box alone shows it. Without such an attribute, or with a value that is not a colour,
    // no box is drawn.
    if (auto it = textAttributes.find(platform::TextAttribute::backgroundColor); it != textAttributes.end()) {
        if (auto* color = it->second.get<platform::Color>()) fill = *color;
        textAttributes.erase(it);
    }
    const AttributedString label = AttributedString::fromUtf8(text, textAttributes);
    const double width = platform::measureText(label).width;
    // Text drawn at a point stands on it: the line's bottom (its descent below the baseline) at the point.
    const platform::TextFrame line = platform::TextFrame::makeLine(label);
    // An empty text may have no line to ask, and its descent then counts as 0.
    const double descent = line.lines().empty() ? 0 : line.lines().front().descent;
    // The drawing captures copies of the label and its measures, never references, because it may
    // run after this function has returned.
    auto image = platform::Image::drawn({width + 10, 16}, false, [label, width, fill, descent](
                                                                     platform::GraphicsContext& context, const platform::Rect&) {
        if (fill) {
            context.setFillColor(*fill);
            context.fillRoundedRect(platform::Rect(2, 0, width + 6, 16), 2);
        }
        platform::drawText(context, label, {5, descent});
    });
    // The image's name keeps the text of the badge, which could not be read back from the drawn
    // picture.
    return attachment(image.withName("badge:" + text));
}

// Looks the name up, falls back to "empty", then to an image that has nothing but that name, so
// the result has its attachment character in each of these cases and the text around it keeps its
// place.
AttributedString imageAttachment(const std::string& name, const std::optional<platform::Color>& tint) {
    std::string used = name;
    auto found = platform::ImageRegistry::named(name);
    if (!found) {
        used = "empty";
        found = platform::ImageRegistry::named(used);
    }
    // The template flag is cleared so that the picture keeps the colours decided here instead of
    // being recoloured as a template. The name records the picture really used, so a failed lookup
    // reads "empty".
    platform::Image image = found ? found->withTemplate(false).withName(used) : platform::Image().withName(used);
    // An image without content has no size to draw into, so tinting is skipped for it even when a
    // colour is given.
    if (tint && image.isValid()) {
        const platform::Image source = image;
        const platform::Color color = *tint;
        // Tinting draws a new image, which starts without the source's name; it is put back so
        // that a tinted icon can be identified like an untinted one.
        image = platform::Image::drawn(source.size(), false, [source, color](platform::GraphicsContext&, const platform::Rect& bounds) {
                    drawTinted(source, color, std::nullopt, bounds);
                }).withName(source.name());
    }
    return attachment(image);
}

const platform::Image* attachmentImage(const AttributedString& text, size_t at) {
    return text.attributeAs<platform::Image>(attachmentAttribute, at);
}

// Shortens a file's name by what it shares with the media's first file. Beside "Movie.mkv", the
// file "Movie.en.srt" becomes ".en.srt", "movie.srt" becomes ".srt", and "Other.srt" stays whole.
std::string trackTitle(const platform::URL& url, const std::optional<platform::URL>& companion,
                       const std::shared_ptr<Media>& media) {
    std::string title = url.lastPathComponent();
    if (companion) title += "+" + companion->pathExtension();
    if (!media) return title;
    auto resources = media->resources();
    // With no first file there is nothing to compare against, so the full name is the best title.
    if (!resources || resources->empty()) return title;
    const platform::URL& mainURL = resources->front().url;
    if (url == mainURL) return localized("Track > Embedded");
    // Names in any script and letter case: compared lower-cased as texts, cut by the main name's length in letters
    // (never by its bytes, nor inside a pair of UTF-16 units).
    const std::u16string base = platform::lowercased(platform::toUtf16(url.deletingPathExtension().lastPathComponent()));
    const std::u16string mainBase =
        platform::lowercased(platform::toUtf16(mainURL.deletingPathExtension().lastPathComponent()));
    // A base name shorter than the main one compares unequal here and keeps its full title. An
    // empty main name matches anything, but then cuts nothing further down.
    if (base.compare(0, mainBase.size(), mainBase) != 0) return title;
    // With equal base names the title starts at its last dot. The companion's extension is joined
    // with "+" and has no dot of its own, so "Movie.idx+sub" gives ".idx+sub" and not just the
    // second half.
    if (base == mainBase) {
        auto dot = title.rfind('.');
        return dot == std::string::npos ? "." : title.substr(dot);
    }
    const std::u16string units = platform::toUtf16(title);
    // The length comes from the lower-cased main name but is applied to the title in its original
    // case. Lower-casing can change a text's length, hence the limit to the title's own size.
    size_t cut = std::min(mainBase.size(), units.size());
    // A unit from DC00 to DFFF is the second half of a surrogate pair. Stepping back one unit
    // keeps the pair together, as a lone half could not be turned into valid UTF-8.
    if (cut > 0 && cut < units.size() && units[cut] >= 0xDC00 && units[cut] <= 0xDFFF) --cut;
    return platform::toUtf8(std::u16string_view(units).substr(cut));
}

// Appends the fields from left to right into one result, with the lambdas below deciding how each
// looks in text-only and in picture form. The track must have an implementation, which is
// dereferenced at once.
AttributedString trackSummary(const Track& track, const TrackSummaryOptions& options,
                              const std::optional<TextStyleTable>& styles) {
    const auto& impl = *track.impl();
    const Attributes normal = attributesOf(styles, TextStyleKey::normal);
    const Attributes dimmed = attributesOf(styles, TextStyleKey::dimmed);
    const Attributes boxed = attributesOf(styles, TextStyleKey::boxed);
    const auto normalColor = colorOf(styles, TextStyleKey::normal);
    const auto tintedColor = colorOf(styles, TextStyleKey::tinted);
    AttributedString result;
    // In text-only mode a badge becomes ordinary text, so that the summary holds no attachment
    // characters and can be used where pictures cannot be shown.
    auto badge = [&](const std::string& text) {
        result.append(options.textOnly ? plain(text, normal) : textBadge(text, boxed));
    };
    auto stateIcon = [&](const std::string& name, bool flag) {
        result.append(imageAttachment(name, flag ? tintedColor : normalColor));
    };
    const MediaType type = impl.mediaType();
    if (!options.textOnly) {
        switch (type) {
        case MediaType::subtitle: result.append(imageAttachment("subtitle_Template", normalColor)); break;
        case MediaType::video: {
            const auto& status = options.videoDecodeStatus;
            // Software decoding by ffmpeg with no processing counts as the ordinary case and keeps
            // the normal colour. Any other known status tints the icon; an unknown status does
            // not.
            const bool plainSoftware = status && status->engine == VideoDecodeStatus::Engine::ffmpeg &&
                                       status->acceleration == VideoDecodeStatus::Acceleration::software &&
                                       status->processing == VideoDecodeStatus::Processing::none;
            stateIcon("video_Template", status && !plainSoftware);
            break;
        }
        case MediaType::audio: stateIcon("audio_Template", options.digitalAudioOut); break;
        }
        result.append(plain(" ", normal));
    }
    // The fields joined by commas; a field the back end leaves empty (a codec it does not name) takes no comma, so
    // that the summary never starts with one.
    bool anyField = false;
    // Call it only when a field is certain to follow. The first call writes nothing and just sets
    // the flag; a call without a field after it would leave a stray comma.
    auto comma = [&] {
        if (anyField) result.append(plain(", ", normal));
        anyField = true;
    };
    const Codec codec = impl.codec();
    if (!codec.id.empty()) {
        comma();
        // An id "hevc" with the tag "hvc1" reads "hevc(hvc1)"; without a tag the id stands alone.
        badge(codec.tag ? codec.id + "(" + *codec.tag + ")" : codec.id);
    }
    if (type == MediaType::video) {
        auto natural = impl.naturalSize();
        auto encoded = impl.encodedSize();
        auto transform = impl.preferredTransform();
        // Zero a and d mean a turn by 90 or 270 degrees, so a 1920 by 1080 picture is shown as
        // 1080 by 1920. Both sizes are swapped, since they are compared with each other below.
        if (transform.a == 0 && transform.d == 0) {
            std::swap(natural.width, natural.height);
            std::swap(encoded.width, encoded.height);
        }
        comma();
        badge(sizeText(natural.width, natural.height));
        // The encoded size is worth its space only when it differs, as with 720 by 576 stored
        // pixels shown at 1024 by 576.
        if (!options.simplified && (natural.width != encoded.width || natural.height != encoded.height))
            result.append(plain(" (" + sizeText(encoded.width, encoded.height) + ")", normal));
    } else if (type == MediaType::audio) {
        const int channels = impl.audioChannels();
        std::string text;
        if (channels == 1) text = localized("Track > Mono");
        else if (channels == 2) text = localized("Track > Stereo");
        else {
            // Layouts with a low-frequency channel are named by convention: 6 channels read as 5.1
            // and 8 as 7.1. A count not listed here, such as 4, is shown as it is.
            double value = channels;
            if (channels == 3) value = 2.1;
            else if (channels == 6) value = 5.1;
            else if (channels == 8) value = 7.1;
            else if (channels == 10) value = 9.1;
            text = localizedFormat("Track > pg Ch", {value});
        }
        comma();
        badge(text);
    }
    // "und" is the standard code for an undetermined language and tells the user nothing, so it is
    // left out like an empty code.
    if (auto code = impl.languageCode(); code && !code->empty() && *code != "und") {
        std::string text = *code;
        if (platform::UserDefaults::standard()->boolValue("Tavren_showsLanguageAsName")) {
            // A code without language information keeps its own text, so the field is never lost.
            // The native name is preferred to the English one.
            if (auto info = LanguageCode::decoded(*code).info()) text = info->nativeName.value_or(info->englishName);
        }
        comma();
        badge(text);
    }
    if (auto title = impl.title(); title && !title->empty()) {
        comma();
        result.append(plain("\"" + *title + "\"", normal));
    }
    if (!options.simplified) {
        if (type == MediaType::subtitle) {
            if (auto extra = impl.extraInfo(); extra && !extra->empty()) {
                comma();
                result.append(plain(*extra, normal));
            }
        } else if (type == MediaType::audio) {
            comma();
            result.append(plain(printed("%.3f kHz", impl.audioSampleRate() / 1000.0), normal));
        } else if (!impl.isAttachedPicture()) {
            // A cover picture is a still image, so frame rate and bit rate would be meaningless
            // for it.
            comma();
            result.append(plain(printed("%.2f fps", impl.fps()), normal));
            auto media = track.media();
            auto mediaImpl = media ? media->impl() : nullptr;
            // The bit rate belongs to the whole media, not to this track, and is left out when the
            // track has no media to ask.
            if (mediaImpl) {
                // 800,000 bits per second give k = 800 and "800.00 kbps"; 4,500,000 give k = 4500
                // and "4.50 mbps".
                const double k = double(mediaImpl->bitRate()) / 1000.0;
                comma();
                result.append(plain(k < 1000 ? printed("%.2f kbps", k) : printed("%.2f mbps", k / 1000.0), normal));
            }
        }
    }
    if (type == MediaType::subtitle) {
        auto subtitles = impl.subtitles();
        // The note and the markers exclude each other: a subtitle file of its own without texts
        // gets the note even while enabled. An embedded track without texts gets no note and may
        // still show its markers.
        if ((!subtitles || subtitles->empty()) && !impl.isEmbedded()) {
            result.append(plain("  (" + localized("State > No content") + ")", dimmed));
        } else if (impl.isEnabled() && (options.subtitleDisplay || options.subtitleSpeech)) {
            result.append(plain("  ", normal));
            auto marker = [&](const std::string& key, const std::string& image) {
                if (options.textOnly) result.append(plain("[" + localized(key, "MainMenu") + "]", normal));
                else result.append(imageAttachment(image, tintedColor));
            };
            if (options.subtitleDisplay) marker("Phx-TE-K7b.title", "subtitleDisplay_Template");
            if (options.subtitleDisplay && options.subtitleSpeech) result.append(plain(" ", normal));
            if (options.subtitleSpeech) marker("zUf-XF-OPq.title", "subtitleSpeech_Template");
        }
    }
    if (options.file && !options.file->empty()) result.append(plain(" \u2015 " + *options.file, dimmed));
    return result;
}

platform::Image fileIcon(const platform::URL& url) {
    // Internal addresses are treated like local files, with the icon looked up by their path.
    if (url.isFileURL() || url.scheme() == "tavren-internal") {
        if (auto icon = platform::ImageRegistry::iconForFile(url.path(), {16, 16})) return *icon;
        if (auto empty = platform::ImageRegistry::named("empty")) return *empty;
        return platform::Image();
    }
    if (auto network = platform::ImageRegistry::named(platform::ImageName::network)) return *network;
    // Even without a registered network picture the result carries that name, so it can be told
    // from a file's icon.
    return platform::Image().withName(platform::ImageName::network);
}

namespace {

// Two passes over the list: the same path wins first, and only then a file of the same name in any
// letter case and any folder. For "/a/Film.idx" and "sub", "/a/Film.sub" beats "/b/FILM.SUB" even
// when it comes later in the list.
std::optional<platform::URL> companionURL(const platform::URL& url, const char* extension,
                                          const std::vector<platform::URL>& urls) {
    const platform::URL candidate = url.deletingPathExtension().appendingPathExtension(extension);
    for (const auto& other : urls)
        if (other.path() == candidate.path()) return other;
    const std::string name = lowered(candidate.lastPathComponent());
    for (const auto& other : urls)
        if (lowered(other.lastPathComponent()) == name) return other;
    return std::nullopt;
}

// The external entries of an item: each URL with its companion, a sub file beside its idx file left out.
std::vector<std::pair<platform::URL, std::optional<platform::URL>>> externalEntries(const MediaItem& item) {
    std::vector<std::pair<platform::URL, std::optional<platform::URL>>> result;
    const auto urls = item.externalURLs();
    for (const auto& url : urls) {
        const std::string extension = lowered(url.pathExtension());
        // The idx entry names its sub file, so listing the sub as well would show the pair twice.
        // A sub without an idx stays as an entry. The whole list is searched, so the order of the
        // two does not matter.
        if (extension == "sub" && companionURL(url, "idx", urls)) continue;
        result.emplace_back(url, extension == "idx" ? companionURL(url, "sub", urls) : std::nullopt);
    }
    return result;
}

}  // namespace

void appendURLLine(const platform::URL& url, const std::optional<platform::URL>& companion,
                   const Attributes& attributes, const MediaItem& item, AttributedString& target) {
    // Being first is decided by comparing addresses, not by position, so an external entry with
    // the same address as the item's first file would get the icon too.
    const bool first = !item.resources.empty() && url == item.resources.front().url;
    if (first) {
        target.append(attachment(fileIcon(url)));
    } else {
        target.append(imageAttachment("empty", std::nullopt));
    }
    std::string name;
    if (url.isFileURL() || url.scheme() == "tavren-internal") {
        name = url.lastPathComponent();
        if (companion) name += "+" + companion->pathExtension();
    } else {
        name = displayPath(url);
    }
    target.append(plain(" " + name, attributes));
}

// The caller chooses between two forms: the list of external files on lines of their own, or one
// line followed by an icon for each kind present.
AttributedString makeMediaItemTitle(bool showsExternalURLs, const std::optional<TextStyleTable>& styles,
                                    const MediaItem& item) {
    AttributedString result;
    const Attributes normal = attributesOf(styles, TextStyleKey::normal);
    const Attributes statics = attributesOf(styles, TextStyleKey::static_);
    // Must come before the first file is read, since front() on an empty list is undefined.
    if (item.resources.empty()) return plain(nonEmptyTitle(""), normal);
    appendURLLine(item.resources.front().url, std::nullopt, normal, item, result);
    if (showsExternalURLs) {
        for (const auto& [url, companion] : externalEntries(item)) {
            // The line break goes before each entry, so the title never ends in an empty line.
            result.append(plain("\n", statics));
            appendURLLine(url, companion, statics, item, result);
        }
        return result;
    }
    bool audio = false, subtitle = false;
    for (const auto& url : item.externalURLs()) {
        std::error_code error;
        // Folders are passed over, because a folder's name says nothing about the kind of file.
        // The error argument keeps a missing or unreadable path from throwing; it then counts as
        // no folder and is judged by its name.
        if (url.isFileURL() && std::filesystem::is_directory(url.path(), error)) continue;
        const auto type = mediaType(url);
        const std::string extension = lowered(url.pathExtension());
        // Archives hold subtitle files.
        const bool archive = extension == "rar" || extension == "zip" || extension == "7z" || extension == "gz";
        if (type == MediaType::audio) audio = true;
        if (type == MediaType::subtitle || archive) subtitle = true;
    }
    const auto tint = colorOf(styles, TextStyleKey::normal);
    // One icon stands for the kind, however many files of it there are.
    if (audio) {
        result.append(plain(" ", normal));
        result.append(imageAttachment("audio_Template", tint));
    }
    if (subtitle) {
        result.append(plain(" ", normal));
        result.append(imageAttachment("subtitle_Template", tint));
    }
    return result;
}

// Counts the same entries that makeMediaItemTitle lists, so number and lines agree.
int64_t externalFileKinds(const MediaItem& item) { return int64_t(externalEntries(item).size()); }

// Keeps something playing: a subtitle or cover picture may go at any time, a video track only
// while another real video track is enabled, and an audio track while another audio or real video
// track is. With one video and one audio track enabled, the answer is true for the audio and false
// for the video.
bool isExternalTrack(const Media& media, const Track& track) {
    if (!track.isEnabled()) return false;
    const MediaType type = track.impl()->mediaType();
    if (type == MediaType::subtitle) return true;
    auto resources = media.resources();
    // Searches the tracks of all the media's resources, leaving out the track itself by address,
    // and answers false when there are none.
    auto anyOther = [&](auto&& test) {
        if (!resources) return false;
        for (const auto& resource : *resources)
            for (const auto& other : resource.tracks)
                if (other && other.get() != &track && test(*other)) return true;
        return false;
    };
    if (type == MediaType::video) {
        if (track.impl()->isAttachedPicture()) return true;
        return anyOther([](const Track& t) {
            return t.impl()->mediaType() == MediaType::video && !t.impl()->isAttachedPicture() && t.isEnabled();
        });
    }
    return anyOther([](const Track& t) {
        const auto kind = t.impl()->mediaType();
        return t.isEnabled() && ((kind == MediaType::video && !t.impl()->isAttachedPicture()) || kind == MediaType::audio);
    });
}

std::string volumeValueText(float volume) {
    if (!std::isfinite(volume)) return {};
    const float sign = volume > 0 ? 1.0f : (volume < 0 ? -1.0f : 0.0f);
    // Rounds to the nearest tenth, away from zero on halves; the sign makes negative values round
    // the same way. 0.7 gives 0.7 and prints with one decimal, while 0.75 gives 0.8, differs, and
    // prints as "0.75".
    const float tenths = std::trunc((volume + 0.05f * sign) * 10.0f) / 10.0f;
    return printed(volume == tenths ? "%.1f" : "%.02f", volume);
}

std::string delayValueText(double seconds) {
    if (std::isnan(seconds)) return {};
    return printed("%.2f", seconds);
}

// Fills a temporary format with just these two fields, so that the labels come from the same rule
// as those of full formats.
std::string qualityTitle(const std::optional<std::string>& description, const std::optional<platform::Size>& size) {
    RemoteWebMediaFormat format;
    format.desc = description;
    format.size = size;
    return format.qualityTitle();
}

std::optional<std::string> fileSizeText(double bytes) {
    // Zero is refused along with negative counts, so an unknown or empty size shows no text
    // instead of "0.0 MB".
    if (!std::isfinite(bytes) || bytes <= 0) return std::nullopt;
    // Decimal units, by thousands and not by 1024: 734,000,000 bytes read "734.0 MB" and
    // 1,000,000,000 read "1.00 GB".
    const double megabytes = bytes / 1000.0 / 1000.0;
    return megabytes < 1000 ? printed("%.1f MB", megabytes) : printed("%.2f GB", megabytes / 1000.0);
}

std::string equalizerDisplayName(const std::string& name) {
    return name.empty() ? localized("mkT-Jq-BKk.title", "MainMenu") : name;
}

}  // namespace tavren
