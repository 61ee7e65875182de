#pragma once
// The playlist panel: the arranged (filtered) items of the window's document in a table, the playlist's name under
// a search field that widens over it, the options, remove and count. The document keeps the name, the count and the
// table's reloads current; the panel adds the row styling, the search field, the keys and drag and drop.
#include <memory>
#include <optional>

#include "application/document/Document.h"
#include "application/foundation/Styles.h"
#include "application/panels/media/PanelView.h"
#include "application/panels/themed/ImageButton.h"
#include "application/panels/themed/ThemeCells.h"
#include "application/panels/themed/ThemeTable.h"
#include "platform/appkit/LayoutConstraint.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/TableView.h"
#include "platform/appkit/TextField.h"
#include "platform/foundation/NotificationCenter.h"

namespace tavren {

class PlaylistSearchField : public platform::SearchField, public platform::TextFieldDelegate {
public:
    static constexpr double collapsedWidth = 24, expandedWidth = 270, delay = 0.25;
    explicit PlaylistSearchField(platform::Rect frame = {0, 0, 24, 22});
    std::string className() const override { return "PlaylistSearchField"; }
    std::weak_ptr<platform::LayoutConstraint> widthConstraint;
    std::weak_ptr<platform::Button> nameButton;
    bool drawsBorder = false;
    bool isEditMode = false;

