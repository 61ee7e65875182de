/*
 * Binds the controls of the audio rows to values held by the window's document. A numeric row ties
 * its text field to the key "value", so a typed number arrives in setValueForKey and leaves
 * through setValue; the sync row's version of that passes it to the document as the audio delay.
 * The equaliser row ties one slider to each of ten band keys, edits its own copy of the equaliser,
 * then shows that copy in the edit view and applies it to the document. awakeFromNib makes the
 * bindings and titles, and startObserving hands the controls to attachControls for a window. Work
 * that must wait for the current call to return goes to the main queue with weak pointers, so a
 * row or panel that has gone is skipped.
 */
#include "application/panels/rows/AudioRows.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "application/foundation/Localization.h"
#include "application/media/PlayerImpl.h"
#include "application/player/Player.h"
#include "application/panels/media/MediaPanelView.h"
#include "application/panels/rows/CellValues.h"
#include "platform/dispatch/Dispatch.h"

namespace tavren {

using namespace platform;

// ---- ValueCellView -------------------------------------------------------------------------------------------------

void ValueCellView::awakeFromNib() {
    TargetTrackCellView::awakeFromNib();
    auto self = std::static_pointer_cast<ValueCellView>(shared_from_this());
    if (textField) {
        textField->setFont(Font::monospacedDigitSystemFont(Font::systemFontSize()));
        textField->bind("value", self, "value");
    }
}

// Clearing the field puts the row back to its reset value on a later pass of the main queue, not
// inside the write that cleared it. The document is checked when the block runs, because the row
// may have lost it by then.
void ValueCellView::setNilValue() {
    std::weak_ptr<ValueCellView> weak = std::static_pointer_cast<ValueCellView>(weak_from_this().lock());
    DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock())
            if (self->document()) self->setValue(self->resetValue());
    });
}

std::any ValueCellView::valueForKey(const std::string& key) const {
    if (key == "value") return value();
    if (key == "valueMin") return valueMin();
    if (key == "valueMax") return valueMax();
    return TargetTrackCellView::valueForKey(key);
}

// Sorts a write to "value" into three outcomes: nothing typed resets the row, a number is set and
// announced afterwards, and anything else leaves the value as it was. Other keys go to the base
// class.
void ValueCellView::setValueForKey(const std::any& v, const std::string& key) {
    if (key != "value") {
        TargetTrackCellView::setValueForKey(v, key);
        return;
    }
    switch (auto typed = typedNumber(v); typed.kind) {
        case TypedNumber::Kind::none: setNilValueForKey(key); break;
        case TypedNumber::Kind::number:
            setValue(typed.number);
            // The field that wrote shows the value the row took (1.235 typed, 1.24 kept) once its write has
            // returned: a change announced while the field's own write runs does not reach that field.
            DispatchQueue::main()->async(announcer(key));
            break;
        // Not a number: the field shows the value again.
        case TypedNumber::Kind::refused:
            if (textField) textField->setDoubleValue(value());
            break;
    }
}

void ValueCellView::setNilValueForKey(const std::string& key) {
    if (key == "value") setNilValue();
    else TargetTrackCellView::setNilValueForKey(key);
}

// ---- AudioSyncCellView ---------------------------------------------------------------------------------------------

void AudioSyncCellView::awakeFromNib() {
    ValueCellView::awakeFromNib();
    if (auto l = label.lock()) l->setStringValue(localized("nlw-bs-4xB.title", "MainMenu") + ":");
    if (auto b = pullButton.lock()) b->setTitle(localized("kQI-PG-l3R.title", "MainMenu"));
    if (auto b = pushButton.lock()) b->setTitle(localized("3Vn-Oq-Bnx.title", "MainMenu"));
}

// Without a document the delay reads as 0, so the bound field still has a number to show.
double AudioSyncCellView::value() const {
    auto d = document();
    return d ? d->player()->audioDelay() : 0;
}

