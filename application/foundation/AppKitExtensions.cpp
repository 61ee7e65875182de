#include "application/foundation/AppKitExtensions.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "application/foundation/Localization.h"
#include "application/foundation/LocalizedTitles.h"
#include "application/foundation/Settings.h"
#include "application/values/BackEndError.h"
#include "application/values/MediaValues.h"
#include "platform/appkit/Animation.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Controllers.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/Panels.h"
#include "platform/appkit/ImageRegistry.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/TextLayout.h"

namespace tavren {

using namespace platform;

// ---- Constants

int floatingWindowLevel() { return WindowLevel::floating; }
int normalWindowLevel() { return WindowLevel::normal; }
int desktopWindowLevel() { return WindowLevel::desktop; }
const std::string& goLeftImageName() { return ImageName::goLeftTemplate; }
const std::string& goRightImageName() { return ImageName::goRightTemplate; }
const PasteboardType& indexesPasteboardType() {
    static const PasteboardType type = "public.indexes";
    return type;
}
const Color& faintShadeColor() {
    static const Color color = Color::white(0, 0.05);
    return color;
}

// ---- Activity and theme

bool isActive(const View& control) {
    if (!Application::shared()->isActive()) return false;
    auto w = control.window();
    return w && w->isKeyWindow() && !w->attachedSheet();
}

Theme appearanceTheme(const View& view) {
    auto appearance = view.appearance();
    if (!appearance) return currentTheme(*UserDefaults::standard());
    return (appearance->name() == Appearance::vibrantDark || appearance->name() == Appearance::darkAqua) ? Theme::dark
                                                                                                          : Theme::light;
}

// ---- Fading

void fadeIn(View& view, double duration) {
    if (!view.isHidden()) return;
    view.setAlphaValue(0);
    view.setHidden(false);
    auto weak = view.weakAs<View>();
    AnimationContext::runAnimationGroup([&](AnimationContext& context) {
        context.setDuration(duration);
        if (auto v = weak.lock()) v->animator().setAlphaValue(1);
    });
}

void fadeOut(View& view, double duration) {
    if (view.isHidden()) return;
    auto weak = view.weakAs<View>();
    AnimationContext::runAnimationGroup(
        [&](AnimationContext& context) {
            context.setDuration(duration);
            if (auto v = weak.lock()) v->animator().setAlphaValue(0);
        },
        [weak] {
            if (auto v = weak.lock()) v->setHidden(true);
        });
}

// ---- Menus

namespace {
void validateRecursively(Document& document, Window& window, Menu& menu) {
    for (auto& item : menu.items()) {
        if (!item->isSeparatorItem()) {
            // An item without an action only tells something (a size, a heading): nothing answers it, so it shows
            // disabled, unless it opens a submenu, which keeps the enabling its builder gave it.
            const bool enabled = item->action().empty()
                                     ? item->hasSubmenu() && item->isEnabled()
                                     : document.validateUserInterfaceItem(*item) && window.validateUserInterfaceItem(*item);
            item->setEnabled(enabled);
        }
        if (item->submenu()) validateRecursively(document, window, *item->submenu());
    }
}
}  // namespace

void validateItems(Window& playerWindow, Menu& menu) {
    auto document = playerWindow.document();
    if (!document) return;
    validateRecursively(*document, playerWindow, menu);
}

MenuItemPtr itemWithKeyEquivalent(const std::string& key, uint64_t modifierMask, const Menu& menu) {
    for (auto& item : menu.items()) {
        if (item->isSeparatorItem()) continue;
        if (item->keyEquivalent() == key && item->keyEquivalentModifierMask() == modifierMask) return item;
        if (item->submenu())
            if (auto found = itemWithKeyEquivalent(key, modifierMask, *item->submenu())) return found;
    }
    return nullptr;
}

std::string shortcutKey(const MenuItem& item) { return item.action() + std::to_string(item.tag()); }

namespace {
constexpr const char* kSubmenuAction = "submenuAction:";

template <typename F>
void walkActionItems(const Menu& menu, F&& visit) {
    for (auto& item : menu.items()) {
        if (item->isSeparatorItem()) continue;
        if (item->action().empty() || item->action() == kSubmenuAction) {
            if (item->submenu()) walkActionItems(*item->submenu(), visit);
            continue;
        }
        visit(*item);
    }
}

std::weak_ptr<MenuItem>& spaceItemStorage() {
    static std::weak_ptr<MenuItem> item;
    return item;
}
}  // namespace

void collectShortcuts(ShortcutTable& table, const Menu& menu) {
    walkActionItems(menu, [&](MenuItem& item) {
        table[shortcutKey(item)] =
            Shortcut(item.keyEquivalentModifierMask() & Shortcut::modifierMask, Shortcut::Event::key(item.keyEquivalent()));
    });
}

void applyShortcuts(const ShortcutTable& table, Menu& menu) {
    walkActionItems(menu, [&](MenuItem& item) {
        auto it = table.find(shortcutKey(item));
        if (it != table.end()) {
            item.setKeyEquivalentModifierMask(it->second.modifierFlags);
            item.setKeyEquivalent(it->second.event.kind == Shortcut::Event::Kind::keyEquivalent
                                      ? it->second.event.keyEquivalent
                                      : std::string());
        } else {
            item.setKeyEquivalent("");
            // An alternate without a binding of its own keeps the modifiers that tell it from the item it stands in
            // for: with none, it would show in the item's place with no key held.
            if (!item.isAlternate()) item.setKeyEquivalentModifierMask(0);
        }
        if (item.keyEquivalent() == " ") setSpaceKeyMenuItem(std::static_pointer_cast<MenuItem>(item.shared_from_this()));
    });
}

std::shared_ptr<MenuItem> spaceKeyMenuItem() { return spaceItemStorage().lock(); }

void setSpaceKeyMenuItem(const std::shared_ptr<MenuItem>& item) { spaceItemStorage() = item; }

void popUp(Menu& menu, const std::shared_ptr<View>& view, bool pullsDown, Rect frame) {
    auto window = view ? view->window() : nullptr;
    auto* marker = dynamic_cast<PopUpMenuVisibility*>(window.get());
    if (marker) marker->setPopupMenuVisible(true);
    if (pullsDown) menu.insertItem(MenuItem::separator(), 0);
    menu.setAutoenablesItems(false);
    // A pull-down menu hangs below the frame; a pop-up menu opens over it.
    Point location{frame.minX(), view && view->isFlipped() ? frame.maxY() : frame.minY()};
    if (!pullsDown) location.y = view && view->isFlipped() ? frame.minY() : frame.maxY();
    menu.popUpMenuPositioningItem(nullptr, location, view);
    if (marker) marker->setPopupMenuVisible(false);
    Application::shared()->modifierFlagsChanged();
}

// ---- Dragging

namespace {
bool isDirectory(const URL& url) {
    std::error_code ec;
    return std::filesystem::is_directory(url.filePath(), ec);
}
}  // namespace

DraggingItemType draggedKinds(const DraggingInfo& info) {
    DraggingItemType kinds;
    info.enumerateItems([&](const std::optional<std::string>& text, const PasteboardItemPtr& item) {
        if (text) {
            auto url = URL::make(*text);
            if (!url) return;
            if (!url->isFileURL()) {
                kinds.rawValue |= DraggingItemType::remoteURL;
            } else if (isDirectory(*url)) {
                kinds.rawValue |= DraggingItemType::folder;
            } else {
                std::string ext = url->pathExtension();
                std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
                if (auto type = mediaTypeForExtension(ext)) {
                    switch (*type) {
                    case MediaType::video: kinds.rawValue |= DraggingItemType::video; break;
                    case MediaType::audio: kinds.rawValue |= DraggingItemType::audio; break;
                    case MediaType::subtitle: kinds.rawValue |= DraggingItemType::subtitle; break;
                    }
                }
            }
        }
        if (item && item->hasType(indexesPasteboardType())) kinds.rawValue |= DraggingItemType::rows;
    });
    return kinds;
}

std::vector<std::string> draggedURLs(const DraggingInfo& info) {
    std::vector<std::string> urls;
    info.enumerateItems([&](const std::optional<std::string>& url, const PasteboardItemPtr&) {
        if (url) urls.push_back(*url);
    });
    return urls;
}

std::optional<IndexSet> draggedRowIndexes(const DraggingInfo& info) {
    std::optional<IndexSet> result;
    info.enumerateItems([&](const std::optional<std::string>&, const PasteboardItemPtr& item) {
        if (!item) return;
        if (auto data = item->data(indexesPasteboardType())) result = unarchiveIndexSet(*data);
    });
    return result;
}

namespace {
void putVarint(Data& out, uint64_t v) {
    do {
        uint8_t byte = v & 0x7F;
        v >>= 7;
        if (v) byte |= 0x80;
        out.push_back(byte);
    } while (v);
}

std::optional<uint64_t> getVarint(const Data& in, size_t& pos) {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (pos >= in.size()) return std::nullopt;
        uint8_t byte = in[pos++];
        v |= uint64_t(byte & 0x7F) << shift;
        if (!(byte & 0x80)) return v;
    }
    return std::nullopt;
}

constexpr int64_t kMaxIndex = int64_t(1) << 40;
}  // namespace

