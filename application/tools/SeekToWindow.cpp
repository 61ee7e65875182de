/*
 * Turns typed text into a play time and hands it back from a modal dialog. Each edit runs through
 * parseTime into the time member, which feeds the result line and decides whether Jump is enabled.
 * Jump and Cancel both finish in end(), with code 1 or 0, which stops the run that runModal is
 * waiting in. runModal then reads the time from the controller, which it has held for the whole
 * run. The duration must be set before viewWillAppear, since the first result line is built there.
 */
#include "application/tools/SeekToWindow.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

#include "application/foundation/Localization.h"
#include "application/foundation/ModalWindow.h"
#include "application/values/Time.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/InterfaceBuilder.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/NumberText.h"

using namespace platform;

namespace tavren {

namespace {

bool seekToIsBlank(unsigned char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; }

// The length in bytes of a Unicode blank or line break that starts at |i| (0 when none): the ASCII ones, the
// no-break space, the line and paragraph separators and the ideographic space.
size_t seekToBlankAt(const std::string& s, size_t i) {
    // The index is not checked here, so the caller must pass one inside the string; the longer
    // forms below test the size first.
    const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    if (seekToIsBlank(at(i))) return 1;
    if (at(i) == 0xC2 && i + 1 < s.size() && (at(i + 1) == 0xA0 || at(i + 1) == 0x85)) return 2;
    if (i + 2 < s.size()) {
        // These bytes are the UTF-8 forms of U+2028, U+2029 and the range U+2000 to U+200A, the
        // typographic spaces.
        if (at(i) == 0xE2 && at(i + 1) == 0x80 && (at(i + 2) == 0xA8 || at(i + 2) == 0xA9 || (at(i + 2) >= 0x80 && at(i + 2) <= 0x8A)))
            return 3;
        if (at(i) == 0xE3 && at(i + 1) == 0x80 && at(i + 2) == 0x80) return 3;
    }
    return 0;
}

// Works on bytes but removes whole characters, so a multi-byte blank is never cut in half. Text
// made only of blanks comes out empty.
std::string seekToTrimmed(const std::string& text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t n = seekToBlankAt(text, begin);
        if (n == 0) break;
        begin += n;
    }
    size_t end = text.size();
    while (end > begin) {
        // Step back over one blank: try each width that could end here.
        size_t width = 0;
        // A width counts only if a blank of exactly that width starts there. For "5" followed by
        // an ideographic space, end is 4: the last one and two bytes are no blank, the last three
        // are, and end becomes 1. The limit of end - begin keeps the search inside what the front
        // trim left.
        for (size_t w = 1; w <= 3 && w <= end - begin; ++w)
            if (seekToBlankAt(text, end - w) == w) {
                width = w;
                break;
            }
        if (width == 0) break;
        end -= width;
    }
    return text.substr(begin, end - begin);
}

// A whole piece read as a decimal (or hexadecimal) floating-point number in the C locale, whatever the user's locale
// says: nothing before it, nothing after it.
std::optional<double> seekToNumber(const std::string& piece) { return platform::wholeNumber(piece); }

// 2^63 seconds: clock fields of that size no longer fit.
constexpr double seekToLargestTime = 9223372036854775808.0;

}  // namespace