void AudioSyncCellView::setValue(double v) {
    auto d = document();
    if (!d) return;
    // Not a number: refused, the delay stays.
    if (auto rounded = roundedToHundredths(v, valueMin(), valueMax())) d->changeAudioSync(*rounded);
    else if (textField) textField->setDoubleValue(value());
}

void AudioSyncCellView::startObserving(const std::shared_ptr<PlayerWindow>& window) {
    attachControls(window, {UIObject(UIObjectKind::audioDelayTextField, textField)});
}

// ---- AudioEQEditView -----------------------------------------------------------------------------------------------

void AudioEQEditView::updateAudioEQ(const std::optional<AudioEQ>& eq) {
    // Without an equaliser the sliders keep their positions and are only disabled below. A band
    // beyond the end of the values shows 0: with four values, sliders 4 to 9 go to 0.
    if (eq) {
        for (size_t i = 0; i < sliders.size(); ++i) {
            auto slider = sliders[i].lock();
            if (!slider) continue;
            double target = i < eq->values.size() ? eq->values[i] : 0;
            double shown = slider->doubleValue();
            // Writes only on a difference, so a slider already in place is not set again.
            if (std::isnan(shown) || shown != target) slider->setDoubleValue(target);
        }
    }
    // Only direct subviews that are controls follow the equaliser's presence; a control nested
    // deeper keeps its state.
    for (const auto& sub : subviews())
        if (auto control = std::dynamic_pointer_cast<Control>(sub))
            if (control->isEnabled() != eq.has_value()) control->setEnabled(eq.has_value());
}

// ---- AudioEQCellView -----------------------------------------------------------------------------------------------

void AudioEQCellView::awakeFromNib() {
    DocumentUICellView::awakeFromNib();
    if (auto l = label.lock()) l->setStringValue(localized("3HM-iA-90J.title", "MainMenu") + ":");
    if (auto popUp = popUpButton.lock()) {
        // The menu is emptied first so that the nib's items do not mix with the hook's; if no hook
        // is set it stays empty.
        popUp->menu()->removeAllItems();
        if (auto items = documentHooks().audioEQMenuItems)
            for (auto& item : items(nullptr)) popUp->menu()->addItem(item);
        popUp->menu()->setDelegate(std::dynamic_pointer_cast<MenuDelegate>(shared_from_this()));
        // With automatic enabling off, the items keep the enabled state they were given.
        popUp->setAutoenablesItems(false);
    }
    auto self = std::static_pointer_cast<Observable>(shared_from_this());
    if (auto edit = editView.lock())
        for (size_t band = 0; band < edit->sliders.size(); ++band)
            if (auto slider = edit->sliders[band].lock()) {
                // The limits are bound before the value, so the value meets the range it belongs
                // to.
                slider->bind("minValue", self, "inputValueMin");
                slider->bind("maxValue", self, "inputValueMax");
                slider->bind("value", self, bandKeys()[band]);
            }
}

// The position of a key is its band index, shared with the sliders and the equaliser's values:
// "input125Value" is at 2, so it reads and writes values[2]. Reordering the list would move gains
// to other bands.
const std::array<std::string, 10>& AudioEQCellView::bandKeys() {
    static const std::array<std::string, 10> keys{"input32Value", "input64Value", "input125Value", "input250Value",
                                                  "input500Value", "input1KValue", "input2KValue", "input4KValue",
                                                  "input8KValue", "input16KValue"};
    return keys;
}

std::any AudioEQCellView::valueForKey(const std::string& key) const {
    if (key == "inputValueMin") return inputValueMin;
    if (key == "inputValueMax") return inputValueMax;
    const auto& keys = bandKeys();
    if (auto it = std::find(keys.begin(), keys.end(), key); it != keys.end())
        return bandValue(static_cast<size_t>(it - keys.begin()));
    return DocumentUICellView::valueForKey(key);
}