Data archiveIndexSet(const IndexSet& indexes) {
    auto ranges = indexes.ranges();
    PlistDictionary object;
    object["$class"] = PlistUID{2};
    object["NSRangeCount"] = static_cast<int64_t>(ranges.size());
    if (ranges.size() == 1) {
        object["NSLocation"] = static_cast<int64_t>(ranges[0].first);
        object["NSLength"] = static_cast<int64_t>(ranges[0].second);
    } else if (ranges.size() > 1) {
        Data packed;
        for (auto& r : ranges) {
            putVarint(packed, static_cast<uint64_t>(r.first));
            putVarint(packed, static_cast<uint64_t>(r.second));
        }
        object["NSRangeData"] = PlistValue(packed);
    }
    PlistDictionary classInfo;
    classInfo["$classname"] = "NSIndexSet";
    classInfo["$classes"] = PlistArray{"NSIndexSet", "NSObject"};
    PlistDictionary top;
    top["root"] = PlistUID{1};
    PlistDictionary archive;
    archive["$archiver"] = "NSKeyedArchiver";
    archive["$version"] = int64_t(100000);
    archive["$top"] = top;
    archive["$objects"] = PlistArray{"$null", object, classInfo};
    return PropertyListSerialization::write(archive);
}

std::optional<IndexSet> unarchiveIndexSet(const Data& data) {
    try {
        PlistValue archive = PropertyListSerialization::read(data);
        auto* archiver = archive.find("$archiver");
        if (!archiver || !archiver->asString() || *archiver->asString() != "NSKeyedArchiver") return std::nullopt;
        auto* objects = archive.find("$objects") ? archive.find("$objects")->asArray() : nullptr;
        auto* top = archive.find("$top");
        auto* root = top ? top->find("root") : nullptr;
        if (!objects || !root || !root->asUID()) return std::nullopt;
        auto object = [&](PlistUID uid) -> const PlistValue* {
            return uid.value < objects->size() ? &(*objects)[uid.value] : nullptr;
        };
        const PlistValue* set = object(*root->asUID());
        if (!set || !set->asDictionary()) return std::nullopt;
        auto* cls = set->find("$class");
        const PlistValue* classInfo = cls && cls->asUID() ? object(*cls->asUID()) : nullptr;
        auto* name = classInfo ? classInfo->find("$classname") : nullptr;
        // Secure decoding: index sets only.
        if (!name || !name->asString() || (*name->asString() != "NSIndexSet" && *name->asString() != "NSMutableIndexSet"))
            return std::nullopt;
        auto* countValue = set->find("NSRangeCount");
        auto count = countValue ? countValue->numberAsInteger() : std::optional<int64_t>(0);
        if (!count || *count < 0) return std::nullopt;
        IndexSet result;
        if (*count == 0) return result;
        if (*count == 1) {
            auto* loc = set->find("NSLocation");
            auto* len = set->find("NSLength");
            if (!loc || !len) return std::nullopt;
            int64_t l = loc->numberAsInteger().value_or(-1);
            int64_t n = len->numberAsInteger().value_or(-1);
            if (l < 0 || n < 0 || l > kMaxIndex || n > kMaxIndex) return std::nullopt;
            result.insertRange(static_cast<long>(l), static_cast<long>(n));
            return result;
        }
        auto* packed = set->find("NSRangeData");
        const Data* bytes = packed ? packed->asData() : nullptr;
        if (!bytes) return std::nullopt;
        size_t pos = 0;
        for (int64_t i = 0; i < *count; ++i) {
            auto l = getVarint(*bytes, pos);
            auto n = getVarint(*bytes, pos);
            if (!l || !n || *l > uint64_t(kMaxIndex) || *n > uint64_t(kMaxIndex)) return std::nullopt;
            result.insertRange(static_cast<long>(*l), static_cast<long>(*n));
        }
        return result;
    } catch (const PropertyListError&) {
        return std::nullopt;
    }
}

