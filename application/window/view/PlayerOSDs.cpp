/*
 * Draws the texts laid over the player (a status message with its extra lines, and a clock with
 * the playing time) and a grey background with the application icon. UserOSD is the common part:
 * once it has an owner with a size, a new text, style or scale makes a new image, and layout()
 * places it by its alignment box within the margins. The message class owns a UserOSD and the time
 * class is one; both build attributed text from stored settings and their own state.
 * BackgroundLayer stands apart and shares one pair of greys among its instances.
 */
#include "application/window/view/PlayerOSDs.h"

#include <clocale>
#include <cmath>
#include <ctime>
#include <langinfo.h>
#include <mutex>

#include "application/document/Document.h"
#include "application/foundation/Settings.h"
#include "application/foundation/SubtitleText.h"
#include "application/subtitles/model/Subtitle.h"
#include "application/subtitles/model/SubtitleTrack.h"
#include "platform/appkit/ImageRegistry.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/GraphicsContext.h"

namespace tavren {

using namespace platform;
using defaults::Key;

namespace {

std::shared_ptr<UserDefaults> osdStore() { return UserDefaults::standard(); }
bool osdFlag(Key key) { return osdStore()->boolValue(defaults::storedName(key)); }

Color osdColor(const SubtitleStyle& style) { return style.textColor2.value_or(style.textColor); }

// The empty track the overlays' text is drawn for (its encoding and size are not used by plain text).
const SubtitleTrack& emptyTrack() {
    static const std::shared_ptr<SubtitleTrack> track = SubtitleTrack::make();
    return *track;
}

}  // namespace

// ---- UserOSD -------------------------------------------------------------------------------------------------------

UserOSD::UserOSD() : textLayer_(Layer::make()) {
    textLayer_->setName("userOSD");
    textLayer_->setHidden(true);
}

// Only the layer is taken down here: detach() needs shared_from_this(), which can no longer be
// used once the destructor runs.
UserOSD::~UserOSD() { textLayer_->removeFromSuperlayer(); }

// This object must already be held by a shared_ptr. The owner is set before the render at the end,
// because setNeedsRender() draws nothing without one.
void UserOSD::attach(const std::shared_ptr<PlayerLayer>& layer) {
    if (!layer) return;
    owner_ = layer;
    layer->user()->addOSD(shared_from_this());
    layer->user()->container()->addSublayer(textLayer_);
    contentsScale_ = layer->layer()->contentsScale();
    setNeedsRender(true);
}

void UserOSD::detach() {
    if (auto owner = owner_.lock()) owner->user()->removeOSD(shared_from_this());
    owner_.reset();
    textLayer_->removeFromSuperlayer();
}

void UserOSD::setAttributedString(std::optional<AttributedString> text) {
    text_ = std::move(text);
    setNeedsRender(false);
}

void UserOSD::setStyle(const SubtitleStyle& style) {
    style_ = style;
    setNeedsRender(false);
}

void UserOSD::setLocation(SubtitleOSDLocation location) {
    location_ = location;
    setNeedsRender(true);
}

void UserOSD::setContentsScale(double scale) {
    if (scale <= 0 || scale == contentsScale_) return;
    contentsScale_ = scale;
    setNeedsRender(false);
}

void UserOSD::render(double) { setNeedsRender(false); }

// Renders at once in spite of its name. Empty or unset text hides the layer even without an owner,
// and the owner is told only if the layer had been visible. With no owner, during a live resize
// that draws no overlays, or with an empty screen size, it returns early and leaves the previous
// image and its frame as they were.
void UserOSD::setNeedsRender(bool) {
    auto owner = owner_.lock();
    if (!text_ || text_->empty()) {
        const bool shown = !textLayer_->isHidden();
        textLayer_->setHidden(true);
        textLayer_->setContents(nullptr);
        if (owner && shown) owner->overlaysDidChange();
        return;
    }
    if (!owner) return;
    if (!owner->drawsOSDsInLiveResize()) return;
    Size screen = owner->layer()->bounds().size;
    if (screen.width <= 0 || screen.height <= 0) return;
    ++renderCount_;
    // Noted before layout() runs: layout() calls back here when the size differs, and this is what
    // ends that exchange.
    renderedFor_ = screen;
    // The margins are percentages of the screen with marginMin as the floor: 1 percent of 1920 by
    // 1080 is 19.2 by 10.8. layout() must use the same sum, since the shot is made for these
    // margins.
    Size m{std::max(marginMin.width, screen.width * margin.width / 100),
           std::max(marginMin.height, screen.height * margin.height / 100)};
    SubtitleString content(*text_);
    SubtitleStyle style = keepsLengthsVisible ? style_.visibleAt(screen.width, contentsScale_) : style_;
    shot_ = content.makeShot(style, emptyTrack(), screen, screen, m);
    Transaction::begin();
    Transaction::setDisableActions(true);
    textLayer_->setContentsScale(contentsScale_);
    textLayer_->setContentsImage(shot_->image);
    textLayer_->setHidden(false);
    Transaction::commit();
    double edge = -1;
    // Comes after the layer is unhidden, since layout() skips a hidden one.
    layout(edge);
    owner->overlaysDidChange();
}

void UserOSD::layout(double&) {
    auto owner = owner_.lock();
    if (!owner || !shot_ || textLayer_->isHidden()) return;
    Size screen = owner->layer()->bounds().size;
    // The image was made for another screen size, so it is rendered anew, and that render does the
    // placing through a nested call.
    if (screen != renderedFor_) {
        setNeedsRender(true);
        return;
    }
    Size m{std::max(marginMin.width, screen.width * margin.width / 100),
           std::max(marginMin.height, screen.height * margin.height / 100)};
    Size imageSize = shot_->image.size();
    Rect align = shot_->alignmentRect;
    double x;
    // The alignment box sits inside the image, so its own offset is taken off: with a margin of
    // 19.2 and a box starting at 4, x is 15.2 and rounds to 15. The video positions use the screen
    // edges too.
    switch (location_.horizontal) {
        case SubtitleOSDLocation::Horizontal::screenLeft:
        case SubtitleOSDLocation::Horizontal::videoLeft: x = m.width - align.minX(); break;
        case SubtitleOSDLocation::Horizontal::screenRight:
        case SubtitleOSDLocation::Horizontal::videoRight: x = screen.width - m.width - align.maxX(); break;
        default: x = (screen.width - align.width()) / 2 - align.minX(); break;
    }
    double y;
    switch (location_.vertical) {
        case SubtitleOSDLocation::Vertical::screenTop:
        case SubtitleOSDLocation::Vertical::upperLetterBox:
        case SubtitleOSDLocation::Vertical::videoTop: y = screen.height - m.height - align.maxY(); break;
        case SubtitleOSDLocation::Vertical::videoCenter: y = (screen.height - align.height()) / 2 - align.minY(); break;
        default: y = m.height - align.minY(); break;
    }
    Transaction::begin();
    Transaction::setDisableActions(true);
    textLayer_->setFrame({std::round(x), std::round(y), imageSize.width, imageSize.height});
    Transaction::commit();
}

// Gives the text's box without the surrounding image, in the coordinates of the layer that holds
// textLayer_; empty while hidden.
Rect UserOSD::textFrame() const {
    if (textLayer_->isHidden() || !shot_) return {};
    Rect f = textLayer_->frame();
    return {f.minX() + shot_->alignmentRect.minX(), f.minY() + shot_->alignmentRect.minY(),
            shot_->alignmentRect.width(), shot_->alignmentRect.height()};
}

// ---- PlayerMessageOSD ----------------------------------------------------------------------------------------------

PlayerMessageOSD::PlayerMessageOSD() : overlay_(std::make_shared<UserOSD>()) {
    overlay_->setStyle(defaults::subtitleStyle(*osdStore(), Key::statusMessageStyle));
    overlay_->setLocation({SubtitleOSDLocation::Horizontal::screenLeft, SubtitleOSDLocation::Vertical::screenTop});
    overlay_->margin = {1, 1};
    // The document writes the fields and asks for the text again; the text is rebuilt from them here.
    onChange = [this](const MessageOSD&) { rebuild(); };
}

// Replaces the whole message state: the URL entries go with the old lines, and the report goes
// because rebuild() would show it before the message. An empty message, or messages switched off
// in the settings, clears instead.
void PlayerMessageOSD::setMessage(const std::string& newMessage, const std::string& newInfo, bool digit,
                                  const std::vector<std::string>& newSubmessages, bool autoHides) {
    hidePerformer.setStartingDate(std::nullopt);
    if (osdFlag(Key::showsStatusMessage) && !newMessage.empty()) {
        message = newMessage;
        info = newInfo;
        isDigitInfo = digit;
        submessages = newSubmessages;
        urls.clear();
        urlEntries_.clear();
        report.clear();
        updateContents();
        if (autoHides) {
            double interval = osdStore()->doubleValue(defaults::storedName(Key::autohideMessageInterval));
            std::weak_ptr<UserOSD> alive = overlay_;
            // The task checks the overlay through a weak pointer before it uses this, and does
            // nothing if the overlay is gone.
            hidePerformer.perform(DispatchQueue::main(), interval, [this, alive] {
                if (alive.lock()) clear();
            });
        }
    } else {
        clear();
    }
}

void PlayerMessageOSD::setSubmessage(const std::string& text) {
    if (!osdFlag(Key::showsStatusMessage)) {
        submessages.clear();
        overlay_->setAttributedString(std::nullopt);
        return;
    }
    submessages = text.empty() ? std::vector<std::string>{} : std::vector<std::string>{text};
    updateContents();
}

void PlayerMessageOSD::addSubmessage(const std::string& text) {
    if (!osdFlag(Key::showsStatusMessage)) {
        setSubmessage(text);
        return;
    }
    if (text.empty()) return;
    submessages.push_back(text);
    updateContents();
}

void PlayerMessageOSD::setURLMessage(const std::string& text, const std::string& key) {
    // A key that parses as a URL is matched by its URL below; other keys go to the base class.
    if (auto url = URL::make(key)) setURLMessage(text, *url);
    else MessageOSD::setURLMessage(text, key);
}

// Keeps one text per URL. A new entry adds a line "$n" to submessages, n being its index in
// urlEntries_, so its text can change later without moving the line. Empty text removes the entry,
// and for an unknown URL it adds nothing.
void PlayerMessageOSD::setURLMessage(const std::string& text, const URL& url) {
    if (!osdFlag(Key::showsStatusMessage)) {
        submessages.clear();
        overlay_->setAttributedString(std::nullopt);
        return;
    }
    size_t found = urlEntries_.size();
    for (size_t i = 0; i < urlEntries_.size(); ++i)
        if (urlEntries_[i].first == url) {
            found = i;
            break;
        }
    if (found < urlEntries_.size()) {
        if (!text.empty()) {
            urlEntries_[found].second = text;
        } else {
            // The entry goes with its line; the lines of later entries move down one index with them.
            urlEntries_.erase(urlEntries_.begin() + static_cast<long>(found));
            std::vector<std::string> kept;
            // With $0, $1 and $2 and entry 1 erased, $0 stays, $1 is dropped and $2 becomes $1.
            // Lines that are no placeholder stay as they are.
            for (const auto& line : submessages) {
                auto index = placeholderIndex(line);
                if (!index) {
                    kept.push_back(line);
                } else if (*index < found) {
                    kept.push_back(line);
                } else if (*index > found) {
                    kept.push_back("$" + std::to_string(*index - 1));
                }
            }
            submessages = std::move(kept);
        }
    } else if (!text.empty()) {
        urlEntries_.emplace_back(url, text);
        submessages.push_back("$" + std::to_string(urlEntries_.size() - 1));
    }
    // urls mirrors the entry texts in the same order, because rebuild() looks placeholders up
    // there and takes an empty urls as the sign to drop the entries.
    urls.clear();
    for (const auto& [u, t] : urlEntries_) urls.push_back(t);
    updateContents();
}

// Turns "$12" into 12 and gives nothing for "$", "$1a" or plain text.
std::optional<size_t> PlayerMessageOSD::placeholderIndex(const std::string& line) {
    if (line.size() < 2 || line[0] != '$') return std::nullopt;
    size_t value = 0;
    for (size_t i = 1; i < line.size(); ++i) {
        char c = line[i];
        if (c < '0' || c > '9') return std::nullopt;
        // Checked before the multiplication, so the result stays at or below 1000000009 and cannot
        // overflow even a 32-bit size_t.
        if (value > 100000000) return std::nullopt;
        value = value * 10 + static_cast<size_t>(c - '0');
    }
    return value;
}

AttributedString PlayerMessageOSD::infoAttributedText(const std::string& text, bool isDigit, const SubtitleStyle& style) {
    Attributes attributes{{SubtitleAttributeKey::foregroundColor2, AttributeValue(osdColor(style))}};
    // Digits of equal width keep the info from shifting sideways as its numbers change.
    if (isDigit) attributes[SubtitleAttributeKey::fontName] = AttributeValue(std::string(monospacedDigitFontName));
    return AttributedString::fromUtf8(text, attributes);
}

AttributedString PlayerMessageOSD::attributedText(const std::string& text, const SubtitleStyle& style) {
    return AttributedString::fromUtf8(text, {{SubtitleAttributeKey::foregroundColor2, AttributeValue(osdColor(style))},
                                             {SubtitleAttributeKey::subscript, AttributeValue(true)}});
}

void PlayerMessageOSD::rebuild() {
    // The document empties the plain list when it clears or replaces the message: the entries go with it.
    if (urls.empty()) urlEntries_.clear();
    // The report of the files an add loaded stands in place of the message and its lines.
    if (!report.empty() && osdFlag(Key::showsStatusMessage)) {
        const auto lineEnd = report.find('\n');
        AttributedString text = AttributedString::fromUtf8(report.substr(0, lineEnd));
        if (lineEnd != std::string::npos) text.append(attributedText(report.substr(lineEnd), overlay_->style()));
        overlay_->setAttributedString(text);
        return;
    }
    if (!osdFlag(Key::showsStatusMessage) || message.empty()) {
        if (overlay_->attributedString()) overlay_->setAttributedString(std::nullopt);
        return;
    }
    const SubtitleStyle& style = overlay_->style();
    AttributedString text = AttributedString::fromUtf8(message);
    if (!info.empty()) text.append(infoAttributedText(" " + info, isDigitInfo, style));
    for (const auto& entry : submessages) {
        std::string line = entry;
        if (!entry.empty() && entry[0] == '$') {
            auto index = placeholderIndex(entry);
            // A placeholder that names no entry shows nothing.
            if (!index || *index >= urls.size()) continue;
            line = urls[*index];
        }
        text.append(attributedText("\n" + line, style));
    }
    overlay_->setAttributedString(text);
}

void PlayerMessageOSD::setStyle(const SubtitleStyle& style) {
    if (overlay_->style() == style) return;
    overlay_->setStyle(style);
    // The colours are written into the text's attributes, so a new style needs the text built
    // again and not just drawn again.
    rebuild();
}

std::string PlayerMessageOSD::shownText() const {
    const auto& text = overlay_->attributedString();
    return text ? text->utf8() : std::string();
}

// ---- FullScreenTimeOSD ---------------------------------------------------------------------------------------------

std::shared_ptr<FullScreenTimeOSD> FullScreenTimeOSD::make(const std::shared_ptr<Document>& document) {
    auto osd = std::shared_ptr<FullScreenTimeOSD>(new FullScreenTimeOSD());
    osd->document_ = document;
    osd->timer_ = DispatchTimer::make(DispatchQueue::main());
    std::weak_ptr<FullScreenTimeOSD> weak = osd;
    // The timer belongs to the object, so a strong reference in its handler would keep both alive
    // for good.
    osd->timer_->setEventHandler([weak] {
        if (auto self = weak.lock()) self->updateContents();
    });
    osd->timer_->schedule(DispatchTime::fromNow(1), 1);
    osd->timer_->resume();
    osd->setStyle(defaults::subtitleStyle(*osdStore(), Key::fullScreenTimeStyle));
    osd->setLocation({SubtitleOSDLocation::Horizontal::screenRight, SubtitleOSDLocation::Vertical::screenTop});
    return osd;
}

FullScreenTimeOSD::~FullScreenTimeOSD() { stop(); }

// May be called again after the timer is gone, as happens when updateContents() has stopped it and
// the destructor follows.
void FullScreenTimeOSD::stop() {
    if (timer_) timer_->cancel();
    timer_.reset();
}

std::string FullScreenTimeOSD::clockText() { return clockText(Date::now().timeIntervalSince1970()); }

std::string FullScreenTimeOSD::clockText(double seconds) {
    // Floor, not truncation, so that times before 1970 go to the earlier second: -0.5 becomes -1.
    std::time_t t = static_cast<std::time_t>(std::floor(seconds));
    std::tm local{};
    localtime_r(&t, &local);
    // The locale's short time: a 12-hour clock where the locale's time format has one, else 24 hours.
    static const std::string format = [] {
        // This runs once, at the first call, so a locale set later has no effect on the format.
        const char* localeFormat = nl_langinfo(T_FMT);
        std::string f = localeFormat ? localeFormat : "";
        bool twelve = f.find("%p") != std::string::npos || f.find("%r") != std::string::npos ||
                      f.find("%I") != std::string::npos;
        return twelve ? std::string("%I:%M %p") : std::string("%H:%M");
    }();
    char buffer[64];
    size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &local);
    std::string text(buffer, n);
    // Drops the leading zero of the 12-hour form only: "09:05 AM" becomes "9:05 AM", while "09:05"
    // stays in 24 hours.
    if (text.size() > 1 && text[0] == '0' && format[1] == 'I') text.erase(0, 1);
    return text;
}

