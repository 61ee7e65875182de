#pragma once
// The base of every row cell of the media panel, and the simple rows built on it: separators, buttons, file rows,
// track rows and the base of the rows that belong to one subtitle track.
//
// A cell keeps no model state: it reads every live value through cell → panel → player window → document at the
// moment of use and does nothing when a link is missing. Cells are made from prototypes and reused: each time the
// table shows one the panel gives it a group style, its row and itself (configure), then the row's data.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/document/Document.h"
#include "application/media/Track.h"
#include "application/menus/MenuTitles.h"
#include "application/panels/themed/ImageButton.h"
#include "application/panels/themed/ThemeCells.h"
#include "application/panels/themed/ThemeTable.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/TableView.h"
#include "platform/foundation/URL.h"

namespace tavren {

class PanelView;
class MediaPanelView;

class CustomCellView : public platform::TableCellView, public platform::MenuDelegate {
public:
    enum class GroupStyle : uint8_t { none = 0, title, top, middle, bottom };

    explicit CustomCellView(platform::Rect frame = {0, 0, 320, 20});
    ~CustomCellView() override;
    std::string className() const override { return "CustomCellView"; }

    long row = -1;
    GroupStyle groupStyle = GroupStyle::none;

    std::shared_ptr<PanelView> panelView() const { return panelView_.lock(); }
    // Stops following the old panel's window, stores the panel, starts following the new panel's window.
    void setPanelView(const std::shared_ptr<PanelView>& panel);
    virtual void configure(long row, const std::shared_ptr<PanelView>& panel);
    virtual void updateControls() {}
    virtual void startObserving(const std::shared_ptr<PlayerWindow>& window) {}
    virtual void stopObserving(const std::shared_ptr<PlayerWindow>& window) {}
    virtual std::vector<std::shared_ptr<platform::View>> hoverViews() const { return {}; }
    void modifierFlagsChanged() override {}

    // The panel's player window and its document (nothing when a link is missing).
    std::shared_ptr<PlayerWindow> playerWindow() const;
    std::shared_ptr<Document> document() const;