// ---- Images

std::optional<Image> makeImage(const std::string& name, const std::string& suffix) {
    auto found = ImageRegistry::named(name + suffix);
    if (!found) found = ImageRegistry::named(name + "_10" + suffix);
    if (!found) return std::nullopt;
    return *found;
}

bool drawTinted(const Image& image, const std::optional<Color>& tint, const std::optional<Shadow>& shadow, Rect rect) {
    GraphicsContext* context = currentGraphicsContext();
    if (!context) return true;
    if (tint && image.isValid()) {
        // With a shadow the picture itself is drawn first, casting it; the tint then fills the picture's shape (its
        // own shadow would fall outside that shape and is clipped away).
        if (shadow) {
            context->setShadow(shadow);
            context->drawImage(image, rect);
        }
        context->saveGState();
        context->setShadow(std::nullopt);
        context->drawImage(image, rect, 1, tint);
        context->restoreGState();
        return true;
    }
    if (shadow) context->setShadow(shadow);
    context->drawImage(image, rect);
    return true;
}

void setTintedImage(Button& button, const std::string& name, const std::optional<Color>& tint) {
    auto image = ImageRegistry::named(name);
    if (!image) {
        button.setImage(Image());
        return;
    }
    if (!tint) {
        button.setImage(image->withTemplate(true));
        return;
    }
    Image picture = image->withTemplate(false);
    Color color = *tint;
    Size size = picture.size();
    button.setImage(Image::drawn(size, false, [picture, color, size](GraphicsContext& context, const Rect&) {
        CurrentGraphicsContext current(context);
        drawTinted(picture, color, std::nullopt, {0, 0, size.width, size.height});
    }));
}

