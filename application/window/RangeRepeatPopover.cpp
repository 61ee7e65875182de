#include "application/window/RangeRepeatPopover.h"

#include "application/document/Document.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/TextField.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren {

using namespace platform;
using defaults::Key;

std::shared_ptr<RangeRepeatViewController> RangeRepeatViewController::make() {
    auto controller = std::shared_ptr<RangeRepeatViewController>(new RangeRepeatViewController());
    std::weak_ptr<RangeRepeatViewController> weak = controller;
    controller->addAction("toggleKeepPopoverOnScreen:", [weak](Object*) {
        auto self = weak.lock();
        if (!self) return;
        const std::string name = defaults::storedName(Key::keepsRangeRepeatPopoverOnScreen);
        auto store = UserDefaults::standard();
        store->set(name, PlistValue(!store->boolValue(name)));
        self->updatePopoverBehavior();
    });
    controller->addAction("closePopover:", [weak](Object*) {
        auto self = weak.lock();
        if (!self) return;
        auto application = Application::shared();
        const Event* event = application ? application->currentEvent() : nullptr;
        if (event && (event->modifierFlags & ModifierFlags::option))
            if (auto d = self->document()) d->perform("resetRepeatRange:", self.get());
        if (auto p = self->popover()) p->close();
    });
    return controller;
}

void RangeRepeatViewController::setDocument(const std::shared_ptr<Document>& document) {
    document_ = document;
    if (isViewLoaded()) refreshTimes();
}

void RangeRepeatViewController::updatePopoverBehavior() {
    const bool pinned = UserDefaults::standard()->boolValue(defaults::storedName(Key::keepsRangeRepeatPopoverOnScreen));
    if (auto p = popover()) p->setBehavior(pinned ? Popover::Behavior::applicationDefined : Popover::Behavior::semitransient);
    if (auto pin = pushpinButton.lock()) pin->setState(pinned ? 1 : 0);
}

void RangeRepeatViewController::loadView() {
    // Title row on top; below it the begin group, the range group and the end group; the subtitle row at the bottom.
    auto root = std::make_shared<View>(Rect{0, 0, 360, 108});
    auto self = std::static_pointer_cast<RangeRepeatViewController>(shared_from_this());
    auto add = [&](const std::string& title, const char* action, Rect frame, bool ownAction = false) {
        auto button = Button::make(title, action, frame);
        if (ownAction) button->setTarget(self);
        root->addSubview(button);
        return button;
    };
    auto title = TextField::labelWithString(localized("v9I-WI-W2V.title", "MainMenu"), {8, 84, 220, 17});
    root->addSubview(title);
    auto pin = add("\u2299", "toggleKeepPopoverOnScreen:", {300, 80, 26, 24}, true);
    pin->setButtonType(ButtonType::pushOnPushOff);
    pushpinButton = pin;
    add("\u2715", "closePopover:", {330, 80, 26, 24}, true);
    add(localized("79N-Gt-IzC.title", "MainMenu"), "resetRepeatRange:", {232, 80, 64, 24});
    setBeginButton = add("--:--", "setRepeatRangeBegin:", {8, 48, 100, 26});
    add("\u2190", "moveRepeatRangeBeginBackward:", {8, 20, 32, 24});
    add("\u00d7", "resetRepeatRangeBegin:", {42, 20, 32, 24});
    add("\u2192", "moveRepeatRangeBeginForward:", {76, 20, 32, 24});
    add("\u2190", "moveRepeatRangeBackward:", {146, 48, 32, 26});
    add("\u2192", "moveRepeatRangeForward:", {182, 48, 32, 26});
    setEndButton = add("--:--", "setRepeatRangeEnd:", {252, 48, 100, 26});
    add("\u2190", "moveRepeatRangeEndBackward:", {252, 20, 32, 24});
    add("\u00d7", "resetRepeatRangeEnd:", {286, 20, 32, 24});
    add("\u2192", "moveRepeatRangeEndForward:", {320, 20, 32, 24});
    subtitleButton = add(localized("bpH-J9-sWo.title", "MainMenu"), "setRepeatRangeWithSubtitle:", {130, 20, 100, 24});
    add("\u23ee", "seekToBackwardSubtitle:", {130, 0, 48, 20});
    add("\u23ed", "seekToForwardSubtitle:", {182, 0, 48, 20});
    setView(root);
    refreshTimes();
}

void RangeRepeatViewController::viewWillAppear() {
    refreshTimes();
    followWhileShown();
}

void RangeRepeatViewController::refreshTimes() {
    auto d = document();
    const std::optional<TimeRange> range = d ? d->repeatRange() : std::nullopt;
    std::string begin = Time::invalid().string(), end = begin;
    if (range) {
        TimeStringOptions options = d->playTimeStringOptions();
        options.rawValue |= TimeStringOptions::tenths;
        begin = range->start.string(options);
        end = Time(range->start.seconds + range->duration.seconds).string(options);
    }
    if (auto b = setBeginButton.lock()) b->setTitle(begin);
    if (auto b = setEndButton.lock()) b->setTitle(end);
    if (auto b = subtitleButton.lock()) b->setState(d && d->isSubtitleRepeatRange() ? 1 : 0);
}

void RangeRepeatViewController::followWhileShown() {
    // The range may change from the menu or the keys while the popover is open: the titles follow it.
    std::weak_ptr<RangeRepeatViewController> weak = std::static_pointer_cast<RangeRepeatViewController>(shared_from_this());
    DispatchQueue::main()->asyncAfter(0.25, [weak] {
        auto self = weak.lock();
        auto p = self ? self->popover() : nullptr;
        if (!p || !p->isShown()) return;
        self->refreshTimes();
        self->followWhileShown();
    });
}

}  // namespace tavren
