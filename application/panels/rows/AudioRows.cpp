#include "application/panels/rows/AudioRows.h"

#include <cmath>
#include <cstdlib>

#include "application/foundation/Localization.h"
#include "application/media/PlayerImpl.h"
#include "application/media/player/Player.h"
#include "application/panels/media/MediaPanelView.h"
#include "application/panels/rows/CellValues.h"
#include "application/window/view/PlayerViewParts.h"
#include "platform/dispatch/Dispatch.h"

namespace tavren {

using namespace platform;

// ---- ValueCellView -------------------------------------------------------------------------------------------------

void ValueCellView::awakeFromNib() {
    TargetTrackCellView::awakeFromNib();
    if (textField) {
        textField->setFont(Font::monospacedDigitSystemFont(Font::systemFontSize()));
        textField->setTarget(std::static_pointer_cast<ActionObject>(shared_from_this()));
        textField->setAction("valueFieldChanged:");
    }
    addAction("valueFieldChanged:", [this](Object* sender) { valueFieldChanged(sender); });
}

void ValueCellView::setNilValue() {
    std::weak_ptr<ValueCellView> weak = std::static_pointer_cast<ValueCellView>(shared_from_this());
    DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock())
            if (self->document()) self->setValue(self->resetValue());
    });
}

void ValueCellView::valueFieldChanged(Object* sender) {
    auto field = dynamic_cast<TextField*>(sender);
    if (!field) return;
    std::string text = field->stringValue();
    auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        setNilValue();
        return;
    }
    char* end = nullptr;
    double v = std::strtod(text.c_str() + first, &end);
    if (end == text.c_str() + first) {
        field->setDoubleValue(value());  // not a number: the field shows the value again
        return;
    }
    setValue(v);
}

// ---- AudioSyncCellView ---------------------------------------------------------------------------------------------

void AudioSyncCellView::awakeFromNib() {
    ValueCellView::awakeFromNib();
    if (auto l = label.lock()) l->setStringValue(localized("nlw-bs-4xB.title", "MainMenu") + ":");
    if (auto b = pullButton.lock()) b->setTitle(localized("kQI-PG-l3R.title", "MainMenu"));
    if (auto b = pushButton.lock()) b->setTitle(localized("3Vn-Oq-Bnx.title", "MainMenu"));
}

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
    if (eq) {
        for (size_t i = 0; i < sliders.size(); ++i) {
            auto slider = sliders[i].lock();
            if (!slider) continue;
            double target = i < eq->values.size() ? eq->values[i] : 0;
            double shown = slider->doubleValue();
            if (std::isnan(shown) || shown != target) slider->setDoubleValue(target);
        }
    }
    for (const auto& sub : subviews())
        if (auto control = std::dynamic_pointer_cast<Control>(sub))
            if (control->isEnabled() != eq.has_value()) control->setEnabled(eq.has_value());
}

// ---- AudioEQCellView -----------------------------------------------------------------------------------------------

void AudioEQCellView::awakeFromNib() {
    DocumentUICellView::awakeFromNib();
    if (auto l = label.lock()) l->setStringValue(localized("3HM-iA-90J.title", "MainMenu") + ":");
    if (auto popUp = popUpButton.lock()) {
        popUp->menu()->removeAllItems();
        if (auto items = documentHooks().audioEQMenuItems)
            for (auto& item : items(nullptr)) popUp->menu()->addItem(item);
        popUp->menu()->setDelegate(std::dynamic_pointer_cast<MenuDelegate>(shared_from_this()));
        popUp->setAutoenablesItems(false);
    }
    addAction("bandSliderChanged:", [this](Object* sender) { bandSliderChanged(sender); });
    if (auto edit = editView.lock())
        for (auto& weak : edit->sliders)
            if (auto slider = weak.lock()) {
                slider->setTarget(std::static_pointer_cast<ActionObject>(shared_from_this()));
                slider->setAction("bandSliderChanged:");
            }
}

double AudioEQCellView::bandValue(size_t band) const {
    if (!audioEQ || band >= audioEQ->values.size()) return 0;
    return audioEQ->values[band];
}

void AudioEQCellView::setBandValue(size_t band, double value) {
    if (band >= AudioEQ::bandCount) return;
    auto gain = roundedToHundredths(value, inputValueMin, inputValueMax);
    if (!gain) return;
    auto edit = editView.lock();
    if (audioEQ && !audioEQ->name.empty()) {
        // Editing a named preset makes the row's copy a custom equaliser first.
        audioEQ = AudioEQ{0, "", audioEQ->values};
        if (edit) edit->updateAudioEQ(audioEQ);
    }
    if (audioEQ) {
        // An equaliser with fewer than ten values is padded before the band is set.
        if (audioEQ->values.size() < AudioEQ::bandCount) audioEQ->values.resize(AudioEQ::bandCount, 0.0f);
        audioEQ->values[band] = static_cast<float>(value);
    }
    if (edit) edit->updateAudioEQ(audioEQ);
    if (auto d = document()) d->applyAudioEQ(audioEQ, false, static_cast<int>(band));
}

void AudioEQCellView::bandSliderChanged(Object* sender) {
    auto slider = dynamic_cast<Slider*>(sender);
    if (!slider || slider->tag() < 0) return;
    setBandValue(static_cast<size_t>(slider->tag()), slider->doubleValue());
}

void AudioEQCellView::startObserving(const std::shared_ptr<PlayerWindow>& window) {
    auto edit = editView.lock();
    attachControls(window, {UIObject(UIObjectKind::audioEQPopUpButton, popUpButton.lock()),
                            UIObject(UIObjectKind::audioEQEditView, edit)});
}

void AudioEQCellView::didUpdateUI(const UIObject&, UISource source) {
    if (source != UISource::audioEQ) return;
    auto panel = std::dynamic_pointer_cast<MediaPanelView>(panelView());
    if (!panel) return;
    // The row grows or shrinks with the equaliser: the panel rebuilds later, once this update has returned.
    std::weak_ptr<MediaPanelView> weak = panel;
    DispatchQueue::main()->async([weak] {
        auto p = weak.lock();
        if (!p) return;
        p->rebuild();
        p->reportHeight();
    });
}

// ---- AudioDeviceCellView -------------------------------------------------------------------------------------------

void AudioDeviceCellView::awakeFromNib() {
    DocumentUICellView::awakeFromNib();
    if (auto l = label.lock()) l->setStringValue(localized("E4x-2t-BJQ.title", "MainMenu") + ":");
    if (auto popUp = popUpButton.lock())
        popUp->menu()->setDelegate(std::dynamic_pointer_cast<MenuDelegate>(shared_from_this()));
}

void AudioDeviceCellView::startObserving(const std::shared_ptr<PlayerWindow>& window) {
    attachControls(window, {UIObject(UIObjectKind::audioDevicePopUpButton, popUpButton.lock())});
}

}  // namespace tavren
