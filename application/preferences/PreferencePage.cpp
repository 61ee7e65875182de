/*
 * Builds the controls of a preferences page and keeps them in step with the stored settings. The
 * control's identifier is the link: it names the setting that showing, writing and following look
 * up, so it has to be set before any of them runs. A change by the user goes through the page's
 * action to the store, after the text has been parsed and checked against the setting's range,
 * while a change in the store comes back through an observer and is shown on the main queue. The
 * page builder shares one running vertical position among its methods, so rows appear in call
 * order, and finish comes last.
 */
#include "application/preferences/PreferencePage.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include "application/foundation/Localization.h"
#include "application/foundation/ObservationCenter.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/ScrollView.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NumberText.h"

using namespace platform;

namespace tavren {

namespace {

// Indexed by the enumerator's number, so the order has to be that of PreferencesPage. The
// assertion below checks the count alone: two swapped names would still compile and would exchange
// two pages' identifiers.
constexpr const char* kPageNames[] = {"general", "mediaOpen", "video",   "audio",    "subtitle", "playlist",
                                      "fullScreen", "playback", "airPlay", "keyboard", "mouse",    "defaultApp"};
static_assert(std::size(kPageNames) == kPreferencesPageCount);

// Strips spaces and tabs at both ends; a line break counts as text and stays. For blank text both
// indexes meet at the end, and the result is empty.
std::string trimmed(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    return text.substr(b, e - b);
}

// Whole values print without a decimal part, so 2.0 shows as "2"; the 1e15 bound keeps the cast
// well inside 64 bits. Others get six significant digits, which hides the tail of a 32-bit real:
// 0.1 held as 0.100000001 shows as "0.1". Infinity fails the bound and NaN the equality, so
// neither reaches the cast.
std::string numberText(double value) {
    if (value == std::floor(value) && std::fabs(value) < 1e15) return std::to_string(static_cast<int64_t>(value));
    char buffer[64];
    platform::cSnprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

}  // namespace

// The limits apply when a field is written, not when a stored value is shown. The largest speed
// step, 7.9, is the whole span from 0.1 to 8.
std::optional<std::pair<double, double>> acceptedRange(defaults::Key key) {
    using defaults::Key;
    switch (key) {
        // The sync commands move a delay by the step; the pages show it to two decimals, and the audio delay
        // stops at ±10 s.
        case Key::audioDelayUnit:
        case Key::subtitleDelayUnit: return std::pair{0.01, 10.0};
        // Speeds run from 0.1 to 8 and the step shows with one decimal.
        case Key::playSpeedUnit: return std::pair{0.1, 7.9};
        // Whole seconds a seek jumps, up to a day.
        case Key::seekInterval0:
        case Key::seekInterval1:
        case Key::seekInterval2: return std::pair{1.0, 86400.0};
        // The controls and the messages stay at least half a second, at most an hour.
        case Key::autohideUIInterval:
        case Key::autohideMessageInterval: return std::pair{0.5, 3600.0};
        // The controls' fade (none at 0) and the wait before a dragged-over window comes to the front.
        case Key::animationDuration: return std::pair{0.0, 5.0};
        case Key::orderFrontWindowDelay: return std::pair{0.0, 10.0};
        // Mebibytes of network cache; the reader takes nothing below one, and a tebibyte is past any disk's half.
        case Key::networkCacheSizeLimit: return std::pair{1.0, 1048576.0};
        // The longer side of the video at the user size, in pixels.
        case Key::userVideoSize: return std::pair{16.0, 16384.0};
        // The double tap's zoom: a quarter up to eight times.
        case Key::smartMagnifyRatio: return std::pair{0.25, 8.0};
        // The stereo shift of the overlays, in points either way.
        case Key::osdDepth: return std::pair{-100.0, 100.0};
        // The speakers' volume is 0 ... 1, their speed 90 ... 400 words a minute (also every speed of the menu's
        // list), moved by a step of at most 100.
        case Key::subtitleSpeechVolume: return std::pair{0.0, 1.0};
        case Key::subtitleSpeechSpeed:
        case Key::subtitleSpeechSpeeds: return std::pair{90.0, 400.0};
        case Key::subtitleSpeechSpeedUnit: return std::pair{1.0, 100.0};
        // Every speed of the menu's list, as the player takes speeds.
        case Key::playSpeeds: return std::pair{0.1, 8.0};
        // No limits: writeControlSetting then takes every number that parses for the setting's
        // kind.
        default: return std::nullopt;
    }
}

// An exact, case-sensitive match; the index of the name found is the enumerator's value, so
// "video" at index 2 gives PreferencesPage::video.
std::optional<PreferencesPage> makePreferencesPage(std::string_view raw) {
    for (size_t i = 0; i < kPreferencesPageCount; ++i)
        if (raw == kPageNames[i]) return static_cast<PreferencesPage>(i);
    return std::nullopt;
}

// The page is used as an index without a check, so it has to be one of the enumerators. The text
// is a literal and stays valid for the whole run.
const char* rawValue(PreferencesPage page) { return kPageNames[static_cast<size_t>(page)]; }

const std::vector<PreferencesPage>& allPreferencesPages() {
    // Built on the first call and kept, so the returned reference stays valid; the pages are in
    // the enumeration's order.
    static const std::vector<PreferencesPage> pages = [] {
        std::vector<PreferencesPage> all;
        for (size_t i = 0; i < kPreferencesPageCount; ++i) all.push_back(static_cast<PreferencesPage>(i));
        return all;
    }();
    return pages;
}

std::string preferencesText(const std::string& key) { return localized(key, "PreferencesWindowController"); }

PreferencePageView::PreferencePageView(PreferencesPage page, Rect frame) : View(frame), page_(page) {
    // The general page, for example, gets the identifier "generalPage".
    setIdentifier(std::string(rawValue(page)) + "Page");
}

std::optional<int64_t> wholeInteger(const std::string& text) {
    const std::string t = trimmed(text);
    if (t.empty()) return std::nullopt;
    // strtoll sets errno on overflow but doesn't clear it on success, so an ERANGE left by an
    // earlier call would make a good number look refused.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(t.c_str(), &end, 10);
    // The parse has to end exactly at the text's end: "12px" stops at the p and is refused, and so
    // is "abc", where nothing is read.
    if (errno != 0 || end != t.c_str() + t.size()) return std::nullopt;
    // The parse is 64 bits wide, so 2147483648 gets this far and is turned away here, one past the
    // largest 32-bit value.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return value;
}

std::optional<double> finiteReal(const std::string& text) {
    const std::string t = trimmed(text);
    if (t.empty()) return std::nullopt;
    const auto value = platform::wholeNumber(t);
    // Infinity and NaN are stopped here because a setting without an accepted range has no later
    // check that would refuse them.
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

void showControlSetting(const UserDefaults& store, Control& control) {
    // A control whose identifier is not a setting's stored name is left as it is.
    auto key = defaults::keyOfStoredName(control.identifier());
    if (!key) return;
    const std::string name = control.identifier();
    // As in AppKit, where a pop-up is a kind of button, the pop-up is tested first; the button
    // branch would treat its value as on or off.
    if (auto* popUp = dynamic_cast<PopUpButton*>(&control)) {
        // A stored value that matches no item's tag clears the selection, so the pop-up doesn't go
        // on showing an earlier choice.
        if (!popUp->selectItemWithTag(static_cast<long>(store.integer(name)))) popUp->selectItemAt(-1);
        return;
    }
    if (auto* button = dynamic_cast<Button*>(&control)) {
        button->setState(store.boolValue(name) ? 1 : 0);
        return;
    }
    if (auto* field = dynamic_cast<TextField*>(&control)) {
        switch (defaults::valueKind(*key)) {
        case defaults::ValueKind::integer:
            field->setStringValue(std::to_string(store.integer(name)));
            break;
        case defaults::ValueKind::real32:
        case defaults::ValueKind::real64: {
            double value = store.doubleValue(name);
            // The speech volume's registered default (400) lies past the speakers' 0 ... 1, and the document takes
            // any such value as the loudest: the field shows the volume the speakers use, not a number it refuses.
            if (*key == defaults::Key::subtitleSpeechVolume && std::isfinite(value)) value = std::clamp(value, 0.0, 1.0);
            field->setStringValue(numberText(value));
            break;
        }
        case defaults::ValueKind::real32Array: {
            std::string joined;
            // Elements that don't read as numbers are skipped, and a missing list shows as an
            // empty field. The numbers 0.5 and 2 show as "0.5, 2".
            for (const auto& v : store.array(name).value_or(PlistArray{}))
                if (auto d = v.asReal()) joined += (joined.empty() ? "" : ", ") + numberText(*d);
            field->setStringValue(joined);
            break;
        }
        case defaults::ValueKind::textArray: {
            std::string joined;
            // The blank after each comma is for reading; writing the field back trims it from the
            // words.
            for (const auto& word : store.stringArray(name).value_or(std::vector<std::string>{}))
                joined += (joined.empty() ? "" : ", ") + word;
            field->setStringValue(joined);
            break;
        }
        default:
            field->setStringValue(store.string(name).value_or(""));
        }
    }
}

void writeControlSetting(UserDefaults& store, Control& control) {
    auto key = defaults::keyOfStoredName(control.identifier());
    if (!key) return;
    const std::string name = control.identifier();
    if (auto* popUp = dynamic_cast<PopUpButton*>(&control)) {
        auto item = popUp->selectedItem();
        // With nothing selected there is no value to store. The tag -1000 marks an item that popUp
        // disables, and it is kept out of the store.
        if (!item || item->tag() == -1000) return;
        store.set(name, PlistValue(static_cast<int64_t>(item->tag())));
        return;
    }
    if (auto* button = dynamic_cast<Button*>(&control)) {
        store.set(name, PlistValue(button->state() != 0));
        return;
    }
    auto* field = dynamic_cast<TextField*>(&control);
    if (!field) return;
    const std::string text = field->stringValue();
    const auto range = acceptedRange(*key);
    // Both ends count as inside, and a setting without a range accepts everything.
    const auto inRange = [&range](double value) { return !range || (value >= range->first && value <= range->second); };
    switch (defaults::valueKind(*key)) {
    case defaults::ValueKind::integer:
        // Text that doesn't parse or is out of range stores nothing; the call at the end then puts
        // the stored number back in the field.
        if (auto value = wholeInteger(text); value && inRange(static_cast<double>(*value)))
            store.set(name, PlistValue(*value));
        break;
    case defaults::ValueKind::real32:
    case defaults::ValueKind::real64:
        if (auto value = finiteReal(text); value && inRange(*value)) store.set(name, PlistValue(*value));
        break;
    case defaults::ValueKind::real32Array: {
        // Positive numbers within the setting's range only; a list with anything else, or with nothing, keeps the
        // stored one.
        PlistArray numbers;
        std::string piece;
        // One bad piece refuses the whole list: "1, x, 2" stores nothing, rather than 1 and 2.
        bool usable = true;
        // The added comma ends the last piece, so it needs no handling after the loop. For the
        // play speeds, "0.5, 2" yields the pieces "0.5" and " 2", both within 0.1 to 8, and the
        // two are stored.
        for (char c : text + ",") {
            if (c != ',') {
                piece += c;
                continue;
            }
            // Blank pieces are passed over without spoiling the list, so "1,,2" or a trailing
            // comma is accepted.
            if (!trimmed(piece).empty()) {
                auto v = finiteReal(piece);
                if (v && *v > 0 && inRange(*v)) numbers.push_back(PlistValue(*v));
                else usable = false;
            }
            piece.clear();
        }
        if (usable && !numbers.empty()) store.set(name, PlistValue(std::move(numbers)));
        break;
    }
    case defaults::ValueKind::textArray: {
        PlistArray words;
        std::string word;
        for (char c : text + ",") {
            if (c == ',') {
                if (auto w = trimmed(word); !w.empty()) words.push_back(PlistValue(w));
                word.clear();
            } else {
                word += c;
            }
        }
        // Unlike a number list, an empty word list is stored, so clearing the field clears the
        // setting.
        store.set(name, PlistValue(std::move(words)));
        break;
    }
    default:
        // Plain text is stored as typed, with the blanks around it.
        store.set(name, PlistValue(text));
    }
    // What was not taken (or what the store made of it) shows again.
    showControlSetting(store, *field);
}

// ---- Builder

PageBuilder::PageBuilder(const std::shared_ptr<PreferencePageView>& page, UserDefaults& store)
    : page_(page), store_(store) {
    // A second builder on the same page finds the action in place and doesn't add it again.
    if (!page_->respondsTo("writeSetting:")) {
        // The action outlives the builder, so it captures the store's address and not the builder.
        // The store has to live as long as the page can send the action.
        UserDefaults* s = &store_;
        page_->addAction("writeSetting:", [s](Object* sender) {
            if (auto* control = dynamic_cast<Control*>(sender)) writeControlSetting(*s, *control);
        });
    }
}

// The identifier comes first because both showing and following look the setting up by it. A
// pop-up needs its items before this call, since the stored value is shown by finding its tag
// among them.
void PageBuilder::prepare(Control& control, defaults::Key key) {
    control.setIdentifier(defaults::storedName(key));
    control.setTarget(page_);
    control.setAction("writeSetting:");
    showControlSetting(store_, control);
    followSetting(store_, control);
}

// The control and the store must already be owned by shared pointers, because shared_from_this
// throws otherwise.
void followSetting(UserDefaults& store, Control& control) {
    // A change made elsewhere (a menu command, another thread) shows in the control; views change on the main
    // queue only.
    std::weak_ptr<Control> weak = std::static_pointer_cast<Control>(control.shared_from_this());
    auto target = std::static_pointer_cast<Observable>(store.shared_from_this());
    // A plain pointer that doesn't keep the store alive; the store has to outlast the observer and
    // any update still queued.
    UserDefaults* s = &store;
    ObservationCenter::shared().addObserver(
        static_cast<const Object*>(&control),
        [weak, s](const KVNotification&) {
            // Holds copies of the weak and plain pointers, so it can run after the notification
            // has returned. If the control is gone by then, the lock fails and nothing happens.
            auto show = [weak, s] {
                if (auto c = weak.lock()) showControlSetting(*s, *c);
            };
            if (DispatchQueue::isMainThread()) show();
            else DispatchQueue::main()->async(show);
        },
        target, control.identifier());
}

void PageBuilder::section(const std::string& title) {
    // The previous section is closed first because that moves the position past its lower padding.
    // On a new page the title then sits at 20, the box starts at 44 and the first row at 50.
    closeBox();
    if (y_ > 20) y_ += 10;
    auto label = TextField::labelWithString(title, {20, y_, width - 40, 18});
    label->setFont(Font::boldSystemFont(13));
    page_->addSubview(label);
    y_ += 24;
    boxTop_ = y_;
    y_ += kBoxPadding;
}

void PageBuilder::closeBox() {
    // A negative top means that no section is open, so closing twice does no harm.
    if (boxTop_ < 0) return;
    // True once a row has moved the position past the upper padding. With a box top of 44 and one
    // check box of 24 points, the position is 74; the lower padding makes it 80, and the box is 36
    // high.
    if (y_ > boxTop_ + kBoxPadding) {
        y_ += kBoxPadding;
        auto box = std::make_shared<BoundingBox>(Rect{12, boxTop_, width - 24, y_ - boxTop_});
        box->dataView = boxDataView_;
        // The box is filled and is added after its rows, so it has to go behind them or it would
        // cover them.
        page_->addSubview(box, View::Ordering::below, nullptr);
    } else {
        // A section without rows gets no box, and its upper padding is taken back.
        y_ = boxTop_;
    }
    // Rows added from here on are unframed until the next section; the data view is dropped too,
    // so the next box doesn't mark this one's list.
    boxTop_ = -1;
    boxDataView_.reset();
}

// ---- BoundingBox

BoundingBox::BoundingBox(Rect frame) : Box(frame, Type::custom) {
    fillColor = SystemColor::controlBackgroundColor();
    borderColor = SystemColor::tertiaryLabelColor();
    cornerRadius = 5;
}

void BoundingBox::draw(GraphicsContext& context, Rect dirtyRect) {
    Box::draw(context, dirtyRect);
    // The box doesn't own the data view; once that is gone, or if none was set, just the plain box
    // is drawn.
    auto data = dataView.lock();
    if (!data) return;
    const Rect b = bounds();
    // Inset by a point on each side to keep the rules off the box's side borders.
    const Rect r{b.minX() + 1, b.minY(), b.width() - 2, b.height()};
    // The data view's frame is in its superview's coordinates and has to be brought into the box's
    // own before the edges are compared.
    const Rect d = convertRectFromView(data->frame(), data->superview().get());
    context.saveGState();
    context.setStrokeColor(borderColor.value_or(SystemColor::tertiaryLabelColor()));
    context.setLineWidth(1);
    if (d.minY() != b.minY()) context.strokePath(Path::rect({r.minX(), d.minY(), r.width(), 1}));
    // In a box 100 points high, a data view ending at 98 gets no rule, and one ending at 90 gets
    // it at 91.
    if (d.maxY() != b.maxY() - 2) context.strokePath(Path::rect({r.minX(), d.maxY() + 1, r.width(), 1}));
    context.restoreGState();
}

void PageBuilder::row(const std::string& label, const std::shared_ptr<View>& control, double height) {
    if (!label.empty()) {
        auto text = TextField::labelWithString(label, {20, y_ + 3, labelWidth, 18});
        text->setAlignment(TextAlignment::right);
        page_->addSubview(text);
    }
    Rect f = control->frame();
    // Of the control's own frame only a positive width survives; otherwise it becomes 240. The
    // height leaves 4 points free before the next row, so a row of 28 holds a control of 24.
    control->setFrame({controlX, y_, f.width() > 0 ? f.width() : 240, height - 4});
    page_->addSubview(control);
    // A list framed by its section's box: the box marks where the list ends.
    if (boxTop_ >= 0 && std::dynamic_pointer_cast<ScrollView>(control)) boxDataView_ = control;
    // Moves on by the full row height, whatever the control's size was before.
    y_ += height;
}

std::shared_ptr<Button> PageBuilder::checkBox(defaults::Key key, const std::string& title, const std::string& label) {
    auto button = Button::make(title, "writeSetting:", {0, 0, width - controlX - 20, 20});
    button->setButtonType(ButtonType::switchButton);
    button->setBezelStyle(BezelStyle::regularSquare);
    button->setBordered(false);
    // Points the button at the page, shows the stored state and starts following the setting.
    prepare(*button, key);
    row(label, button, 24);
    return button;
}

std::shared_ptr<PopUpButton> PageBuilder::popUp(defaults::Key key, const std::string& label,
                                                const std::vector<std::pair<std::string, long>>& items) {
    auto popUp = std::make_shared<PopUpButton>(Rect{0, 0, 253, 24});
    for (const auto& [title, tag] : items) {
        popUp->addItem(title);
        popUp->lastItem()->setTag(tag);
        // Such an item can't be chosen, and writeControlSetting ignores its tag as well.
        if (tag == -1000) popUp->lastItem()->setEnabled(false);
    }
    // Comes after the loop because the stored value is matched against the tags just set.
    prepare(*popUp, key);
    row(label, popUp, 28);
    return popUp;
}

std::shared_ptr<TextField> PageBuilder::number(defaults::Key key, const std::string& label, const std::string& unit) {
    auto field = std::make_shared<TextField>(Rect{0, 0, 90, 22});
    field->setEditable(true);
    field->setBezeled(true);
    field->setDrawsBackground(true);
    field->setAlignment(TextAlignment::right);
    prepare(*field, key);
    if (!unit.empty()) {
        // Starts 8 points after the 90-point field. It is placed before the row is added, while
        // the position is still that of this row.
        auto unitLabel = TextField::labelWithString(unit, {controlX + 98, y_ + 3, 200, 18});
        page_->addSubview(unitLabel);
    }
    row(label, field, 28);
    return field;
}

std::shared_ptr<TextField> PageBuilder::words(defaults::Key key, const std::string& label) {
    auto field = std::make_shared<TextField>(Rect{0, 0, 420, 22});
    field->setEditable(true);
    field->setBezeled(true);
    field->setDrawsBackground(true);
    // The setting's kind decides how the text is split and checked, so the same field serves words
    // and numbers.
    prepare(*field, key);
    row(label, field, 28);
    return field;
}

void PageBuilder::note(const std::string& text) {
    auto label = TextField::labelWithString(text, {controlX, y_, width - controlX - 20, 30});
    label->setTextColor(SystemColor::secondaryLabelColor());
    label->setFont(Font::systemFont(11));
    // Up to two lines under the controls, wrapped at words.
    label->setLineBreakMode(LineBreakMode::byWordWrapping);
    // Word wrapping needs single-line mode off. The label is 30 points high for the two lines, and
    // the position moves on by 32.
    label->textFieldCell()->setUsesSingleLineMode(false);
    page_->addSubview(label);
    y_ += 32;
}

void PageBuilder::footer(const std::string& text) {
    // Closing first puts the note below the box; a note added while the section is open would lie
    // inside it.
    closeBox();
    note(text);
}

void PageBuilder::finish(double minHeight) {
    // The last section has no following heading to close it, so its box is made here, before the
    // height is taken.
    closeBox();
    // Leaves 20 points under the last row. Rows added after this call would not enlarge the page.
    const double height = std::max(minHeight, y_ + 20);
    page_->setFrame({0, 0, width, height});
}

}  // namespace tavren
