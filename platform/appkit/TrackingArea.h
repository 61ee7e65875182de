#pragma once
// A region of a view that reports the pointer entering, leaving and moving in it to its owner.
#include <memory>

#include "platform/appkit/Geometry.h"
#include "platform/appkit/ActionObject.h"

namespace platform {

class Responder;
class View;

namespace TrackingAreaOptions {
constexpr unsigned mouseEnteredAndExited = 0x01;
constexpr unsigned mouseMoved = 0x02;
constexpr unsigned cursorUpdate = 0x04;
constexpr unsigned activeWhenFirstResponder = 0x10;
constexpr unsigned activeInKeyWindow = 0x20;
constexpr unsigned activeInActiveApp = 0x40;
constexpr unsigned activeAlways = 0x80;
constexpr unsigned assumeInside = 0x100;
constexpr unsigned inVisibleRect = 0x200;
constexpr unsigned enabledDuringMouseDrag = 0x400;
}  // namespace TrackingAreaOptions

class TrackingArea : public ActionObject {
public:
    // The owner is held weakly; the rectangle is in the coordinates of the view the area is added to.
    TrackingArea(Rect rect, unsigned options, const std::shared_ptr<Responder>& owner,
                 std::shared_ptr<Object> userInfo = nullptr);
    static std::shared_ptr<TrackingArea> make(Rect rect, unsigned options, const std::shared_ptr<Responder>& owner,
                                              std::shared_ptr<Object> userInfo = nullptr) {
        return std::make_shared<TrackingArea>(rect, options, owner, std::move(userInfo));
    }
    std::string className() const override { return "TrackingArea"; }

    Rect rect() const { return rect_; }
    unsigned options() const { return options_; }
    std::shared_ptr<Responder> owner() const { return owner_.lock(); }
    const std::shared_ptr<Object>& userInfo() const { return userInfo_; }
    std::shared_ptr<View> view() const { return view_.lock(); }

    // Kept by the window while it tracks the pointer.
    bool isInside() const { return inside_; }

private:
    friend class View;
    friend class Window;
    Rect rect_;
    unsigned options_;
    std::weak_ptr<Responder> owner_;
    std::shared_ptr<Object> userInfo_;
    std::weak_ptr<View> view_;
    bool inside_ = false;
    bool installed_ = false;
};

using TrackingAreaPtr = std::shared_ptr<TrackingArea>;

}  // namespace platform