void FullScreenTimeOSD::updateContents() {
    auto document = document_.lock();
    if (!document) {
        // The document is gone: nothing runs for it any more.
        stop();
        setAttributedString(std::nullopt);
        return;
    }
    AttributedString text;
    auto player = document->player();
    if (osdFlag(Key::showsPlayerTimeOSD) && player && player->media()) {
        // While AirPlay is live the receiver's time, else the local player's.
        double t = player->impl() ? player->currentTime() : NAN;
        if (auto live = documentHooks().airPlayCurrentTime)
            if (auto remote = live(*document)) t = *remote;
        // Remaining time comes out negative: 90 seconds into 600 gives -510.
        if (osdFlag(Key::showsRemainedTime)) t -= document->mediaDuration();
        text.append(AttributedString::fromUtf8(Time(t).string(document->playTimeStringOptions())));
    }
    if (osdFlag(Key::showsSystemTimeOSD)) {
        std::string clock = clockText();
        if (!text.empty()) clock = "  " + clock;
        text.append(AttributedString::fromUtf8(
            clock, {{SubtitleAttributeKey::foregroundColor2, AttributeValue(osdColor(style()))}}));
    }
    const auto& shown = attributedString();
    // Compares the characters only, so a tick that yields the same text does not render it again.
    if (shown && shown->string() == text.string()) return;
    setAttributedString(text);
}