// ---- Text drawing

namespace {
void drawAttributed(GraphicsContext& context, const AttributedString& text, Rect rect, bool atPoint, Point point) {
    const AffineTransform& m = context.ctm();
    bool up = (m.a * m.d - m.b * m.c >= 0) != context.isFlipped();
    Rect r = rect;
    if (!up) {
        context.saveGState();
        context.translate(0, rect.minY() + rect.maxY());
        context.scale(1, -1);
        if (atPoint) point.y = rect.minY() + rect.maxY() - point.y - measureText(text).height;
    }
    if (atPoint) {
        auto line = TextFrame::makeLine(text);
        double ascent = line.lines().empty() ? 0 : line.lines().front().ascent;
        double height = measureText(text).height;
        platform::drawText(context, text, {point.x, point.y + height - ascent});
    } else {
        TextFrame::make(text, r).draw(context);
    }
    if (!up) context.restoreGState();
}
}  // namespace

void drawText(const std::string& string, Rect rect, const Attributes& attributes, double alpha) {
    if (string.empty()) return;
    GraphicsContext* context = currentGraphicsContext();
    if (!context) return;
    AttributedString text = AttributedString::fromUtf8(string, attributes);
    TextRange all = text.fullRange();
    std::optional<Shadow> shadow;
    if (auto it = attributes.find(TextAttribute::shadow); it != attributes.end())
        if (auto s = it->second.get<Shadow>()) shadow = *s;
    bool stroked = false;
    if (auto it = attributes.find(TextAttribute::strokeWidth); it != attributes.end())
        stroked = it->second.asDouble().value_or(0) != 0;

    if (alpha < 1) {
        if (auto it = attributes.find(TextAttribute::foregroundColor); it != attributes.end())
            if (auto c = it->second.get<Color>()) text.addAttribute(TextAttribute::foregroundColor, c->withAlpha(alpha), all);
        if (auto it = attributes.find(TextAttribute::strokeColor); it != attributes.end())
            if (auto c = it->second.get<Color>()) text.addAttribute(TextAttribute::strokeColor, c->withAlpha(alpha), all);
        if (shadow) shadow->color = shadow->effectiveColor().withAlpha(alpha);
    }

    int repeat = 1;
    if (shadow) {
        text.removeAttribute(TextAttribute::shadow, all);
        context->setShadow(shadow);
        if (auto it = attributes.find(shadowDepthAttribute); it != attributes.end()) {
            const AttributeValue& v = it->second;
            if (auto i = v.get<int>()) repeat = *i;
            else if (auto l = v.get<long>()) repeat = static_cast<int>(*l);
            else if (auto ll = v.get<int64_t>()) repeat = static_cast<int>(*ll);
        }
        repeat = std::clamp(repeat, 0, 64);
    }

    // Aligned text is placed at a point: centred vertically, and horizontally by the alignment.
    bool atPoint = false;
    Point point;
    if (auto it = attributes.find(TextAttribute::paragraphStyle); it != attributes.end())
        if (auto p = it->second.get<ParagraphStyle>(); p && p->alignment != TextAlignment::natural) {
            atPoint = true;
            Size size = measureText(text);
            point.y = rect.minY() + std::round((rect.height() - size.height) / 2);
            if (p->alignment == TextAlignment::center) point.x = rect.minX() + std::round((rect.width() - size.width) / 2);
            else if (p->alignment == TextAlignment::right) point.x = rect.maxX() - size.width;
            else point.x = rect.minX();
        }
    for (int i = 0; i < repeat; ++i) drawAttributed(*context, text, rect, atPoint, point);
    if (stroked) {
        text.addAttribute(TextAttribute::strokeWidth, -0.01, all);
        text.removeAttribute(TextAttribute::shadow, all);
        if (shadow) context->setShadow(Shadow{{0, 0}, 0, Color::clear()});
        drawAttributed(*context, text, rect, atPoint, point);
    }
}

