#pragma once
// The repeat-range popover of a player window: buttons that set, clear and move the begin and end of the document's
// A-B range, make it the span of the subtitle on screen and step between subtitles, a pushpin that keeps the popover
// open, and a close button. Every button but the pushpin and the close button sends its action up the responder
// chain to the document; the begin and end titles follow the document's range as it changes, the subtitle button
// shows while a subtitle track is on, and the pushpin follows the setting in every open popover.
//
// The view works in five hover areas (the whole view; the begin, move and end groups below the title row; the two
// subtitle step buttons): each area's controls fade in while the pointer is inside it and fade out when it leaves.
// The subtitle button stays visible and tinted while the range is a subtitle's, and the step buttons show only then.
// The image buttons take the theme of the popover's window.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "application/panels/themed/ImageButton.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/Controllers.h"
#include "platform/appkit/Popover.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/TrackingArea.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Observable.h"

namespace tavren {

class Document;

class RangeRepeatView final : public platform::View {
public:
    explicit RangeRepeatView(platform::Rect frame) : platform::View(frame) {}
    std::string className() const override { return "RangeRepeatView"; }

    std::weak_ptr<ImageButton> pushpinButton, subtitleButton, backwardSubtitleButton, forwardSubtitleButton;
    std::weak_ptr<ImageButton> moveBeginBackwardButton, moveBeginForwardButton, moveBackwardButton, moveForwardButton,
        moveEndBackwardButton, moveEndForwardButton;
    std::weak_ptr<platform::Button> resetButton, setBeginButton, resetBeginButton, setEndButton, resetEndButton;
    std::weak_ptr<platform::TextField> titleLabel;
    std::vector<platform::TrackingAreaPtr> areas;

    static constexpr int areaCount = 5;
    // The rectangle of a hover area in the view's coordinates.
    platform::Rect areaRect(int area) const;
    // The controls an area fades.
    std::vector<std::shared_ptr<platform::View>> areaControls(int area) const;
    // Fades an area's controls in (shown) or out, through the animators.
    void setAreaHidden(int area, bool hidden);

    bool isSubtitleRepeatRange() const { return isSubtitleRepeatRange_; }
    void setSubtitleRepeatRange(bool on);
    // The theme of the window on the subtitle, step and move buttons (the pushpin keeps its own look).
    void updateTheme();

    void updateTrackingAreas() override;
    void mouseEntered(const platform::Event& event) override;
    void mouseExited(const platform::Event& event) override;
    void viewDidMoveToWindow() override;
    void viewDidChangeEffectiveAppearance() override;

private:
    std::vector<std::shared_ptr<ImageButton>> themedButtons() const;
    bool isSubtitleRepeatRange_ = false;
};

class RangeRepeatViewController final : public platform::ViewController {
public:
    static std::shared_ptr<RangeRepeatViewController> make();
    ~RangeRepeatViewController() override;
    std::string className() const override { return "RangeRepeatViewController"; }

    std::shared_ptr<Document> document() const { return document_.lock(); }
    void setDocument(const std::shared_ptr<Document>& document);
    std::shared_ptr<platform::Popover> popover() const { return popover_.lock(); }
    void setPopover(const std::shared_ptr<platform::Popover>& popover) { popover_ = popover; }
    // "Tavren_keepsRangeRepeatPopoverOnScreen": pinned popovers stay until closed, others close on outside clicks.
    void updatePopoverBehavior();
    // The begin and end titles from the document's range ("--:--" without one).
    void refreshTimes();
    // The subtitle button shows while the document's media has an enabled subtitle track.
    void updateSubtitleButtonVisibility();

    void loadView() override;
    void viewWillAppear() override;

    std::weak_ptr<platform::Button> setBeginButton, setEndButton, pushpinButton, subtitleButton;
    std::shared_ptr<RangeRepeatView> rangeRepeatView() const;

private:
    RangeRepeatViewController() = default;
    // The document's range and its player's tracks, followed from the moment a document is set.
    void observeDocument(const std::shared_ptr<Document>& document);
    void stopObservingDocument();
    std::weak_ptr<Document> document_;
    std::weak_ptr<platform::Popover> popover_;
    std::vector<platform::NotificationToken> trackTokens_;
    platform::NotificationToken rangeToken_;
    std::weak_ptr<platform::Observable> observedPlayer_;
    bool observesSetting_ = false;
};

}  // namespace tavren