    void awakeFromNib() override;
    bool acceptsFirstResponder() const override { return drawsBorder; }
    void beginEditMode(std::function<void()> completion = nullptr);
    void mouseDown(const platform::Event& event) override;
    void controlTextDidEndEditing(platform::TextField&) override;
    // Sets the text without animation: widened (name hidden) for a text, collapsed for none; the edit mode stays.
    void setSearchString(const std::string& text);
    double width() const;
};

// The search field's cell: while the field rests collapsed (no border, not editing) only its magnifier, centred;
// otherwise the whole field.
class PlaylistSearchFieldCell : public platform::TextFieldCell {
public:
    using platform::TextFieldCell::TextFieldCell;
    std::string className() const override { return "PlaylistSearchFieldCell"; }
    void drawWithFrame(platform::GraphicsContext& context, platform::Rect cellFrame, platform::View& controlView) override;
};

// A row's title: drawn 6 points narrower than its frame, with the panel's search text marked in the filter colours.
// The tip over a title that does not fit is as high as the row's field, in the colours of the row under the pointer
// in the playlist panel the pointer is over: the selection's colours on a selected row, the lines after the first at
// half the text's alpha.
class PlaylistTableTextFieldCell : public ThemeTextFieldCell {
public:
    using ThemeTextFieldCell::ThemeTextFieldCell;
    std::string className() const override { return "PlaylistTableTextFieldCell"; }
    void drawWithFrame(platform::GraphicsContext& context, platform::Rect cellFrame, platform::View& controlView) override;
    std::optional<platform::Rect> expansionFrameWithFrame(platform::Rect cellFrame,
                                                          platform::View& controlView) const override;
    void drawWithExpansionFrame(platform::GraphicsContext& context, platform::Rect frame,
                                platform::View& controlView) override;
};

// Marks every occurrence of `search` (any letter case) before the text's first line break with the colours.
void highlightOccurrences(platform::AttributedString& text, const std::string& search, const FilterColors& colors);

class PlaylistTableCellView : public platform::TableCellView {
public:
    using platform::TableCellView::TableCellView;
    std::string className() const override { return "PlaylistTableCellView"; }
    std::weak_ptr<ImageButton> button;
    // The current row's button plays or pauses; another row's opens that row.
    void buttonClicked(platform::Object* sender);
};

class PlaylistTableRowView : public ThemeTableTrackingRowView {
public:
    using ThemeTableTrackingRowView::ThemeTableTrackingRowView;
    std::string className() const override { return "PlaylistTableRowView"; }
    std::shared_ptr<PlaylistTableCellView> playlistCellView() const;
    void draw(platform::GraphicsContext& context, platform::Rect dirtyRect) override;
    void mouseEntered(const platform::Event& event) override;
    void mouseExited(const platform::Event& event) override;
};

// The playlist's table: the clicks on its rows select, extend, drag and open them (it never moves the window), and
// a right click on a row pops up the playlist menu for that row.
class PlaylistTableView : public platform::TableView {
public:
    using platform::TableView::TableView;
    std::string className() const override { return "PlaylistTableView"; }
    std::shared_ptr<platform::Menu> menuForEvent(const platform::Event& event) override;
};

class PlaylistPanelView : public PanelView,
                          public PlaylistPanel,
                          public DocumentUI,
                          public platform::TableViewDataSource,
                          public platform::TableViewDelegate,
                          public platform::MenuDelegate {
public:
    explicit PlaylistPanelView(platform::Rect frame = {0, 0, 320, 320});
    std::string className() const override { return "PlaylistPanelView"; }

    bool showsExternalURLs = false;
    platform::IndexSet selectedRowIndexes;
    std::shared_ptr<platform::Button> dummyPlayButton;
    std::weak_ptr<PlaylistSearchField> searchField;
    std::weak_ptr<platform::Button> nameButton;
    std::weak_ptr<ImageButton> optionsButton;
    std::weak_ptr<platform::TableView> tableView;
    std::weak_ptr<platform::Button> removeButton;
    std::weak_ptr<platform::TextField> infoLabel;
    // The last playlist menu popped up from the options button or a row (for the host and tests).
    std::shared_ptr<platform::Menu> lastOptionsMenu;

    void awakeFromNib() override;
    void viewDidMoveToWindow() override;

    // PanelView
    void attach(const std::shared_ptr<PlayerWindow>& window) override;
    void detach(const std::shared_ptr<PlayerWindow>& window) override;
    double height() const override;
    double minimumHeight() const override { return 64; }
    void didShow() override;
    void reload(Theme theme) override;
    void rebuild() override;
    void modifierFlagsChanged(uint64_t flags) override;

    std::vector<UIObject> uiObjects() const;
    void updateSelection(const platform::IndexSet& proposed);
    void keyDown(const platform::Event& event) override;
    void optionsButtonClicked(platform::Object* sender);
    // The playlist menu for the table's selection (the options button's and the rows' context menu).
    std::shared_ptr<platform::Menu> playlistMenu();

    // PlaylistPanel
    platform::IndexSet selectedRows() const override;
    void selectRow(size_t row) override;
    std::string searchText() const override;
    void setSearchText(const std::string& text) override;
    void showCurrentItem() override;
    void beginSearchEditMode() override;
    std::shared_ptr<platform::Responder> keyResponder() const override { return table(); }

    // DocumentUI
    std::shared_ptr<PlayerWindow> playerWindow() const override { return PanelView::playerWindow(); }
    void willUpdateUI(const UIObject&, UISource) override;
    void didUpdateUI(const UIObject& object, UISource source) override;

    // Table
    long numberOfRows(platform::TableView&) override;
    std::shared_ptr<platform::TableRowView> rowViewForRow(platform::TableView&, long) override;
    std::shared_ptr<platform::View> viewFor(platform::TableView&, platform::TableColumn*, long row) override;
    std::optional<double> heightOfRow(platform::TableView&, long row) override { return rowHeight(row); }
    platform::IndexSet selectionIndexesForProposedSelection(platform::TableView&, const platform::IndexSet& p) override {
        updateSelection(p);
        return p;
    }
    void tableViewSelectionDidChange(platform::TableView& table) override { updateSelection(table.selectedRowIndexes()); }
    platform::PasteboardItemPtr pasteboardWriterForRow(platform::TableView&, long row) override;
    platform::DragOperation validateDrop(platform::TableView&, platform::DraggingInfo&, long row,
                                         DropOperation operation) override;
    bool acceptDrop(platform::TableView&, platform::DraggingInfo&, long row, DropOperation operation) override;
    std::optional<platform::Rect> confinementRectForMenu(platform::Menu&, platform::Screen*) override;

    double rowHeight(long row) const;
    std::shared_ptr<Document> document() const;
    // Reloads keeping the selection (and showing its first row).
    void reloadKeepingSelection();
    // Tells the host (and the inspector) the panel's height.
    void reportHeight();

    // Rows dropped from another window's table: the arranged items at those rows of the source document, inserted at
    // the items position of the arranged row r (the end past the last), then selected where they stand among the
    // arranged items. Nothing changes when the source is no player window's table or every index is stale.
    bool insertRowsFromOtherTable(const platform::TableView& source, const platform::IndexSet& rows, long r);

private:
    std::shared_ptr<PlaylistPanelView> self();
    AutoUIRegistrationPtr registration_;
    platform::NotificationToken searchToken_;
    bool observesSearch_ = false;
    std::shared_ptr<platform::TableView> table() const { return tableView.lock(); }
};

}  // namespace tavren
