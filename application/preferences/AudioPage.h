#pragma once
// The audio page: one row per present output device (its channel count, delay and digital pass-through codecs, kept
// in "Tavren_audioDeviceInfo"; entries of absent devices stay stored), the default output device and the delay step.
// Device changes may be announced on any thread; the page redraws on the main queue.
#include <memory>
#include <vector>

#include "application/foundation/Settings.h"
#include "application/preferences/PreferencePage.h"
#include "platform/appkit/Slider.h"
#include "platform/appkit/TableView.h"

namespace tavren {

// The pass-through column's cell: a push button titled with the row's codecs that opens the codec menu.
class PassthroughCellView : public platform::TableCellView {
public:
    using TableCellView::TableCellView;
    std::string className() const override { return "PassthroughCellView"; }
    std::shared_ptr<platform::Button> button;
};

class AudioPageView : public PreferencePageView, public platform::TableViewDataSource, public platform::TableViewDelegate {
public:
    static std::shared_ptr<AudioPageView> make(platform::UserDefaults& store);
    explicit AudioPageView(platform::UserDefaults& store) : PreferencePageView(PreferencesPage::audio), store_(store) {}
    ~AudioPageView() override;
    std::string className() const override { return "AudioPageView"; }
    void awakeFromNib() override;

    std::shared_ptr<platform::TableView> devicesTableView;
    std::shared_ptr<platform::PopUpButton> defaultDevicePopUpButton;
    // The delay step: the slider's value is a position (below 0.1 the three small steps), the field its text.
    std::shared_ptr<platform::Slider> delayUnitSlider;
    std::shared_ptr<platform::TextField> delayUnitTextField;
    const std::vector<defaults::AudioDeviceInfo>& deviceInfo() const { return deviceInfo_; }

    // The slider position of a step (0.01, 0.02 and 0.05 at −0.2, −0.1 and 0; any other step at itself) and the
    // step a position stands for.
    static double delayUnitSliderPosition(double step);
    static double delayUnitForSliderPosition(double position);
    void positionDelayUnitSlider();
    void delayUnitSliderAction();
    // "%.1f sec." for a step with at most one decimal, "%.2f sec." otherwise.
    void showAudioDelayUnit();
    // The default-device pop-up is drawn in the menu styles of the current appearance.
    void viewDidChangeEffectiveAppearance() override;

    // The device list changed (or the default device): new devices get an entry, the table and pop-up rebuild.
    void devicesDidChange();
    void reloadDefaultDevicePopUp();
    // Edits of a row (the field's or button's tag is the row).
    void channelCountDidChange(platform::TextField& field);
    void delayDidChange(platform::TextField& field);
    // Opens the codec menu of the button's row (each offered codec, ticked when passed through).
    void passthroughButtonClicked(platform::Button& button);
    // A codec menu item chose: the codec joins or leaves the row's list.
    void togglePassthrough(long row, const std::string& codec);
    // A row's button title: the ids in ascending order, ", " between, or "None".
    static std::string passthroughTitle(const std::vector<Codec>& codecs);
    void changeDefaultDevice();

    long numberOfRows(platform::TableView&) override;
    std::shared_ptr<platform::View> viewFor(platform::TableView&, platform::TableColumn* column, long row) override;

    // The codecs a row offers for pass-through.
    static const std::vector<std::string>& offeredCodecs();

private:
    defaults::AudioDeviceInfo* entry(long row);
    void store();
    platform::UserDefaults& store_;
    std::vector<defaults::AudioDeviceInfo> deviceInfo_;
    uint64_t defaultObserver_ = 0;
    uint64_t devicesObserver_ = 0;
};

}  // namespace tavren
