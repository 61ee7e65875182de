#pragma once
// The audio tab's rows: the audio delay, the ten-band equaliser with its preset pop-up, and the output device.
#include <array>
#include <memory>
#include <optional>

#include "application/media/AudioEQ.h"
#include "application/panels/rows/CustomCellView.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/Slider.h"
#include "platform/appkit/TextField.h"

namespace tavren {

// A row that edits one number under the keys "value", "valueMin" and "valueMax", to which its controls are bound:
// the cell's text field (and its slider and stepper) show the value; a write commits through setValue, a typed text
// that is no number is refused, and an emptied field (no value: setNilValueForKey) resets it on the next turn of the
// main loop.
class ValueCellView : public TargetTrackCellView {
public:
    using TargetTrackCellView::TargetTrackCellView;
    virtual double valueMin() const = 0;
    virtual double valueMax() const = 0;
    virtual double value() const = 0;
    virtual void setValue(double value) = 0;
    // The value an emptied field stands for.
    virtual double resetValue() const { return 0; }
    void setNilValue();
    std::any valueForKey(const std::string& key) const override;
    void setValueForKey(const std::any& value, const std::string& key) override;
    void setNilValueForKey(const std::string& key) override;
    void awakeFromNib() override;
    // The value changed elsewhere: the bound controls read it again.
    void valueDidChange() { announceChange({"value"}); }
};

class AudioSyncCellView : public ValueCellView {
public:
    using ValueCellView::ValueCellView;
    std::string className() const override { return "AudioSyncCellView"; }
    std::weak_ptr<platform::Button> revertButton, pullButton, pushButton;
    std::weak_ptr<platform::TextField> label;
    double valueMin() const override { return -10; }
    double valueMax() const override { return 10; }
    double value() const override;
    void setValue(double value) override;
    void awakeFromNib() override;
    void startObserving(const std::shared_ptr<PlayerWindow>& window) override;
    void stopObserving(const std::shared_ptr<PlayerWindow>&) override { detachControls(); }
    std::vector<std::shared_ptr<platform::View>> hoverViews() const override { return {revertButton.lock()}; }
};

class AudioEQEditView : public platform::View, public AudioEQEditing {
public:
    explicit AudioEQEditView(platform::Rect frame = {0, 0, 300, 140}) : View(frame) {}
    std::string className() const override { return "AudioEQEditView"; }
    std::array<std::weak_ptr<platform::Slider>, 10> sliders;
    void updateAudioEQ(const std::optional<AudioEQ>& eq) override;
};

class AudioEQCellView : public DocumentUICellView {
public:
    using DocumentUICellView::DocumentUICellView;
    std::string className() const override { return "AudioEQCellView"; }
    std::optional<AudioEQ> audioEQ;
    std::weak_ptr<platform::TextField> label;
    std::weak_ptr<platform::PopUpButton> popUpButton;
    std::weak_ptr<AudioEQEditView> editView;
    static constexpr double inputValueMin = -12, inputValueMax = 12;
    // Band i: value i of the row's equaliser; 0 past its values or without one.
    double bandValue(size_t band) const;
    void setBandValue(size_t band, double value);
    // The band keys the edit view's sliders are bound to ("input32Value" … "input16KValue"), and the sliders' range
    // ("inputValueMin", "inputValueMax").
    static const std::array<std::string, 10>& bandKeys();
    std::any valueForKey(const std::string& key) const override;
    void setValueForKey(const std::any& value, const std::string& key) override;
    void awakeFromNib() override;
    void startObserving(const std::shared_ptr<PlayerWindow>& window) override;
    void stopObserving(const std::shared_ptr<PlayerWindow>&) override { detachControls(); }
    void didUpdateUI(const UIObject& object, UISource source) override;
};

class AudioDeviceCellView : public DocumentUICellView {
public:
    using DocumentUICellView::DocumentUICellView;
    std::string className() const override { return "AudioDeviceCellView"; }
    std::weak_ptr<platform::TextField> label;
    std::weak_ptr<platform::PopUpButton> popUpButton;
    void awakeFromNib() override;
    void startObserving(const std::shared_ptr<PlayerWindow>& window) override;
    void stopObserving(const std::shared_ptr<PlayerWindow>&) override { detachControls(); }
};

}  // namespace tavren