// ---- Layout and tables

void setWidthConstraint(View& view, double width, bool animated) {
    view.setHidden(width == 0);
    for (auto& c : view.constraints()) {
        if (c->identifier() != "width") continue;
        if (animated) c->animator().setConstant(width);
        else c->setConstant(width);
        return;
    }
}

void reloadDataKeepingSelection(TableView& table) {
    IndexSet selected = table.selectedRowIndexes();
    table.reloadData();
    if (selected.empty()) return;
    table.selectRowIndexes(selected, true);
    table.scrollRowToVisible(*selected.first());
}

std::vector<std::string> contentTypes(const std::vector<std::string>& extensions) {
    // The system's identifiers of the familiar types; every other extension of the media table gets a type of its
    // own under the application's domain, by kind.
    static const std::map<std::string, std::string, std::less<>> known = {
        {"mp4", "public.mpeg-4"},        {"m4v", "com.apple.m4v-video"},   {"mov", "com.apple.quicktime-movie"},
        {"mkv", "org.matroska.mkv"},     {"webm", "org.webmproject.webm"}, {"avi", "public.avi"},
        {"mpg", "public.mpeg"},          {"mpeg", "public.mpeg"},          {"ts", "public.mpeg-2-transport-stream"},
        {"m2ts", "public.avchd-mpeg-2-transport-stream"},                  {"mp3", "public.mp3"},
        {"m4a", "com.apple.m4a-audio"},  {"aac", "public.aac-audio"},      {"flac", "org.xiph.flac"},
        {"wav", "com.microsoft.waveform-audio"},                           {"ogg", "org.xiph.ogg"},
        {"opus", "org.xiph.opus"},       {"srt", "public.subrip-text"},    {"vtt", "org.w3.webvtt"},
        {"ass", "public.ass-subtitle"},  {"ssa", "public.ssa-subtitle"},   {"txt", "public.plain-text"},
        {"plist", "com.apple.property-list"},                              {"png", "public.png"},
        {"jpg", "public.jpeg"},          {"jpeg", "public.jpeg"},          {"tiff", "public.tiff"},
        {"zip", "public.zip-archive"},   {"rar", "com.rarlab.rar-archive"}, {"7z", "org.7-zip.7-zip-archive"},
        {"gz", "org.gnu.gnu-zip-archive"},
    };
    std::vector<std::string> types;
    for (auto& ext : extensions) {
        std::string lower = ext;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (auto it = known.find(lower); it != known.end()) {
            types.push_back(it->second);
        } else if (auto kind = mediaTypeForExtension(lower)) {
            const char* domain = *kind == MediaType::video ? "video" : *kind == MediaType::audio ? "audio" : "subtitle";
            types.push_back(std::string("org.tavren.") + domain + "." + lower);
        }
    }
    return types;
}

