#pragma once
// The media panel: one class for four tabs (media, audio, video, subtitle) chosen by its media type. Everything it
// shows is a list of rows in one table; the panel owns the row vocabulary (kinds, info, heights), builds the rows of
// its tab from the window's document on every document update of its table, and reports its height to its host.
#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/document/Document.h"
#include "application/panels/media/PanelView.h"
#include "application/panels/rows/CustomCellView.h"
#include "application/panels/themed/ThemeTable.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/TableView.h"
#include "platform/appkit/TrackingArea.h"

namespace tavren {

class MediaPanelView : public PanelView,
                       public platform::TableViewDataSource,
                       public platform::TableViewDelegate,
                       public DocumentUI,
                       public VideoEQRowsUpdating,
                       public RowDragPolicy {
public:
    struct Row {
        enum class RowType {
            separator = 0, text, check, button, tableButton, url, track, currentSize, size, zoom, aspectRatio,
            transform, videoEQ, filter0, filter1, filter2, filter3, audioEQ, audioDevice, audioSync, subtitleSync,
            subtitleOutputs, subtitleList, letterBox, osdType, subtitleHidden, speechVolume, speechSpeed,
        };
        using Info = std::map<std::string, std::any>;
        RowType type;
        std::optional<Info> info;

        // The raw value: the case name, which is also the identifier of the row's cell prototype.
        static std::string rawValue(RowType type);
        static std::optional<RowType> fromRawValue(const std::string& raw);
        static const std::vector<RowType>& allTypes();
        bool isFilter() const { return type >= RowType::filter0 && type <= RowType::filter3; }
        template <typename T>
        const T* value(const std::string& key) const {
            if (!info) return nullptr;
            auto it = info->find(key);
            return it == info->end() ? nullptr : std::any_cast<T>(&it->second);
        }
    };
    using RowType = Row::RowType;
    using GroupStyle = CustomCellView::GroupStyle;
    using SeparatorStyle = SeparatorCellView::Style;

    explicit MediaPanelView(platform::Rect frame = {0, 0, 320, 320});
    ~MediaPanelView() override;
    std::string className() const override { return "MediaPanelView"; }

    // Outlets.
    std::weak_ptr<platform::Button> multiselectTracksButton;
    std::weak_ptr<platform::Button> rotateTracksButton;
    std::weak_ptr<platform::TableView> tableView;
    std::weak_ptr<platform::View> currentSizeCellView;
    std::weak_ptr<platform::View> sizeCellView;
    platform::TrackingAreaPtr trackingArea;

    std::vector<Row> rows;

    void awakeFromNib() override;
    void setMediaType(std::optional<MediaType> type) override;

    // PanelView
    void attach(const std::shared_ptr<PlayerWindow>& window) override;
    void detach(const std::shared_ptr<PlayerWindow>& window) override;
    double height() const override;
    double minimumHeight() const override;
    void reload(Theme theme) override;
    void rebuild() override;
    void modifierFlagsChanged(uint64_t flags) override;

    std::vector<UIObject> uiObjects() const;
    void rebuildRows();
    // The tab builders and their steps.
    void buildMediaTabRows();
    void buildTrackTabRows();
    void appendResourceGroup(const platform::URL& url, const std::optional<platform::URL>& counterpart,
                             const std::shared_ptr<Track>& track, std::optional<platform::URL>& lastURL);
    void appendTrackRow(const std::shared_ptr<Track>& track, const std::optional<std::string>& file);
    void appendSubtitleRows(const std::shared_ptr<Track>& track);
    void appendAudioRows();
    void appendVideoRows();
    void appendSubtitleOptionRows();
    static Row trackRow(const std::shared_ptr<Track>& track, const std::optional<std::string>& file, GroupStyle style);
    static Row urlRow(const platform::URL& url, const std::optional<platform::URL>& counterpart);
    static Row audioEQRow(const std::optional<AudioEQ>& eq);
    static Row separator(SeparatorStyle style, std::optional<GroupStyle> group = std::nullopt);
    static Row disabledText(const std::string& key);
    // The kind of a filter's row by its count of numeric inputs (filters with more show their first three).
    static RowType filterRowType(size_t numericInputs);

    void updateSizeCells() override;
    bool isRotateButtonHidden() const;
    // VideoEQRowsUpdating: the shown cells of those rows refresh their controls (rows not in view have no cell).
    void updateVideoEQRows() override;
    void updateChangedFilterRows() override;

    // The height of a row, from its kind and info alone.
    double rowHeight(long row) const;

    // Filter drags (video tab).
    bool canDragRow(long row) const override;
    // The move a drop of the dragged row `first` above `row` makes in the filter list (from, to), or none when the
    // positions fall outside it.
    std::optional<std::pair<size_t, size_t>> filterMove(long first, long row, size_t filterCount) const;
    bool moveFilterRow(long first, long row);

    // Table data source and delegate.
    long numberOfRows(platform::TableView&) override { return static_cast<long>(rows.size()); }
    std::shared_ptr<platform::View> viewFor(platform::TableView&, platform::TableColumn*, long row) override;
    std::shared_ptr<platform::TableRowView> rowViewForRow(platform::TableView&, long row) override;
    std::optional<double> heightOfRow(platform::TableView&, long row) override { return rowHeight(row); }
    bool shouldSelectRow(platform::TableView&, long) override { return false; }
    void didAddRowView(platform::TableView&, platform::TableRowView& rowView, long row) override;
    // A row's cell goes back to the table's pool: it stops following the window until it is configured again.
    void didRemoveRowView(platform::TableView&, platform::TableRowView& rowView, long row) override;
    platform::PasteboardItemPtr pasteboardWriterForRow(platform::TableView&, long row) override;
    platform::DragOperation validateDrop(platform::TableView&, platform::DraggingInfo&, long row,
                                         DropOperation operation) override;
    bool acceptDrop(platform::TableView&, platform::DraggingInfo&, long row, DropOperation operation) override;

    // DocumentUI
    std::shared_ptr<PlayerWindow> playerWindow() const override { return PanelView::playerWindow(); }
    void willUpdateUI(const UIObject&, UISource) override { rebuildRows(); }
    void didUpdateUI(const UIObject&, UISource) override { reportHeight(); }
    // Tells the host (and the inspector) the panel's height.
    void reportHeight();

    void updateTrackingAreas() override;
    void mouseEntered(const platform::Event& event) override;
    void mouseExited(const platform::Event& event) override;

    // Reports of the panel's height to the inspector (installed by the composition root; empty: none).
    static std::function<void()>& inspectorHeightDidChange();

private:
    std::shared_ptr<MediaPanelView> self();
    std::shared_ptr<Media> media() const;
    AutoUIRegistrationPtr registration_;
    std::shared_ptr<void> settingObservation_;
    std::shared_ptr<platform::TableView> table() const { return tableView.lock(); }
};

}  // namespace tavren
