#pragma once
// The panels' table look: a table whose inert parts drag the window, row views that draw the rounded boxes joining
// grouped rows, and rows whose hover controls show only while the mouse is over them.
#include <memory>

#include "platform/appkit/TableView.h"
#include "platform/appkit/TrackingArea.h"

namespace tavren {

class CustomCellView;

// A table delegate that lets the user drag some of its rows (the media panel's filter rows).
class RowDragPolicy {
public:
    virtual ~RowDragPolicy() = default;
    virtual bool canDragRow(long row) const = 0;
};

class ThemeTableView : public platform::TableView {
public:
    using platform::TableView::TableView;
    std::string className() const override { return "ThemeTableView"; }
    // A click on a row the delegate lets the user drag selects and drags as usual; any other click on the table
    // drags the window (when it can move).
    void mouseDown(const platform::Event& event) override;
    bool validateProposedFirstResponder(platform::Responder& responder, const platform::Event* event) override;
};

class ThemeTableRowView : public platform::TableRowView {
public:
    using platform::TableRowView::TableRowView;
    std::string className() const override { return "ThemeTableRowView"; }
    bool isTableViewFocused() const;
    void draw(platform::GraphicsContext& context, platform::Rect dirtyRect) override;
    // The first cell among the subviews (the one whose group style the box follows).
    std::shared_ptr<CustomCellView> cellView() const;
    // The group box of a group style in bounds (none: no box) and whether it is filled.
    struct Box {
        platform::Rect rect;
        bool filled;
    };
    static std::optional<Box> groupBox(int groupStyle, platform::Rect bounds);
};

class ThemeTableTrackingRowView : public ThemeTableRowView {
public:
    using ThemeTableRowView::ThemeTableRowView;
    std::string className() const override { return "ThemeTableTrackingRowView"; }
    platform::TrackingAreaPtr trackingArea;
    void updateTrackingAreas() override;
    void mouseEntered(const platform::Event& event) override;
    void mouseExited(const platform::Event& event) override;
    void setHoverViewsHidden(bool hidden);
};

// The row view of the file and video-equaliser rows: a band in the panel's group colour.
class GroupRowView : public ThemeTableRowView {
public:
    using ThemeTableRowView::ThemeTableRowView;
    std::string className() const override { return "GroupRowView"; }
    void draw(platform::GraphicsContext& context, platform::Rect dirtyRect) override;
};

}  // namespace tavren