    // Pop-up menus of the cell mark the player window while they are open.
    void menuWillOpen(platform::Menu& menu) override;
    void menuDidClose(platform::Menu& menu) override;

protected:
    // A change of keys made elsewhere: will-change of each, then did-change of each, so bound controls re-read them.
    void announceChange(std::initializer_list<std::string> keys);
    void announceChange(const std::vector<std::string>& keys);
    // A block that announces a change of the key while the cell lives (the cell held weakly).
    std::function<void()> announcer(std::string key);
    // Registers controls of a DocumentUI cell with the window's document until stopObserving (or the cell's end).
    void attachControls(const std::shared_ptr<PlayerWindow>& window, const std::vector<UIObject>& objects);
    void detachControls() { registration_.reset(); }

private:
    std::weak_ptr<PanelView> panelView_;
    AutoUIRegistrationPtr registration_;
};

// Answers DocumentUI's player window with the cell's.
class DocumentUICellView : public CustomCellView, public DocumentUI {
public:
    using CustomCellView::CustomCellView;
    std::shared_ptr<PlayerWindow> playerWindow() const override { return CustomCellView::playerWindow(); }
};

class SeparatorCellView : public CustomCellView {
public:
    struct Style {
        enum class Kind { space, upper, center, lower };
        Kind kind = Kind::center;
        double space = 0;  // the height of a space
        static Style spacer(double h) { return {Kind::space, h}; }
        static Style upper() { return {Kind::upper, 0}; }
        static Style center() { return {Kind::center, 0}; }
        static Style lower() { return {Kind::lower, 0}; }
        friend bool operator==(const Style&, const Style&) = default;
    };
    using CustomCellView::CustomCellView;
    std::string className() const override { return "SeparatorCellView"; }
    Style style = Style::center();
    void draw(platform::GraphicsContext& context, platform::Rect dirtyRect) override;
    // The line's rectangle in the bounds for the screen scale (none for a space).
    std::optional<platform::Rect> lineRect(double scale) const;
};

class ButtonCellView : public CustomCellView {
public:
    using CustomCellView::CustomCellView;
    std::string className() const override { return "ButtonCellView"; }
    std::weak_ptr<platform::Button> button;
};

// A file of the media: its icon (a button whose menu lists the file's commands) and its name.
class URLCellView : public CustomCellView {
public:
    using CustomCellView::CustomCellView;
    std::string className() const override { return "URLCellView"; }
    std::weak_ptr<platform::Button> button;
    void setURL(const platform::URL& url, const std::optional<platform::URL>& counterpart);
    void buttonClicked(platform::Object* sender);
    // The text shown for a URL of the media (a web address without its user info).
    static std::string displayText(const platform::URL& url, const std::optional<platform::URL>& counterpart,
                                   const std::shared_ptr<Media>& media);
    // The URLs of the media's resources other than the main file, in resource order.
    static std::vector<platform::URL> otherURLs(const Media& media);
    // The URL a tag names: the main file for a negative tag, else that other file; none for a stale tag.
    static std::optional<platform::URL> urlForTag(const Media& media, long tag);
    // The last menu the button popped up (kept for the host and tests).
    std::shared_ptr<platform::Menu> lastMenu;
};

// Answers "performClick:" (the track summary's action) with a click of its own.
class TrackCheckButton : public platform::Button {
public:
    explicit TrackCheckButton(platform::Rect frame = {0, 0, 18, 18});
    std::string className() const override { return "TrackCheckButton"; }
    bool isAdditional = false;
    bool drawsBezel = false;
    void draw(platform::GraphicsContext& context, platform::Rect dirtyRect) override;
};

// The summary of a track row: the summary line as it is, its codec badges and kind icon drawn as pictures.
class TrackTextFieldCell : public ThemeTextFieldCell {
public:
    using ThemeTextFieldCell::ThemeTextFieldCell;
    std::string className() const override { return "TrackTextFieldCell"; }
    void drawWithFrame(platform::GraphicsContext& context, platform::Rect cellFrame, platform::View& controlView) override;
};

// The summary of a track row: a single click sends its action to its target before the usual mouse-up.
class TrackTextField : public platform::TextField {
public:
    using platform::TextField::TextField;
    std::string className() const override { return "TrackTextField"; }
    void mouseUp(const platform::Event& event) override;
};

class TrackCellView : public CustomCellView {
public:
    using CustomCellView::CustomCellView;
    std::string className() const override { return "TrackCellView"; }
    std::weak_ptr<TrackCheckButton> checkButton;
    std::weak_ptr<ImageButton> actionButton;
    std::shared_ptr<Track> track;
    TrackSummaryOptions summaryOptions;

    void awakeFromNib() override;
    void setTrack(const std::shared_ptr<Track>& track, const std::optional<std::string>& file);
    void toggleTrack(platform::Object* sender);
    void actionButtonClicked(platform::Object* sender);
    void updateControls() override;
    void modifierFlagsChanged() override { updateControls(); }
    // The action the check box sends now: additional with the plus image or the panel's multiselect on.
    std::string toggleAction() const;
};

// The row view of a track row: over it the check box draws its bezel and, with the panel's multiselect on, the
// plus of an additional track.
class TrackRowView : public ThemeTableTrackingRowView {
public:
    using ThemeTableTrackingRowView::ThemeTableTrackingRowView;
    std::string className() const override { return "TrackRowView"; }
    std::weak_ptr<MediaPanelView> mediaPanelView;
    std::shared_ptr<TrackCellView> trackCellView() const;
    void mouseEntered(const platform::Event& event) override;
    void mouseExited(const platform::Event& event) override;
};

// The base of the rows that belong to one subtitle track.
class TargetTrackCellView : public DocumentUICellView {
public:
    using DocumentUICellView::DocumentUICellView;
    std::weak_ptr<Track> targetTrack;
};

}  // namespace tavren