// For a band key only a number has an effect; empty or unreadable input changes nothing, unlike
// the numeric row, which resets on empty input.
void AudioEQCellView::setValueForKey(const std::any& value, const std::string& key) {
    const auto& keys = bandKeys();
    auto it = std::find(keys.begin(), keys.end(), key);
    if (it == keys.end()) return DocumentUICellView::setValueForKey(value, key);
    if (auto typed = typedNumber(value); typed.kind == TypedNumber::Kind::number)
        setBandValue(static_cast<size_t>(it - keys.begin()), typed.number);
}

// Reads 0 for a missing equaliser or one too short to hold the band, matching what updateAudioEQ
// shows.
double AudioEQCellView::bandValue(size_t band) const {
    if (!audioEQ || band >= audioEQ->values.size()) return 0;
    return audioEQ->values[band];
}

// Changes one band of the row's own copy, then passes the whole copy on with the band's index.
// Bands from bandCount up are ignored, as is a value that roundedToHundredths refuses.
void AudioEQCellView::setBandValue(size_t band, double value) {
    if (band >= AudioEQ::bandCount) return;
    auto gain = roundedToHundredths(value, inputValueMin, inputValueMax);
    if (!gain) return;
    auto edit = editView.lock();
    // The empty name marks the copy as custom, so the following edits skip this step and keep
    // working on the same copy.
    if (audioEQ && !audioEQ->name.empty()) {
        // Editing a named preset makes the row's copy a custom equaliser first.
        audioEQ = AudioEQ{0, "", audioEQ->values};
        if (edit) edit->updateAudioEQ(audioEQ);
    }
    // Resizing keeps the existing gains and adds zeros: four values and band 6 give ten values,
    // with index 6 then valid to write.
    if (audioEQ) {
        // An equaliser with fewer than ten values is padded before the band is set.
        if (audioEQ->values.size() < AudioEQ::bandCount) audioEQ->values.resize(AudioEQ::bandCount, 0.0f);
        audioEQ->values[band] = static_cast<float>(value);
    }
    // With no equaliser this disables the controls, and the document is passed the empty optional
    // too.
    if (edit) edit->updateAudioEQ(audioEQ);
    if (auto d = document()) d->applyAudioEQ(audioEQ, false, static_cast<int>(band));
}

void AudioEQCellView::startObserving(const std::shared_ptr<PlayerWindow>& window) {
    auto edit = editView.lock();
    attachControls(window, {UIObject(UIObjectKind::audioEQPopUpButton, popUpButton.lock()),
                            UIObject(UIObjectKind::audioEQEditView, edit)});
}

void AudioEQCellView::didUpdateUI(const UIObject&, UISource source) {
    // Updates from other sources do not alter the row's height, so they cause no rebuild.
    if (source != UISource::audioEQ) return;
    auto panel = std::dynamic_pointer_cast<MediaPanelView>(panelView());
    if (!panel) return;
    // The row grows or shrinks with the equaliser: the panel rebuilds later, once this update has returned.
    std::weak_ptr<MediaPanelView> weak = panel;
    DispatchQueue::main()->async([weak] {
        auto p = weak.lock();
        if (!p) return;
        // The rebuild comes before the report so that the height told to the host is that of the
        // new rows.
        p->rebuild();
        p->reportHeight();
    });
}

// ---- AudioDeviceCellView -------------------------------------------------------------------------------------------

void AudioDeviceCellView::awakeFromNib() {
    DocumentUICellView::awakeFromNib();
    if (auto l = label.lock()) l->setStringValue(localized("E4x-2t-BJQ.title", "MainMenu") + ":");
    // The row only becomes the menu's delegate here and adds no device items itself.
    if (auto popUp = popUpButton.lock())
        popUp->menu()->setDelegate(std::dynamic_pointer_cast<MenuDelegate>(shared_from_this()));
}

void AudioDeviceCellView::startObserving(const std::shared_ptr<PlayerWindow>& window) {
    attachControls(window, {UIObject(UIObjectKind::audioDevicePopUpButton, popUpButton.lock())});
}

}  // namespace tavren
