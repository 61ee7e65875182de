#pragma once
// The subtitle tab's rows: per track its delay, its outputs (display, speech, list) and its list of subtitles; for
// the window the OSD type, the hide switch and the letter box; the speech volume and speed.
#include <memory>
#include <set>

#include "application/media/PlayerOutlet.h"
#include "application/panels/rows/AudioRows.h"
#include "application/panels/themed/ThemeTable.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/Slider.h"
#include "platform/foundation/NotificationCenter.h"

namespace tavren {

// Runs a block on the main thread: at once when already there, else later on the main queue while the object
// still exists.
template <typename T>
void onMainQueue(const std::shared_ptr<T>& object, std::function<void(T&)> block) {
    if (platform::DispatchQueue::isMainThread()) {
        block(*object);
        return;
    }
    std::weak_ptr<T> weak = object;
    platform::DispatchQueue::main()->async([weak, block] {
        if (auto self = weak.lock()) block(*self);
    });
}

// Follows one key path of an observable (the window's player layer) through the observation hub, with the initial
// delivery, until stopped or destroyed; the action runs on the main thread (at once there, else queued).
class HubKeyFollower {
public:
    explicit HubKeyFollower(std::string keyPath) : keyPath_(std::move(keyPath)) {}
    HubKeyFollower(const HubKeyFollower&) = delete;
    HubKeyFollower& operator=(const HubKeyFollower&) = delete;
    ~HubKeyFollower() { stop(); }
    void start(const std::shared_ptr<platform::Observable>& object, std::function<void()> action);
    void stop();

private:
    std::string keyPath_;
    std::weak_ptr<platform::Observable> observed_;
};

class SubtitleSyncCellView : public ValueCellView {
public:
    using ValueCellView::ValueCellView;
    ~SubtitleSyncCellView() override { stopObserving(nullptr); }
    std::string className() const override { return "SubtitleSyncCellView"; }
    std::weak_ptr<platform::Button> revertButton, pullButton, pushButton;
    std::weak_ptr<platform::TextField> label;
    double valueMin() const override { return -3600; }
    double valueMax() const override { return 3600; }
    double value() const override;
    void setValue(double value) override;
    void awakeFromNib() override;
    void startObserving(const std::shared_ptr<PlayerWindow>& window) override;
    void stopObserving(const std::shared_ptr<PlayerWindow>& window) override;
    std::vector<std::shared_ptr<platform::View>> hoverViews() const override { return {revertButton.lock()}; }
    // A delay changed (on any thread): the field follows when it is this row's track.
    void subtitleDelayDidChange(const std::shared_ptr<Track>& track);

private:
    platform::NotificationToken token_;
    bool observing_ = false;
};

class SpeechValueCellView : public ValueCellView {
public:
    SpeechValueCellView(bool isSpeed, platform::Rect frame = {0, 0, 320, 22}) : ValueCellView(frame), isSpeed_(isSpeed) {}
    std::string className() const override { return isSpeed_ ? "SpeechSpeedCellView" : "SpeechVolumeCellView"; }
    std::weak_ptr<platform::TextField> label;
    std::weak_ptr<platform::Slider> slider;
    std::weak_ptr<platform::Stepper> stepper;
    double valueMin() const override { return isSpeed_ ? 90 : 0; }
    double valueMax() const override { return isSpeed_ ? 400 : 1; }
    double resetValue() const override { return isSpeed_ ? 180 : 1; }
    double value() const override;
    void setValue(double value) override;
    void awakeFromNib() override;
    void startObserving(const std::shared_ptr<PlayerWindow>& window) override;
    void stopObserving(const std::shared_ptr<PlayerWindow>&) override { detachControls(); }
    std::vector<std::shared_ptr<platform::View>> hoverViews() const override { return {stepper.lock()}; }

private:
    bool isSpeed_;
};

class SubtitleOutputsCellView : public TargetTrackCellView {
public:
    using TargetTrackCellView::TargetTrackCellView;
    std::string className() const override { return "SubtitleOutputsCellView"; }
    std::weak_ptr<platform::SegmentedControl> segmentedControl, listButton;
    void awakeFromNib() override;
    void startObserving(const std::shared_ptr<PlayerWindow>& window) override;
    void segmentedControlClicked(platform::Object* sender);
    void listButtonClicked(platform::Object* sender);
};

class SubtitleHiddenCellView : public CustomCellView {
public:
    using CustomCellView::CustomCellView;
    std::string className() const override { return "SubtitleHiddenCellView"; }
    std::weak_ptr<platform::Button> button;
    void awakeFromNib() override;
    // Follows the window's subtitle part hiding and showing, however it changes, while observing.
    void startObserving(const std::shared_ptr<PlayerWindow>& window) override;
    void stopObserving(const std::shared_ptr<PlayerWindow>&) override { hidden_.stop(); }
    void updateControls() override { updateTitle(); }
    void updateTitle();

private:
    HubKeyFollower hidden_{"subtitle.isHidden"};
};

class OSDTypeCellView : public DocumentUICellView {
public:
    using DocumentUICellView::DocumentUICellView;
    std::string className() const override { return "OSDTypeCellView"; }
    std::weak_ptr<platform::TextField> label;
    std::weak_ptr<platform::PopUpButton> popUpButton;
    // Under the key "osdTypeValue", to which the pop-up's selected tag is bound.
    long osdTypeValue() const;
    // 2 top and bottom, 1 side by side, any other value 2D.
    void setOSDTypeValue(long value);
    std::any valueForKey(const std::string& key) const override;
    void setValueForKey(const std::any& value, const std::string& key) override;
    void awakeFromNib() override;
    // Follows the layer's OSD type while observing.
    void startObserving(const std::shared_ptr<PlayerWindow>& window) override;
    void stopObserving(const std::shared_ptr<PlayerWindow>&) override { osdType_.stop(); }

private:
    HubKeyFollower osdType_{"osdType"};
};

class LetterBoxCellView : public DocumentUICellView {
public:
    using DocumentUICellView::DocumentUICellView;
    std::string className() const override { return "LetterBoxCellView"; }
    std::weak_ptr<platform::TextField> label;
    std::weak_ptr<platform::PopUpButton> popUpButton;
    // The layer's line count without its side: −1 (one line above the picture) reads 1. Under the key
    // "letterBoxLineCount", to which the pop-up's selected tag is bound both ways.
    long letterBoxLineCount() const;
    void setLetterBoxLineCount(long count);
    std::any valueForKey(const std::string& key) const override;
    void setValueForKey(const std::any& value, const std::string& key) override;
    void awakeFromNib() override;
    // Follows the layer's line count while observing.
    void startObserving(const std::shared_ptr<PlayerWindow>& window) override;
    void stopObserving(const std::shared_ptr<PlayerWindow>&) override { lineCount_.stop(); }

private:
    HubKeyFollower lineCount_{"letterBoxLineCount"};
};

// The row view of the subtitle list: the row's sync button shows while the pointer is over the row (the tracking
// area and the first hiding come from the base).
class SubtitleListTableRowView : public ThemeTableTrackingRowView {
public:
    using ThemeTableTrackingRowView::ThemeTableTrackingRowView;
    std::string className() const override { return "SubtitleListTableRowView"; }
    void mouseEntered(const platform::Event& event) override;
    void mouseExited(const platform::Event& event) override;
    // The sync button of the row's first cell, or null.
    std::shared_ptr<platform::Button> syncButton() const;
};

class SubtitleListCellView;

// Moves the list's selection to the subtitle being shown.
class SubtitleListPlayerOutlet : public PlayerOutlet, public std::enable_shared_from_this<SubtitleListPlayerOutlet> {
public:
    std::weak_ptr<platform::TableView> tableView;
    void playerSubtitlesDidChange(Player& player, const std::set<int>& indexes, bool changed,
                                  const std::shared_ptr<Track>& track, double time) override;
    void selectRow(long row);
};

class SubtitleListCellView : public TargetTrackCellView,
                             public platform::TableViewDataSource,
                             public platform::TableViewDelegate {
public:
    using TargetTrackCellView::TargetTrackCellView;
    ~SubtitleListCellView() override;
    std::string className() const override { return "SubtitleListCellView"; }
    std::weak_ptr<platform::TableView> tableView;
    std::shared_ptr<SubtitleListPlayerOutlet> playerOutlet;

    void awakeFromNib() override;
    void startObserving(const std::shared_ptr<PlayerWindow>& window) override;
    void stopObserving(const std::shared_ptr<PlayerWindow>& window) override;
    void attachOutlet();
    void detachOutlet();
    void reload();
    void gotoSelected();
    void sync(platform::Object* sender);

    long numberOfRows(platform::TableView&) override;
    std::shared_ptr<platform::View> viewFor(platform::TableView&, platform::TableColumn* column, long row) override;
    std::shared_ptr<platform::TableRowView> rowViewForRow(platform::TableView&, long) override;

    // The width a bitmap subtitle of the size is drawn at for a row of the height (0: drawn not at all).
    static double bitmapWidth(platform::Size imageSize, double rowHeight);

private:
    // The subtitles of one reload: the row count and every row come from the same list.
    std::shared_ptr<const std::vector<Subtitle>> snapshot_;
    platform::NotificationToken delayToken_;
    std::weak_ptr<platform::Observable> observedTrack_;
};

}  // namespace tavren