ErrorAlertTexts errorAlertTexts(const std::exception_ptr& error) {
    static const std::string unknown = "The operation couldn’t be completed.";
    if (!error) return {unknown, std::nullopt};
    try {
        std::rethrow_exception(error);
    } catch (const OmbrelError& e) {
        return {title(e), std::nullopt};
    } catch (const BackEndError&) {
        // A back end's own words are for the log: the user reads the media layer's sentence.
        return {title(OmbrelError(OmbrelError::mediaInitFailed)), std::nullopt};
    } catch (const RecoverableError& e) {
        std::optional<std::string> information;
        if (!e.recoverySuggestion().empty()) information = e.recoverySuggestion();
        return {e.what(), information};
    } catch (const std::exception& e) {
        return {e.what(), std::nullopt};
    } catch (...) {
        return {unknown, std::nullopt};
    }
}

void showAlert(const std::string& message, const std::optional<std::string>& information,
               const std::shared_ptr<platform::Window>& window, std::function<void()> completion) {
    auto alert = std::make_shared<platform::Alert>();
    alert->messageText = message;
    alert->informativeText = information.value_or(std::string());
    alert->addButton(localized("Button > OK"));
    if (!window) {
        alert->runModal();
        if (completion) completion();
        return;
    }
    if (!window->isVisible())
        if (auto controller = window->windowController()) controller->showWindow(nullptr);
    alert->beginSheetModal(window, [completion = std::move(completion)](long) {
        if (completion) completion();
    });
}

void showErrorAlert(const std::exception_ptr& error, const std::shared_ptr<platform::Window>& window,
                    std::function<void()> completion) {
    const auto texts = errorAlertTexts(error);
    showAlert(texts.message, texts.information, window, std::move(completion));
}

std::optional<long> senderTag(platform::Object* sender) {
    if (auto item = dynamic_cast<platform::UserInterfaceItem*>(sender)) return item->tag();
    if (auto view = dynamic_cast<platform::View*>(sender)) return view->tag();
    return std::nullopt;
}

std::string voiceDisplayName(const std::string& voiceIdentifier, const std::map<std::string, std::string>& attributes) {
    auto it = attributes.find("VoiceName");
    if (it == attributes.end() || it->second.empty()) return voiceIdentifier;
    return it->second;
}

}  // namespace tavren