// Picks one of three readings: a colon means clock fields, a final per cent sign a share of the
// duration, and anything else plain seconds. Neither the sign nor the length of the media is
// checked, so the result may lie past the end.
std::optional<double> SeekToViewController::parseTime(const std::string& text, std::optional<double> duration) {
    const std::string trimmed = seekToTrimmed(text);
    std::optional<double> result;
    if (trimmed.find(':') != std::string::npos) {
        double value = 0;
        size_t start = 0;
        while (true) {
            const size_t colon = trimmed.find(':', start);
            const std::string piece = trimmed.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            auto number = seekToNumber(piece);
            if (!number) break;
            // Each field moves the earlier ones up by a factor of 60: "1:23:45" goes 1, then 83,
            // then 5025 seconds. Fields have no upper limit, so "0:90" is 90. The first piece that
            // is no number ends the loop and the fields before it stand: "1:30:x" gives 90.
            value = value * 60 + *number;
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        result = value;
    } else if (trimmed.size() >= 2 && trimmed.back() == '%' && seekToNumber(trimmed.substr(0, trimmed.size() - 1))) {
        // "50%" of a 5400 second media is 2700. Without a duration there is nothing to take a
        // share of, so the text counts as not parsed.
        if (!duration) return std::nullopt;
        result = *seekToNumber(trimmed.substr(0, trimmed.size() - 1)) * *duration / 100;
    } else {
        result = seekToNumber(trimmed);
    }
    // This check covers all three readings, including a percentage of a duration that is not a
    // number.
    if (result && (!std::isfinite(*result) || std::fabs(*result) >= seekToLargestTime)) return std::nullopt;
    return result;
}

std::string SeekToViewController::resultLine(std::optional<double> time, double duration) {
    const std::string durationText = Time(duration).string({TimeStringOptions::hours});
    // The full-width solidus: no font of a default desktop draws it, the player's fallback font does.
    if (!time) return Time::invalid().string({TimeStringOptions::hours}) + "\uFF0F" + durationText;
    const double t = *time;
    TimeStringOptions options{TimeStringOptions::hours};
    // Shows only as many decimals as the typed time needs: 90 gets none, 90.5 has a whole tenfold
    // (905) and gets tenths, 90.25 gives 902.5 and gets hundredths.
    if (t != std::trunc(t)) {
        const double tenfold = 10 * t;
        options.rawValue |= tenfold == std::trunc(tenfold) ? TimeStringOptions::tenths : TimeStringOptions::hundredths;
    }
    char percent[64];
    // For 45 seconds of a 60 second media this writes " (75.00%)"; the doubled sign is the printf
    // escape.
    platform::cSnprintf(percent, sizeof percent, " (%.2f%%)", t / duration * 100);
    return Time(t).string(options) + "\uFF0F" + durationText + percent;
}

std::shared_ptr<SeekToViewController> SeekToViewController::make() {
    auto controller = std::shared_ptr<SeekToViewController>(new SeekToViewController);
    // The actions are stored in the controller itself, so a strong pointer in them would keep it
    // alive for good.
    std::weak_ptr<SeekToViewController> weak = controller;
    controller->addAction("jumpAction:", [weak](Object* sender) {
        if (auto self = weak.lock()) self->jumpAction(sender);
    });
    controller->addAction("cancelAction:", [weak](Object* sender) {
        if (auto self = weak.lock()) self->cancelAction(sender);
    });
    return controller;
}

void SeekToViewController::registerInterfaceBuilder() {
    InterfaceBuilder::registerBuilder(
        "SeekToViewController", {"view", "timeValueField", "resultField", "jumpButton"}, [](InterfaceLoader& loader) {
            auto owner = loader.ownerAs<SeekToViewController>();
            auto view = loader.make<View>(Rect{0, 0, 320, 112});
            auto field = loader.make<TextField>(Rect{20, 72, 280, 22});
            field->setEditable(true);
            field->setBezeled(true);
            field->setPlaceholderString("1:23:45");
            auto result = loader.make<TextField>(Rect{20, 46, 280, 17});
            result->setEditable(false);
            result->setSelectable(false);
            result->setBezeled(false);
            result->setDrawsBackground(false);
            auto jump = Button::make(localized("Button > Jump"), "jumpAction:", {220, 10, 80, 24});
            auto cancel = Button::make(localized("Button > Cancel"), "cancelAction:", {132, 10, 80, 24});
            // Escape presses Cancel.
            cancel->setKeyEquivalent("\x1b");
            loader.adopt(jump);
            loader.adopt(cancel);
            for (const auto& sub : std::vector<std::shared_ptr<View>>{field, result, jump, cancel}) view->addSubview(sub);
            jump->setTarget(owner);
            cancel->setTarget(owner);
            // Nothing typed yet: nothing to jump to.
            jump->setEnabled(false);
            // Without an owner the views are still built, but no outlet is connected.
            if (!owner) return;
            loader.connect("view", [&] { owner->setView(view); });
            loader.connect("timeValueField", owner->timeValueField, field);
            loader.connect("resultField", owner->resultField, result);
            loader.connect("jumpButton", owner->jumpButton, jump);
        });
}

void SeekToViewController::loadView() {
    // Registers on the first load only; the builder then finds this controller as the loader's
    // owner and fills its outlets.
    if (!InterfaceBuilder::isRegistered("SeekToViewController")) registerInterfaceBuilder();
    InterfaceBuilder::load("SeekToViewController", sharedAs<SeekToViewController>());
}

void SeekToViewController::viewDidLoad() {
    // runModal copies this title to the window, which works because asking for the view has loaded
    // it by then.
    setTitle(localized("Jump to Time"));
    if (auto field = timeValueField.lock()) field->setDelegate(sharedAs<SeekToViewController>());
    if (auto button = jumpButton.lock()) button->setTitle(localized("Button > Jump"));
}

void SeekToViewController::viewWillAppear() {
    auto v = viewIfLoaded();
    // The key equivalent needs the view to be in a window already, so runModal sets the content
    // view before it calls this.
    if (v && v->window())
        if (auto button = jumpButton.lock()) button->setKeyEquivalent("\r");  // the window's default button
    refreshResult();
}

void SeekToViewController::controlTextDidChange(TextField& field) {
    // During an edit the text is taken from the editor rather than the field's stored value. Text
    // that does not parse clears the time, so an earlier valid time cannot be jumped to.
    time = parseTime(field.isEditing() ? field.editedText() : field.stringValue(), mediaDuration);
    refreshResult();
    if (auto button = jumpButton.lock()) button->setEnabled(time.has_value());
}

void SeekToViewController::controlTextDidEndEditing(TextField& field) {
    // Editing also ends by Tab or a click elsewhere, and that must not close the dialog.
    if (field.textMovement() != TextMovement::returnKey) return;
    time = parseTime(field.stringValue(), mediaDuration);
    refreshResult();
    if (auto button = jumpButton.lock()) button->setEnabled(time.has_value());
    // With no valid time jumpAction does nothing, and the dialog stays open for a correction.
    jumpAction(jumpButton.lock().get());
}

void SeekToViewController::refreshResult() {
    auto field = resultField.lock();
    if (!field) return;
    field->setStringValue(resultLine(time, mediaDuration.value_or(std::nan(""))));
}

void SeekToViewController::jumpAction(Object*) {
    if (!time) return;
    end(1);
}

void SeekToViewController::cancelAction(Object*) { end(0); }

// A sheet is ended through its parent and a dialog by stopping the application's modal run. A
// window that is not a ModalWindow is only closed, and without a window there is nothing to end.
void SeekToViewController::end(long code) {
    auto v = viewIfLoaded();
    auto window = v ? v->window() : nullptr;
    if (!window) return;
    if (auto modal = std::dynamic_pointer_cast<ModalWindow>(window)) {
        if (modal->isSheet()) {
            if (auto parent = modal->sheetParent()) parent->endSheet(modal, code);
        } else if (auto app = Application::shared()) {
            app->stopModal(code);
        }
        // The plain close: ModalWindow's own would end the run a second time, with 0.
        modal->Window::close();
        return;
    }
    window->close();
}

std::optional<double> SeekToViewController::runModal(double duration) {
    auto app = Application::shared();
    if (!app) return std::nullopt;
    auto controller = make();
    auto content = controller->view();
    if (!content) return std::nullopt;
    auto window = Window::create<ModalWindow>(content->frame(), WindowStyleMask::titled | WindowStyleMask::closable);
    window->setCollectionBehavior(Window::fullScreenNoneBehavior);
    window->setContentView(content);
    window->setTitle(controller->title());
    // The duration has to come before viewWillAppear, which writes the result line from it.
    controller->mediaDuration = duration;
    controller->viewWillAppear();
    window->center();
    if (auto field = controller->timeValueField.lock()) window->setInitialFirstResponder(field);
    const long code = app->runModal(window);
    // The run can also end without end() having closed the window. The qualified call closes it
    // without the ModalWindow override, which would try to end the run again.
    if (window->isVisible()) window->Window::close();
    // Only jumpAction ends with 1, and it does so only when a time is set.
    if (code != 1) return std::nullopt;
    return controller->time;
}

}  // namespace tavren