// ---- BackgroundLayer -----------------------------------------------------------------------------------------------

namespace {
std::mutex gradientMutex;
// Shared by all background layers, guarded by gradientMutex and unset until the first
// applyTheme(). The first value is the grey at the centre, the second the one at the corners.
std::optional<std::pair<double, double>> sharedGradient;
}  // namespace

std::shared_ptr<BackgroundLayer> BackgroundLayer::make(Theme theme) {
    auto layer = std::make_shared<BackgroundLayer>();
    layer->setName("background");
    layer->setNeedsDisplayOnBoundsChange(true);
    layer->applyTheme(theme);
    return layer;
}

void BackgroundLayer::applyTheme(Theme theme) {
    {
        std::lock_guard lock(gradientMutex);
        sharedGradient = theme == Theme::light ? std::pair{0.95, 0.75} : std::pair{0.25, 0.0};
    }
    setNeedsDisplay();
}

std::optional<std::pair<double, double>> BackgroundLayer::gradientGreys() {
    std::lock_guard lock(gradientMutex);
    return sharedGradient;
}

void BackgroundLayer::drawInContext(GraphicsContext& context) {
    auto greys = gradientGreys();
    Rect b = bounds();
    context.saveGState();
    if (greys) {
        // A radial gradient from the centre (start grey) to the farthest corner (end grey), in fine rings.
        Point c{b.midX(), b.midY()};
        double radius = std::hypot(b.width() / 2, b.height() / 2);
        context.setFillColor(Color::white(greys->second));
        context.fillRect(b);
        const int steps = 64;
        // Goes from the largest circle to the smallest, since each covers the middle of the one
        // before. In the light theme ring 0 is 0.75, ring 32 is 0.85 and ring 63 about 0.947.
        for (int i = 0; i < steps; ++i) {
            double f = 1.0 - static_cast<double>(i) / steps;
            double r = radius * f;
            double grey = greys->first + (greys->second - greys->first) * f;
            context.setFillColor(Color::white(grey));
            context.fillEllipse({c.x - r, c.y - r, 2 * r, 2 * r});
        }
    }
    if (auto icon = ImageRegistry::named("AppIcon")) {
        // Set after the rings so that only the icon gets the shadow; restoreGState() takes it off
        // again.
        context.setShadow(Shadow{{0, 0}, 2, Color::black()});
        context.drawImage(*icon, {b.midX() - 64, b.midY() - 64, 128, 128});
    }
    context.restoreGState();
}

std::optional<LayerAction> BackgroundLayer::actionForKey(const std::string& key) const {
    // Moves and resizes take effect at once with no implicit animation; other keys keep the Layer
    // behaviour.
    if (key == "position" || key == "bounds") return LayerAction::nullAction;
    return Layer::actionForKey(key);
}

}  // namespace tavren
