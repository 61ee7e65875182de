#pragma once
// The repeat-range popover of a player window: buttons that set, clear and move the begin and end of the document's
// A-B range, make it the span of the subtitle on screen and step between subtitles, a pushpin that keeps the popover
// open, and a close button. Every button but the pushpin and the close button sends its action up the responder
// chain to the document; the begin and end titles follow the document's range while the popover is shown.
#include <memory>
#include <string>

#include "platform/appkit/Button.h"
#include "platform/appkit/Controllers.h"
#include "platform/appkit/Popover.h"

namespace tavren {

class Document;

class RangeRepeatViewController final : public platform::ViewController {
public:
    static std::shared_ptr<RangeRepeatViewController> make();
    std::string className() const override { return "RangeRepeatViewController"; }

    std::shared_ptr<Document> document() const { return document_.lock(); }
    void setDocument(const std::shared_ptr<Document>& document);
    std::shared_ptr<platform::Popover> popover() const { return popover_.lock(); }
    void setPopover(const std::shared_ptr<platform::Popover>& popover) { popover_ = popover; }
    // "Tavren_keepsRangeRepeatPopoverOnScreen": pinned popovers stay until closed, others close on outside clicks.
    void updatePopoverBehavior();
    // The begin and end titles from the document's range ("--:--" without one).
    void refreshTimes();

    void loadView() override;
    void viewWillAppear() override;

    std::weak_ptr<platform::Button> setBeginButton, setEndButton, pushpinButton, subtitleButton;

private:
    RangeRepeatViewController() = default;
    void followWhileShown();
    std::weak_ptr<Document> document_;
    std::weak_ptr<platform::Popover> popover_;
};

}  // namespace tavren
